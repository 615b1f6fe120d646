/*
 * Classifies a stored result code as file damage or lock contention.
 */
#include "QSSqliteError.h"

#include <sqlite3.h>

bool QSSqliteError::isCorruption() const noexcept
{
    // The low byte holds the primary code of an extended one; negative codes are the layer's own.
    const auto primary = code & 0xff;
    return code >= 0 && (primary == SQLITE_CORRUPT || primary == SQLITE_NOTADB);
}

bool QSSqliteError::isBusy() const noexcept
{
    // For example, the extended code 261 masks to 5, SQLITE_BUSY.
    const auto primary = code & 0xff;
    return code >= 0 && (primary == SQLITE_BUSY || primary == SQLITE_LOCKED);
}
