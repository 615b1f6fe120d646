/*
 * Wraps one compiled statement: values are bound, step moves through the rows, and the getters
 * read the current row. Parameters count from 1, columns from 0. Binding belongs before the first
 * step, since SQLite refuses it on a running statement, and the getters are valid only after step
 * has returned true. Failed binds and steps throw QSSqliteError.
 */
#include "QSSqliteStatement.h"

#include "QSSqliteConnection.h"

#include <sqlite3.h>

QSSqliteStatement::QSSqliteStatement (QSSqliteConnection& owner, sqlite3_stmt* handle, bool isCached) noexcept :
    connection (owner), statement (handle), cached (isCached)
{
}

QSSqliteStatement::QSSqliteStatement (QSSqliteStatement&& other) noexcept :
    connection (other.connection), statement (other.statement), cached (other.cached)
{
    // The moved-from object must not hand back or finalise the handle a second time; null makes
    // its destructor do nothing.
    other.statement = nullptr;
}

QSSqliteStatement::~QSSqliteStatement()
{
    if (statement == nullptr)
        return;

    // A borrowed handle belongs to the connection's cache, so the connection must outlive this
    // object.
    if (cached)
        connection.returnToCache (statement);
    else
        sqlite3_finalize (statement);
}

void QSSqliteStatement::bind (int index, int value)
{
    if (const auto rc = sqlite3_bind_int (statement, index, value); rc != SQLITE_OK)
        connection.throwError (rc);
}

void QSSqliteStatement::bind (int index, juce::int64 value)
{
    if (const auto rc = sqlite3_bind_int64 (statement, index, (sqlite3_int64) value); rc != SQLITE_OK)
        connection.throwError (rc);
}

void QSSqliteStatement::bind (int index, bool value)
{
    bind (index, value ? 1 : 0);
}

void QSSqliteStatement::bind (int index, float value)
{
    bind (index, (double) value);
}

// SQLite stores a NaN as NULL.
void QSSqliteStatement::bind (int index, double value)
{
    if (const auto rc = sqlite3_bind_double (statement, index, value); rc != SQLITE_OK)
        connection.throwError (rc);
}

void QSSqliteStatement::bind (int index, const juce::String& value)
{
    bind (index, value.toRawUTF8());
}

void QSSqliteStatement::bind (int index, const std::string& value)
{
    // The byte count is passed, so zero bytes inside the text are kept. SQLITE_TRANSIENT makes
    // SQLite take its own copy, so the caller's string may go before the statement runs.
    if (const auto rc =
            sqlite3_bind_text64 (statement, index, value.data(), (sqlite3_uint64) value.size(), SQLITE_TRANSIENT, SQLITE_UTF8);
        rc != SQLITE_OK)
        connection.throwError (rc);
}

void QSSqliteStatement::bind (int index, const char* utf8)
{
    // A null pointer is bound as empty text, not as NULL. The length -1 means the text ends at its
    // first zero byte.
    if (const auto rc = sqlite3_bind_text (statement, index, utf8 != nullptr ? utf8 : "", -1, SQLITE_TRANSIENT); rc != SQLITE_OK)
        connection.throwError (rc);
}

bool QSSqliteStatement::step()
{
    const auto rc = sqlite3_step (statement);

    if (rc == SQLITE_ROW)
        return true;

    // The caller must stop here: another step would start the statement afresh.
    if (rc == SQLITE_DONE)
        return false;

    // The statement's own error is more precise than the connection's after a failed step.
    const auto message = juce::String::fromUTF8 (sqlite3_errmsg (sqlite3_db_handle (statement)));
    // Resetting ends the failed run, so the statement can be bound and run again. The message was
    // copied before, as later SQLite calls may overwrite it.
    sqlite3_reset (statement);
    throw QSSqliteError (rc, message);
}

void QSSqliteStatement::run()
{
    while (step())
    {
    }
}

// A NULL reads as 0, and a value beyond 32 bits loses its upper bits; getInt64 reads it whole.
int QSSqliteStatement::getInt (int column) const
{
    return sqlite3_column_int (statement, column);
}

juce::int64 QSSqliteStatement::getInt64 (int column) const
{
    return (juce::int64) sqlite3_column_int64 (statement, column);
}

double QSSqliteStatement::getDouble (int column) const
{
    return sqlite3_column_double (statement, column);
}

juce::String QSSqliteStatement::getText (int column) const
{
    // Text first, then its size: fetching the text may convert the value, and the byte count must
    // describe the converted form. A NULL gives an empty string, which only isNull tells from
    // stored empty text.
    const auto* text = reinterpret_cast<const char*> (sqlite3_column_text (statement, column));
    const auto numBytes = sqlite3_column_bytes (statement, column);
    return text != nullptr ? juce::String::fromUTF8 (text, numBytes) : juce::String();
}

std::string QSSqliteStatement::getUtf8 (int column) const
{
    const auto* text = reinterpret_cast<const char*> (sqlite3_column_text (statement, column));
    const auto numBytes = sqlite3_column_bytes (statement, column);
    return text != nullptr ? std::string (text, (size_t) numBytes) : std::string();
}

// Ask before reading the value: after a getter has converted it, SQLite no longer defines the type
// reported.
bool QSSqliteStatement::isNull (int column) const
{
    return sqlite3_column_type (statement, column) == SQLITE_NULL;
}

// 0 for a statement that returns no rows.
int QSSqliteStatement::getColumnCount() const
{
    return sqlite3_column_count (statement);
}
