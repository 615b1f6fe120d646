#pragma once

#include "QSSqliteError.h"
#include "QSSqliteStatement.h"

#include <juce_core/juce_core.h>

#include <atomic>
#include <map>
#include <memory>
#include <string>

struct sqlite3;

/*
    A connection to one SQLite file, the small typed layer under the catalog.

    Several processes (plug-in instances in different hosts, the standalone program) share the
    catalog file, so the connection waits for a busy file instead of failing: a busy handler
    retries for up to the busy time-out, and gives up at once when the owner asks it to (while the
    owner shuts down). Write-ahead logging keeps readers and the one writer out of each other's way.

    Not thread-safe by itself: the owner serialises every use under one lock. Errors are thrown as
    QSSqliteError. SQL texts passed here are constants; values are bound to statements.
*/
class QSSqliteConnection
{
public:
    /** Opens or creates the file. Throws QSSqliteError when it cannot be opened. */
    static std::unique_ptr<QSSqliteConnection> openFile (const juce::File& file);

    /** A private database in memory, for tests and for a catalog that cannot open its file. */
    static std::unique_ptr<QSSqliteConnection> openInMemory();

    ~QSSqliteConnection();

    /** Waits up to the given time for a busy file; stops waiting as soon as the flag is set. */
    void setBusyTimeout (int milliseconds, const std::atomic<bool>* giveUpFlag = nullptr);

    /** Runs constant SQL without values (schema, pragmas); rows it returns are discarded. */
    void execute (const char* sql);

    /** A prepared statement for constant SQL; repeated texts reuse one compiled statement. */
    QSSqliteStatement prepare (const char* sql);

    /** Prepares, binds the arguments in order and runs a statement without result rows; returns
        the number of rows it changed. */
    template <typename... Args>
    int run (const char* sql, const Args&... args)
    {
        auto statement = prepare (sql);
        statement.bindAll (args...);
        statement.run();
        return getChanges();
    }

    /** Like run, for an INSERT: returns the key of the new row. */
    template <typename... Args>
    juce::int64 insert (const char* sql, const Args&... args)
    {
        run (sql, args...);
        return getLastInsertRowId();
    }

    juce::int64 getLastInsertRowId() const;
    int getChanges() const;

    /** Makes a statement that another thread runs right now stop with an error. [any] */
    void interrupt();

    /** Nesting depth of QSSqliteTransaction on this connection. */
    int getTransactionDepth() const noexcept { return transactionDepth; }

    /** Throws the connection's last error as a QSSqliteError for the given result code. */
    [[noreturn]] void throwError (int resultCode) const;

    bool isInMemory() const noexcept { return inMemory; }

private:
    friend class QSSqliteStatement;
    friend class QSSqliteTransaction;

    QSSqliteConnection (sqlite3* handle, bool isInMemory);
    static std::unique_ptr<QSSqliteConnection> openPath (const char* path, bool isInMemory);
    static int busyHandler (void* context, int attempt);
    void returnToCache (sqlite3_stmt* statement) noexcept;

    sqlite3* db;
    bool inMemory;
    int transactionDepth = 0;

    int busyTimeoutMs = 0;
    const std::atomic<bool>* giveUp = nullptr;
    double busyStartMs = 0.0;

    struct CachedStatement
    {
        sqlite3_stmt* statement = nullptr;
        bool inUse = false;
    };

    std::map<std::string, CachedStatement> statementCache;

    JUCE_DECLARE_NON_COPYABLE (QSSqliteConnection)
};
