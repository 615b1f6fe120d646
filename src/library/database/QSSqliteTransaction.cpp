/*
 * Pairs each BEGIN or SAVEPOINT with a commit or an undo in the destructor, using the connection's
 * depth counter to choose.
 */
#include "QSSqliteTransaction.h"

#include <sqlite3.h>

QSSqliteTransaction::QSSqliteTransaction (QSSqliteConnection& owner) : connection (owner), outermost (owner.transactionDepth == 0)
{
    connection.execute (outermost ? "BEGIN IMMEDIATE" : "SAVEPOINT nested_write");
    // Counted only after success: if execute throws, no destructor runs to count it down.
    ++connection.transactionDepth;
}

QSSqliteTransaction::~QSSqliteTransaction()
{
    --connection.transactionDepth;

    if (finished)
        return;

    // A failed statement may have ended the transaction already; there is nothing to undo then.
    if (sqlite3_get_autocommit (connection.db) != 0)
        return;

    // An exception must not leave a destructor.
    try
    {
        // ROLLBACK TO undoes the changes but keeps the savepoint open; RELEASE then removes it.
        if (outermost)
            connection.execute ("ROLLBACK");
        else
            connection.execute ("ROLLBACK TO nested_write; RELEASE nested_write");
    }
    catch (const QSSqliteError&)
    {
    }
}

void QSSqliteTransaction::commit()
{
    connection.execute (outermost ? "COMMIT" : "RELEASE nested_write");
    // Not reached when the commit throws, so the destructor still rolls back.
    finished = true;
}
