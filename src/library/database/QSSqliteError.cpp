#include "QSSqliteError.h"

#include <sqlite3.h>

bool QSSqliteError::isCorruption() const noexcept
{
    const auto primary = code & 0xff;
    return code >= 0 && (primary == SQLITE_CORRUPT || primary == SQLITE_NOTADB);
}
