#include "QSJson.h"

#include "QSConstants.h"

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

juce::var parseJsonWithinDepth (const juce::String& text)
{
    if (isJsonNestedDeeperThan (text, QSConstants::maxDocumentNestingDepth))
        return {};

    return juce::JSON::parse (text);
}
