#pragma once

#include <juce_core/juce_core.h>

/*
    JSON texts from outside the program (the store's replies, the versions document). JUCE's
    parser recurses once per level of nesting, so a text nested deep enough exhausts the stack of
    the thread that parses it; such a text is refused before it is parsed. No state; any thread.
*/

/** Whether the JSON text nests arrays and objects deeper than maxDepth; read without building
    anything, brackets inside strings (escapes included) skipped. */
bool isJsonNestedDeeperThan (const juce::String& text, int maxDepth);

/** The JSON text as JUCE's parser reads it, or an undefined value when it nests deeper than
    QSConstants::maxDocumentNestingDepth. */
juce::var parseJsonWithinDepth (const juce::String& text);
