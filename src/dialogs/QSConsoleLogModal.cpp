/*
 * Copies the logger's text into a read-only editor at construction and never refreshes it. The
 * back button closes the dialog, and resized nests a title row in a column whose remaining height
 * goes to the log.
 */
#include "dialogs/QSConsoleLogModal.h"

#include "core/QSLogger.h"

QSConsoleLogModal::QSConsoleLogModal()
{
    setBackArrowImages (closeButton);
    closeButton.addListener (this);
    addAndMakeVisible (closeButton);

    titleLabel.setFontStyle (QSLabel::styleBold);
    titleLabel.setFontHeight (25.0f);
    titleLabel.setJustificationType (juce::Justification::centred);
    titleLabel.setColour (juce::Label::textColourId, juce::Colour::fromFloatRGBA (0.1f, 0.1f, 0.1f, 0.9f));
    addAndMakeVisible (titleLabel);

    logView.setMultiLine (true);
    logView.setReadOnly (true);
    logView.setScrollbarsShown (true);
    logView.setText (QSLogger::getInstance()->getLogText(), true);
    addAndMakeVisible (logView);
}

QSConsoleLogModal::~QSConsoleLogModal()
{
    closeButton.removeListener (this);
}

void QSConsoleLogModal::paint (juce::Graphics& g)
{
    paintBackground (g, juce::Colours::white);
}

void QSConsoleLogModal::resized()
{
    juce::FlexBox row;
    // In a row 480 px wide the title gets 480 - 92 - 10 = 378 px, from 51 to 429, so its centre is
    // at 240, the middle of the row.
    row.flexDirection = juce::FlexBox::Direction::row;
    row.items.add (juce::FlexItem (closeButton).withWidth (46.0f));
    row.items.add (juce::FlexItem (titleLabel).withFlex (1.0f).withMargin ({ 0, 5, 0, 5 }));
    // As wide as the close button, so that the title stays centred.
    row.items.add (juce::FlexItem().withWidth (46.0f));

    juce::FlexBox column;
    column.flexDirection = juce::FlexBox::Direction::column;
    // The item refers to the row box instead of copying it, so the row must stay alive until
    // performLayout, which lays out both boxes.
    column.items.add (juce::FlexItem (row).withHeight (36.0f));
    column.items.add (juce::FlexItem (logView).withFlex (1.0f));
    column.performLayout (getLocalBounds().reduced (10).toFloat());
}

void QSConsoleLogModal::buttonClicked (juce::Button* clicked)
{
    if (clicked == &closeButton)
        closeSelf();
}
