/*
 * Owns one SQLite handle and hands out compiled statements for it. The open functions meet in
 * openPath, which either returns a working connection or throws. prepare lends a statement from a
 * cache keyed by SQL text, and the statement's destructor gives it back through returnToCache.
 * Failing SQLite calls leave as QSSqliteError with the message copied out first.
 */
#include "QSSqliteConnection.h"

#include <sqlite3.h>

QSSqliteConnection::QSSqliteConnection (sqlite3* handle, bool isInMemory) : db (handle), inMemory (isInMemory) { }

QSSqliteConnection::~QSSqliteConnection()
{
    // Statements go before the handle: sqlite3_close_v2 keeps a connection alive in the background
    // while unfinalised statements remain.
    for (auto& entry : statementCache)
    {
        // A statement still borrowed here would outlive its connection: a bug of the owner.
        jassert (!entry.second.inUse);
        sqlite3_finalize (entry.second.statement);
    }

    sqlite3_close_v2 (db);
}

std::unique_ptr<QSSqliteConnection> QSSqliteConnection::openFile (const juce::File& file)
{
    return openPath (file.getFullPathName().toRawUTF8(), false);
}

std::unique_ptr<QSSqliteConnection> QSSqliteConnection::openInMemory()
{
    return openPath (":memory:", true);
}

std::unique_ptr<QSSqliteConnection> QSSqliteConnection::openPath (const char* path, bool isInMemory)
{
    sqlite3* handle = nullptr;
    const auto rc = sqlite3_open_v2 (path, &handle, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_FULLMUTEX, nullptr);

    // SQLite usually supplies a handle even when opening fails. It carries the error text, so the
    // message is copied before the handle is closed; a null handle leaves only the generic text
    // for the code.
    if (rc != SQLITE_OK)
    {
        const auto message =
            handle != nullptr ? juce::String::fromUTF8 (sqlite3_errmsg (handle)) : juce::String::fromUTF8 (sqlite3_errstr (rc));
        sqlite3_close_v2 (handle);
        throw QSSqliteError (rc, message + " (" + juce::String::fromUTF8 (path) + ")");
    }

    return std::unique_ptr<QSSqliteConnection> (new QSSqliteConnection (handle, isInMemory));
}

// SQLite keeps the address of this object as the handler's context, and the flag is held by
// pointer, so the flag must stay alive while the handler can run. Without this call a busy file
// fails at once.
void QSSqliteConnection::setBusyTimeout (int milliseconds, const std::atomic<bool>* giveUpFlag)
{
    busyTimeoutMs = milliseconds;
    giveUp = giveUpFlag;
    sqlite3_busy_handler (db, &QSSqliteConnection::busyHandler, this);
}

int QSSqliteConnection::busyHandler (void* context, int attempt)
{
    auto& self = *static_cast<QSSqliteConnection*> (context);
    const auto now = juce::Time::getMillisecondCounterHiRes();

    // SQLite counts attempts from 0 for each new wait, so the clock restarts here. With a time-out
    // of 100 ms the naps are 1, 2, 3... ms; after 14 of them about 105 ms have passed and the next
    // call gives up.
    if (attempt == 0)
        self.busyStartMs = now;

    if (self.giveUp != nullptr && self.giveUp->load())
        return 0;

    if (now - self.busyStartMs >= self.busyTimeoutMs)
        return 0;

    // Short naps first: another instance's single writes are over within a few milliseconds.
    sqlite3_sleep (juce::jlimit (1, 25, attempt + 1));
    // Non-zero makes SQLite try the lock again; 0 makes the call fail with SQLITE_BUSY.
    return 1;
}

void QSSqliteConnection::execute (const char* sql)
{
    char* errorText = nullptr;
    const auto rc = sqlite3_exec (db, sql, nullptr, nullptr, &errorText);

    if (rc != SQLITE_OK)
    {
        // The text was allocated by SQLite: it is copied first, then released with sqlite3_free,
        // which accepts null.
        const auto message = juce::String::fromUTF8 (errorText != nullptr ? errorText : sqlite3_errstr (rc));
        sqlite3_free (errorText);
        throw QSSqliteError (rc, message);
    }
}

QSSqliteStatement QSSqliteConnection::prepare (const char* sql)
{
    // Looked up by content, not by pointer. A new text creates an empty entry, which stays empty
    // if compiling fails, so the next call compiles again.
    auto& entry = statementCache[sql];

    if (entry.statement != nullptr && !entry.inUse)
    {
        entry.inUse = true;
        return { *this, entry.statement, true };
    }

    sqlite3_stmt* statement = nullptr;

    if (const auto rc = sqlite3_prepare_v3 (db, sql, -1, SQLITE_PREPARE_PERSISTENT, &statement, nullptr); rc != SQLITE_OK)
        throwError (rc);

    if (entry.statement == nullptr)
    {
        entry.statement = statement;
        entry.inUse = true;
        return { *this, statement, true };
    }

    // The cached copy is in use by an enclosing operation: this one gets its own.
    return { *this, statement, false };
}

void QSSqliteConnection::returnToCache (sqlite3_stmt* statement) noexcept
{
    // A reset ends the run and its hold on the file but keeps the bound values; clearing them
    // stops the next borrower from inheriting them.
    sqlite3_reset (statement);
    sqlite3_clear_bindings (statement);

    for (auto& entry : statementCache)
    {
        if (entry.second.statement == statement)
        {
            entry.second.inUse = false;
            return;
        }
    }
}

// An insert that adds no row leaves the previous key in place.
juce::int64 QSSqliteConnection::getLastInsertRowId() const
{
    return (juce::int64) sqlite3_last_insert_rowid (db);
}

// Only INSERT, UPDATE and DELETE set this count; after other statements it still shows the earlier
// one.
int QSSqliteConnection::getChanges() const
{
    return sqlite3_changes (db);
}

void QSSqliteConnection::interrupt()
{
    sqlite3_interrupt (db);
}

// Call it straight after the failure: a later call on the connection may replace the message.
void QSSqliteConnection::throwError (int resultCode) const
{
    throw QSSqliteError (resultCode, juce::String::fromUTF8 (sqlite3_errmsg (db)));
}
