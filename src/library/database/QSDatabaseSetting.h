#pragma once

#include <string>

/** One row of the catalog's "settings" table: a named value, both UTF-8. */
struct QSDatabaseSetting
{
    /** -1 for a row not yet stored. */
    int id;
    std::string name;
    std::string value;
};
