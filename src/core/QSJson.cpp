#include "QSJson.h"

#include "QSConstants.h"

#include <limits>

bool isJsonNestedDeeperThan (const juce::String& text, int maxDepth)
{
    int depth = 0;
    // The parser takes strings in single quotes too, so either quote opens one.
    char quote = 0;

    for (const auto* p = text.toRawUTF8(); *p != 0; ++p)
    {
        if (quote != 0)
        {
            if (*p == '\\' && p[1] != 0)
                ++p;
            else if (*p == quote)
                quote = 0;
        }
        else if (*p == '"' || *p == '\'')
        {
            quote = *p;
        }
        else if (*p == '[' || *p == '{')
        {
            if (++depth > maxDepth)
                return true;
        }
        else if ((*p == ']' || *p == '}') && depth > 0)
        {
            --depth;
        }
    }

    return false;
}

bool hasJsonIntegerBeyond64Bits (const juce::String& text)
{
    constexpr auto largest = (juce::uint64) std::numeric_limits<juce::int64>::max();
    const auto* const start = text.toRawUTF8();
    char quote = 0;

    for (const auto* p = start; *p != 0; ++p)
    {
        if (quote != 0)
        {
            if (*p == '\\' && p[1] != 0)
                ++p;
            else if (*p == quote)
                quote = 0;

            continue;
        }

        if (*p == '"' || *p == '\'')
        {
            quote = *p;
            continue;
        }

        if (*p < '0' || *p > '9')
            continue;

        // JUCE's parser gathers the digits before a fraction or an exponent as a 64-bit integer
        // (a sign apart); the digits after them it reads as part of a double.
        const auto at = [&] (int back) { return p - start >= back ? p[-back] : ' '; };
        const bool afterExponent =
            at (1) == 'e' || at (1) == 'E' || ((at (1) == '+' || at (1) == '-') && (at (2) == 'e' || at (2) == 'E'));
        const bool isIntegerPart = at (1) != '.' && !afterExponent;
        juce::uint64 value = 0;

        for (; *p >= '0' && *p <= '9'; ++p)
        {
            const auto digit = (juce::uint64) (*p - '0');

            if (isIntegerPart && value > (largest - digit) / 10)
                return true;

            value = value * 10 + digit;
        }

        --p; // the loop's step goes past the run's last digit
    }

    return false;
}

juce::var parseJsonWithinDepth (const juce::String& text)
{
    if (isJsonNestedDeeperThan (text, QSConstants::maxDocumentNestingDepth) || hasJsonIntegerBeyond64Bits (text))
        return {};

    return juce::JSON::parse (text);
}
