#pragma once

#include <juce_core/juce_core.h>

#include <string>

struct sqlite3_stmt;
class QSSqliteConnection;

/*
    One prepared statement of a QSSqliteConnection. Values only ever reach SQL through bind: the
    SQL text of every statement is a constant of the program. Move-only; a statement borrowed from
    the connection's cache is reset and handed back when it goes, any other one is finalised.
    Used by one thread at a time, under the lock that guards its connection.
*/
class QSSqliteStatement
{
public:
    QSSqliteStatement (QSSqliteConnection& owner, sqlite3_stmt* handle, bool isCached) noexcept;
    QSSqliteStatement (QSSqliteStatement&& other) noexcept;
    QSSqliteStatement& operator= (QSSqliteStatement&&) = delete;
    ~QSSqliteStatement();

    /** Binds the arguments to parameters 1, 2, 3... in order. */
    template <typename... Args>
    QSSqliteStatement& bindAll (const Args&... args)
    {
        int index = 0;
        (bind (++index, args), ...);
        return *this;
    }

    void bind (int index, int value);
    void bind (int index, juce::int64 value);
    void bind (int index, bool value);
    void bind (int index, float value);
    void bind (int index, double value);
    void bind (int index, const juce::String& value);
    void bind (int index, const std::string& value);
    void bind (int index, const char* utf8);

    /** Runs to the next row: true when a row is ready, false when the statement is done. */
    bool step();

    /** Runs the statement to its end (for statements without result rows). */
    void run();

    int getInt (int column) const;
    juce::int64 getInt64 (int column) const;
    double getDouble (int column) const;
    bool getBool (int column) const { return getInt64 (column) != 0; }
    juce::String getText (int column) const;
    std::string getUtf8 (int column) const;
    bool isNull (int column) const;
    int getColumnCount() const;

private:
    QSSqliteConnection& connection;
    sqlite3_stmt* statement;
    bool cached;

    JUCE_DECLARE_NON_COPYABLE (QSSqliteStatement)
};
