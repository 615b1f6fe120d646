#pragma once

#include <gtest/gtest.h>

#include <cctype>
#include <string>

namespace qstest
{
/** A test name (letters, digits and '_') made of a case's text, so that it stays readable: letters
    and digits stay, a '-' that starts a number reads "minus", '#' "sharp" and '+' "plus", a space
    that starts or ends the text (inside its quotes) "space", and every other run of characters
    becomes one '_'. An empty text gives "empty". */
inline std::string toTestName (const std::string& text)
{
    const auto first = text.find_first_not_of ("\"'");
    const auto last = text.find_last_not_of ("\"'");
    const bool leadingSpace = first != std::string::npos && std::isspace ((unsigned char) text[first]);
    const bool trailingSpace = last != std::string::npos && std::isspace ((unsigned char) text[last]);

    std::string name = leadingSpace ? "space_" : "";
    const auto separate = [&name]
    {
        if (!name.empty() && name.back() != '_')
            name += '_';
    };

    for (size_t i = 0; i < text.size(); ++i)
    {
        const auto c = (unsigned char) text[i];
        const bool startsNumber = i + 1 < text.size() && std::isdigit ((unsigned char) text[i + 1])
                                  && (i == 0 || !std::isalnum ((unsigned char) text[i - 1]));

        if (std::isalnum (c))
            name += (char) c;
        else if (c == '-' && startsNumber)
            name += "minus";
        else if (c == '#')
            name += "sharp";
        else if (c == '+')
            name += "plus";
        else
            separate();
    }

    while (!name.empty() && name.back() == '_')
        name.pop_back();

    if (trailingSpace)
        name += "_space";

    return name.empty() ? "empty" : name;
}

/** The name generator of a parameterised test whose cases print as they read (a PrintTo or an
    operator<< next to the case): the printed case made a test name. Cases must print apart;
    GoogleTest refuses two equal names when the program starts. */
struct PrintedCaseName
{
    template <typename Param>
    std::string operator() (const ::testing::TestParamInfo<Param>& info) const
    {
        return toTestName (::testing::PrintToString (info.param));
    }
};
} // namespace qstest
