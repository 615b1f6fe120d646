#pragma once

#include "ui/QSLabel.h"

#include <juce_gui_basics/juce_gui_basics.h>

/** What the sign-in dialog's pages share in their looks: each lays out rows of flex boxes inside
    its bounds less an inset, under a title row of back arrow, centred title and a spacer as wide
    as the arrow. */
namespace qsloginlayout
{
inline constexpr int inset = 10;
inline constexpr float backButtonWidth = 46.0f;
inline constexpr float titleMargin = 5.0f;
inline constexpr float titleFontHeight = 25.0f;
/** Every label of the pages, titles and captions alike: a 0.1 grey at 0.9 alpha. */
inline constexpr juce::uint32 labelTextColour = 0xe61a1a1a;
/** What an empty field shows in its place: a light grey that reads at 4.5:1 on the fields'
    dark background and stays apart from the white typed text. */
inline constexpr juce::uint32 placeholderColour = 0xffa8a8a8;

/** A row box with the default alignments: stretch, flex-start, no wrap. */
inline juce::FlexBox row()
{
    juce::FlexBox box;
    box.flexDirection = juce::FlexBox::Direction::row;
    return box;
}

/** A row of the page's column: that high, with that margin below it. */
inline juce::FlexItem rowItem (juce::FlexBox& box, float height, float marginBelow)
{
    return juce::FlexItem (box).withHeight (height).withMargin ({ 0.0f, 0.0f, marginBelow, 0.0f });
}

/** Back arrow (or, without one, an empty slot of its width), the title growing between margins,
    and a spacer as wide as the arrow that keeps the title centred. */
inline juce::FlexBox titleRow (juce::Component* backButton, juce::Component& title)
{
    auto box = row();
    box.items.add (backButton != nullptr ? juce::FlexItem (*backButton).withWidth (backButtonWidth)
                                         : juce::FlexItem().withWidth (backButtonWidth));
    box.items.add (juce::FlexItem (title).withFlex (1.0f).withMargin ({ 0.0f, titleMargin, 0.0f, titleMargin }));
    box.items.add (juce::FlexItem().withWidth (backButtonWidth));
    return box;
}

/** A page title: the bold face at a fixed height, centred, in the pages' label colour. */
inline void styleTitle (QSLabel& label)
{
    label.setFontStyle (QSLabel::styleBold);
    label.setFontHeight (titleFontHeight);
    label.setJustificationType (juce::Justification::centred);
    label.setColour (juce::Label::textColourId, juce::Colour (labelTextColour));
}

/** A field caption: right-aligned against its editor, in the pages' label colour. */
inline void styleFieldLabel (QSLabel& label)
{
    label.setJustificationType (juce::Justification::centredRight);
    label.setColour (juce::Label::textColourId, juce::Colour (labelTextColour));
}

/** A single-line field that leaves Tab to move the focus, its text from the left. */
inline void styleEditor (juce::TextEditor& editor, const juce::String& placeholder = {})
{
    editor.setMultiLine (false);
    editor.setTabKeyUsedAsCharacter (false);
    editor.setJustification (juce::Justification::centredLeft);

    if (placeholder.isNotEmpty())
        editor.setTextToShowWhenEmpty (placeholder, juce::Colour (placeholderColour));
}
} // namespace qsloginlayout
