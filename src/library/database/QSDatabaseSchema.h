#pragma once

#include "QSSqliteConnection.h"

#include <vector>

/*
    The tables of the catalog file "SampleLibrary.db", and how an existing file is brought in step
    with them.

    A file made by an older program may lack tables, lack columns, have columns of other types or
    constraints, or carry columns that are no longer used. Each table whose layout differs from the
    declaration below is rebuilt in one transaction: renamed aside, created anew, and its rows
    copied over with their keys, so rows of other tables that refer to them by key stay valid.
    Columns the old table lacks get the record's default value. A copy of the whole file
    ("SampleLibrary.db.backup") is written before any table is rebuilt.
*/
namespace QSDatabaseSchema
{
struct Column
{
    const char* name;
    const char* type;
    /** The DEFAULT clause's value, or nullptr for none. */
    const char* defaultValue;
    bool unique;
    /** SQL literal that a row copied from an older table gets when that table lacks the column. */
    const char* fillValue;
};

struct Table
{
    const char* name;
    /** The first column is the key: INTEGER PRIMARY KEY AUTOINCREMENT NOT NULL. */
    std::vector<Column> columns;
};

/** The seven tables, in the order they are declared. */
const std::vector<Table>& getTables();

/** The CREATE TABLE statement of a table. */
std::string getCreateStatement (const Table& table);

/** Creates missing tables and rebuilds those whose layout differs, keeping their rows. The backup
    file is written next to the database file before any rebuild (not for in-memory databases).
    Returns the number of tables that were created or rebuilt. Throws QSSqliteError. */
int bringUpToDate (QSSqliteConnection& connection, const juce::File& backupFile);
} // namespace QSDatabaseSchema
