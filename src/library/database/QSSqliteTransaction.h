#pragma once

#include "QSSqliteConnection.h"

/*
    A write transaction that takes the file's write lock at its start (BEGIN IMMEDIATE), so a
    look-up followed by a write can never be overtaken by another process, and a write never fails
    half-way for a lock it could not upgrade. Nested transactions become savepoints: an inner one
    that is not committed undoes only its own changes. Without commit, the destructor rolls back.
*/
class QSSqliteTransaction
{
public:
    explicit QSSqliteTransaction (QSSqliteConnection& connection);
    ~QSSqliteTransaction();

    void commit();

private:
    QSSqliteConnection& connection;
    bool outermost;
    bool finished = false;

    JUCE_DECLARE_NON_COPYABLE (QSSqliteTransaction)
};
