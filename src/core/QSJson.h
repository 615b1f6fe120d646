#pragma once

#include <juce_core/juce_core.h>

/*
    JSON texts from outside the program (the store's replies, the versions document). JUCE's
    parser recurses once per level of nesting, so a text nested deep enough exhausts the stack of
    the thread that parses it; and it gathers an integer's digits in a signed 64-bit value, which
    twenty digits overflow (undefined behaviour, a wrong number at best). Such texts are refused
    before they are parsed. No state; any thread.
*/

/** Whether the JSON text nests arrays and objects deeper than maxDepth; read without building
    anything, brackets inside strings (escapes included) skipped. */
bool isJsonNestedDeeperThan (const juce::String& text, int maxDepth);

/** Whether an integer (or the whole-number part of a number) outside the text's strings is
    beyond what a signed 64-bit value holds. */
bool hasJsonIntegerBeyond64Bits (const juce::String& text);

/** The JSON text as JUCE's parser reads it, or an undefined value when it nests deeper than
    QSConstants::maxDocumentNestingDepth or holds an integer beyond 64 bits. */
juce::var parseJsonWithinDepth (const juce::String& text);
