#pragma once

/** One row of the catalog's "schema_version" table. The table exists in every catalog file; the
    program neither reads nor writes its rows (schema upgrades compare the tables themselves). */
struct DBDatabaseSchemaVersion
{
    int id;
    int version;
};
