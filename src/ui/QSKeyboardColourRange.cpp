/*
 * Fills a keyboard colour range from a value tree node. The constructor runs readAttribute once
 * for each of the four attributes; a missing one sets its field to a default rather than leaving
 * the old value.
 */
#include "ui/QSKeyboardColourRange.h"

#include "core/QSIdentifiers.h"
#include "core/QSParsing.h"

QSKeyboardColourRange::QSKeyboardColourRange (const juce::ValueTree& node)
{
    for (const auto& attribute : { QSIdentifiers::loNote, QSIdentifiers::hiNote, QSIdentifiers::color, QSIdentifiers::enabled })
        readAttribute (node, attribute);
}

void QSKeyboardColourRange::readAttribute (const juce::ValueTree& node, const juce::Identifier& attribute)
{
    if (attribute == QSIdentifiers::loNote)
        loNote = parseNoteNumber (node.getProperty (attribute, -1).toString());
    else if (attribute == QSIdentifiers::hiNote)
        hiNote = parseNoteNumber (node.getProperty (attribute, -1).toString());
    else if (attribute == QSIdentifiers::color)
    {
        // The default text is caught here and becomes noColour without going through parseColour.
        const auto text = node.getProperty (attribute, "00FFFFFF").toString();
        colour = text == "00FFFFFF" ? juce::Colour (noColour) : parseColour (text);
    }
    else if (attribute == QSIdentifiers::enabled)
        enabled = (bool) node.getProperty (attribute, true);
}
