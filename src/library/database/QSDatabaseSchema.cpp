/*
 * Compares each catalog table in an open database with its declaration and creates or rebuilds the
 * ones that differ. The declared layouts are obtained by running the CREATE TABLE statements in a
 * scratch database and reading them back with the same readLayout that inspects the real file, so
 * both sides use SQLite's own description. bringUpToDate makes a first comparison, writes a backup
 * if an existing table has to be rebuilt, then compares again inside a transaction and does the
 * work. An edit to getTables is therefore enough to make older files differ and be upgraded at the
 * next call.
 */
#include "QSDatabaseSchema.h"

#include "QSSqliteTransaction.h"

#include <set>

namespace QSDatabaseSchema
{
namespace
{
constexpr const char* integer = "INTEGER";
constexpr const char* text = "TEXT";
constexpr const char* real = "REAL";

// The fill value NULL makes SQLite assign a fresh key when a row is copied from a table that lacks
// this column.
Column key (const char* name)
{
    return { name, integer, nullptr, false, "NULL" };
}

// Such a column has no DEFAULT clause and is NOT NULL, so an INSERT has to name it. The fill value
// serves only rows copied during a rebuild.
Column column (const char* name, const char* type, const char* fillValue)
{
    return { name, type, nullptr, false, fillValue };
}

// One literal serves both new rows that leave the column out and old rows that lack it.
Column withDefault (const char* name, const char* value)
{
    return { name, integer, value, false, value };
}

/** How a table looks inside a file, as far as the declaration cares. */
struct Layout
{
    struct ColumnInfo
    {
        std::string name, type, defaultValue;
        bool notNull = false;
        // As SQLite reports it: 0 for an ordinary column, otherwise the column's place in the
        // primary key, counted from 1.
        int primaryKey = 0;

        bool operator== (const ColumnInfo& other) const
        {
            return name == other.name && type == other.type && defaultValue == other.defaultValue && notNull == other.notNull
                   && primaryKey == other.primaryKey;
        }
    };

    bool exists = false;
    std::vector<ColumnInfo> columns;
    // One entry per UNIQUE constraint, its column names joined by commas. Being a set, it ignores
    // the order in which SQLite lists the indexes.
    std::set<std::string> uniqueColumns;

    // Columns are compared in sequence, so a table with the right columns in another order also
    // counts as different and is rebuilt.
    bool operator== (const Layout& other) const
    {
        return exists == other.exists && columns == other.columns && uniqueColumns == other.uniqueColumns;
    }

    bool hasColumn (const std::string& name) const
    {
        for (const auto& c : columns)
            if (c.name == name)
                return true;

        return false;
    }
};

/** "(0)", " 0 " and "0" are the same default. */
std::string normaliseDefault (std::string value)
{
    // Strips from both ends only, so "(-1)" becomes "-1" while characters inside the value stay.
    const auto isPadding = [] (char c) { return c == ' ' || c == '(' || c == ')'; };

    while (!value.empty() && isPadding (value.front()))
        value.erase (value.begin());

    while (!value.empty() && isPadding (value.back()))
        value.pop_back();

    return value;
}

// A missing table comes back with exists false and no columns, which never equals a declared
// layout. Type names are upper-cased by the query and defaults normalised, so mere differences in
// spelling cause no rebuild.
Layout readLayout (QSSqliteConnection& connection, const char* tableName)
{
    Layout layout;

    {
        auto exists = connection.prepare ("SELECT count(*) FROM sqlite_master WHERE type = 'table' AND name = ?1");
        exists.bindAll (tableName);
        layout.exists = exists.step() && exists.getInt (0) > 0;
    }

    if (!layout.exists)
        return layout;

    {
        // "notnull" is quoted because it is an SQLite keyword. Ordering by cid keeps the table's
        // column order, which the comparison relies on.
        auto info =
            connection.prepare ("SELECT name, upper(type), \"notnull\", dflt_value, pk FROM pragma_table_info(?1) ORDER BY cid");
        info.bindAll (tableName);

        while (info.step())
            layout.columns.push_back ({ info.getUtf8 (0), info.getUtf8 (1), normaliseDefault (info.getUtf8 (3)),
                                        info.getInt (2) != 0, info.getInt (4) });
    }

    std::vector<std::string> uniqueIndexes;

    {
        // Origin 'u' selects indexes that stem from a UNIQUE constraint in the table definition.
        // Indexes of primary keys or of separate CREATE INDEX statements do not affect the
        // comparison.
        auto indexes = connection.prepare ("SELECT name FROM pragma_index_list(?1) WHERE \"unique\" = 1 AND origin = 'u'");
        indexes.bindAll (tableName);

        while (indexes.step())
            uniqueIndexes.push_back (indexes.getUtf8 (0));
    }

    for (const auto& indexName : uniqueIndexes)
    {
        // Gives one string per index: "product_id" for products, or "a,b" for a constraint over
        // two columns.
        auto indexColumns = connection.prepare ("SELECT group_concat(name, ',') FROM pragma_index_info(?1)");
        indexColumns.bindAll (indexName);

        if (indexColumns.step())
            layout.uniqueColumns.insert (indexColumns.getUtf8 (0));
    }

    return layout;
}

std::string quoted (const char* identifier)
{
    return std::string ("\"") + identifier + "\"";
}

/** Replaces a table whose layout differs by a declared one, copying rows and keys across. */
void rebuildTable (QSSqliteConnection& connection, const Table& table, const Layout& oldLayout)
{
    const auto oldName = std::string (table.name) + "_before_upgrade";

    std::string columnList, valueList;

    // Builds two parallel lists, the new table's columns and the expression that supplies each. If
    // old presets lack is_favorite, its expression is 0; if they have a name column, it is
    // COALESCE("name", ''), because a NULL would violate NOT NULL.
    for (size_t i = 0; i < table.columns.size(); ++i)
    {
        const auto& c = table.columns[i];
        const auto name = quoted (c.name);

        columnList += (i > 0 ? ", " : "") + name;
        valueList += i > 0 ? ", " : "";

        // The key is the one column not filled through COALESCE. An integer key is kept, so
        // references to it stay valid; for any other type the CASE has no match and yields NULL,
        // and SQLite assigns a new key.
        if (!oldLayout.hasColumn (c.name))
            valueList += c.fillValue;
        else if (i == 0)
            valueList += "CASE WHEN typeof(" + name + ") = 'integer' THEN " + name + " END";
        else
            valueList += "COALESCE(" + name + ", " + c.fillValue + ")";
    }

    // Only the program's own identifiers and literals go into these statements.
    connection.execute (("DROP TABLE IF EXISTS " + quoted (oldName.c_str())).c_str());
    connection.execute (("ALTER TABLE " + quoted (table.name) + " RENAME TO " + quoted (oldName.c_str())).c_str());
    connection.execute (getCreateStatement (table).c_str());
    // OR IGNORE skips a row that breaks a constraint instead of failing the whole upgrade. Of two
    // products with the same store id, the one copied first stays.
    connection.execute (("INSERT OR IGNORE INTO " + quoted (table.name) + " (" + columnList + ") SELECT " + valueList + " FROM "
                         + quoted (oldName.c_str()))
                            .c_str());
    connection.execute (("DROP TABLE " + quoted (oldName.c_str())).c_str());
}

/** The layouts the declaration produces, read back from a scratch database in memory. */
const std::vector<Layout>& getDeclaredLayouts()
{
    // Built once, at the first call, and kept for the life of the program. The entries follow the
    // order of getTables, so index i means the same table in both lists.
    static const std::vector<Layout> layouts = []
    {
        auto scratch = QSSqliteConnection::openInMemory();
        std::vector<Layout> result;

        for (const auto& table : getTables())
        {
            scratch->execute (getCreateStatement (table).c_str());
            result.push_back (readLayout (*scratch, table.name));
        }

        return result;
    }();

    return layouts;
}

// anyRebuild becomes true only if a table that exists differs. An empty file lacks all tables: the
// result is true but anyRebuild stays false, so no backup is made of a file without rows.
bool needsWork (QSSqliteConnection& connection, bool& anyRebuild)
{
    const auto& declared = getDeclaredLayouts();
    const auto& tables = getTables();
    bool any = false;
    anyRebuild = false;

    for (size_t i = 0; i < tables.size(); ++i)
    {
        const auto actual = readLayout (connection, tables[i].name);

        if (!(actual == declared[i]))
        {
            any = true;
            anyRebuild = anyRebuild || actual.exists;
        }
    }

    return any;
}
} // namespace

// Column order and names must agree with the column macros of the row readers. The fill value '0.'
// is the base-64 text of an empty bookmark.
const std::vector<Table>& getTables()
{
    static const std::vector<Table> tables {
        { "schema_version", { key ("id"), column ("version", integer, "0") } },
        { "sample_libraries",
          { key ("sample_library_id"), column ("name", text, "''"), column ("file_url", text, "''"),
            column ("product_id", text, "''"), column ("cover_art_url", text, "''"), column ("apple_bookmark", text, "'0.'"),
            withDefault ("is_favorite", "0"), column ("version", text, "'0.0.0'") } },
        { "presets",
          { key ("preset_id"), withDefault ("sample_library_id", "-1"), column ("name", text, "''"),
            column ("file_url", text, "''"), column ("product_id", text, "''"), column ("cover_art_url", text, "''"),
            column ("apple_bookmark", text, "'0.'"), withDefault ("is_favorite", "0") } },
        { "products",
          { key ("id"),
            { "product_id", integer, nullptr, true, "-1" },
            column ("name", text, "''"),
            column ("short_description", text, "''"),
            column ("long_description", text, "''"),
            column ("cover_art_url", text, "''"),
            column ("price", real, "0"),
            column ("publisher_name", text, "''"),
            column ("publisher_id", integer, "-1"),
            column ("release_date", integer, "0"),
            column ("online_url", text, "''"),
            column ("latest_version", text, "'0.0.0'"),
            column ("downloaded_version", text, "'0.0.0'"),
            withDefault ("for_patrons_only", "0"),
            column ("installation_directory", text, "''"),
            withDefault ("preserve_archive_hierarchy", "0") } },
        { "temp_directories", { key ("temp_directory_id"), column ("path", text, "''"), column ("created_at", integer, "0") } },
        { "search_index",
          { key ("id"), withDefault ("search_index", "0"), column ("path", text, "''"), column ("name", text, "''"),
            withDefault ("is_preset", "0") } },
        { "settings", { key ("id"), column ("name", text, "''"), column ("value", text, "''") } },
    };

    return tables;
}

// Yields for instance "id" INTEGER PRIMARY KEY AUTOINCREMENT NOT NULL for the first column and
// "is_favorite" INTEGER DEFAULT (0) NOT NULL for a later one. AUTOINCREMENT keeps SQLite from
// giving the key of a deleted row to a new one.
std::string getCreateStatement (const Table& table)
{
    std::string sql = "CREATE TABLE " + quoted (table.name) + " (";

    for (size_t i = 0; i < table.columns.size(); ++i)
    {
        const auto& c = table.columns[i];
        sql += (i > 0 ? ", " : "") + quoted (c.name) + " " + c.type;

        if (i == 0)
            sql += " PRIMARY KEY AUTOINCREMENT";

        if (c.unique)
            sql += " UNIQUE";

        if (c.defaultValue != nullptr)
            sql += std::string (" DEFAULT (") + c.defaultValue + ")";

        sql += " NOT NULL";
    }

    return sql + ")";
}

int bringUpToDate (QSSqliteConnection& connection, const juce::File& backupFile)
{
    bool anyRebuild = false;

    if (!needsWork (connection, anyRebuild))
        return 0;

    // The backup comes before the transaction because SQLite refuses VACUUM inside one.
    if (anyRebuild && !connection.isInMemory() && backupFile != juce::File())
    {
        // VACUUM INTO refuses an existing file; the backup of an earlier upgrade is replaced.
        backupFile.deleteFile();
        auto backup = connection.prepare ("VACUUM INTO ?1");
        backup.bindAll (backupFile.getFullPathName());
        backup.run();
    }

    QSSqliteTransaction transaction (connection);
    const auto& declared = getDeclaredLayouts();
    const auto& tables = getTables();
    int numChanged = 0;

    // Looked at again under the write lock: another instance may have done the work meanwhile.
    for (size_t i = 0; i < tables.size(); ++i)
    {
        const auto actual = readLayout (connection, tables[i].name);

        if (actual == declared[i])
            continue;

        // Only a table that exists has rows to carry over; a missing one is simply created.
        if (actual.exists)
            rebuildTable (connection, tables[i], actual);
        else
            connection.execute (getCreateStatement (tables[i]).c_str());

        ++numChanged;
    }

    // One commit covers all tables, so other connections see either the old set of layouts or the
    // complete new one.
    transaction.commit();
    return numChanged;
}
} // namespace QSDatabaseSchema
