/*
 * Lays out a title over a list and turns a click on a row into a call of rowChosen. Derived
 * classes supply the row count, the texts and the action, and call attachList at the end of their
 * constructor; until then the list has no model and asks for nothing.
 */
#include "dialogs/choosers/QSListChooserModal.h"

QSListChooserModal::QSListChooserModal (const juce::String& titleText, float rowMargin, bool spacers) :
    title ("screenTitle", titleText), list ({}, nullptr), titleRowMargin (rowMargin), sideSpacers (spacers)
{
    title.setFontStyle (QSLabel::styleBold);
    title.setFontHeight (titleFontHeight);
    title.setJustificationType (juce::Justification::centred);
    title.setColour (juce::Label::textColourId, juce::Colour::fromFloatRGBA (0.1f, 0.1f, 0.1f, 0.9f));
    addAndMakeVisible (title);
}

QSListChooserModal::~QSListChooserModal()
{
    // The derived part, which answers getNumRows and getRowText, is already destroyed here, so the
    // list must let go of its model before anything makes it ask again.
    list.setModel (nullptr);
    isClosed = true;
}

void QSListChooserModal::attachList()
{
    // Setting the model makes the list call getNumRows at once, which is pure virtual while the
    // base constructor runs.
    list.setModel (this);
    addAndMakeVisible (list);
}

void QSListChooserModal::paintListBoxItem (int rowNumber, juce::Graphics& g, int rowWidth, int rowHeight, bool rowIsSelected)
{
    g.fillAll (rowIsSelected ? juce::Colour::fromFloatRGBA (0.1f, 0.2f, 0.4f, 1.0f)
                             : juce::Colour::fromFloatRGBA (0.2f, 0.2f, 0.2f, 1.0f));
    // The font follows the row: a 20-pixel row gets 14-pixel text.
    g.setColour (juce::Colours::white);
    g.setFont ((float) rowHeight * 0.7f);
    g.drawText (getRowText (rowNumber), 5, 0, rowWidth, rowHeight, juce::Justification::centredLeft, true);
}

void QSListChooserModal::listBoxItemClicked (int, const juce::MouseEvent&)
{
    const auto row = list.getSelectedRow (0);

    // A click that left nothing selected, or a row beyond the data, chooses nothing.
    if (row < 0 || row >= getNumRows())
        return;

    rowChosen (row);
}

void QSListChooserModal::paint (juce::Graphics& g)
{
    paintBackground (g, juce::Colours::white);
}

void QSListChooserModal::resized()
{
    juce::FlexBox titleRow;
    titleRow.flexDirection = juce::FlexBox::Direction::row;

    if (sideSpacers)
        titleRow.items.add (juce::FlexItem().withWidth (46.0f));

    titleRow.items.add (juce::FlexItem (title).withFlex (1.0f).withMargin ({ 0.0f, 5.0f, 0.0f, 5.0f }));

    if (sideSpacers)
        titleRow.items.add (juce::FlexItem().withWidth (46.0f));

    juce::FlexBox column;
    column.flexDirection = juce::FlexBox::Direction::column;
    column.items.add (juce::FlexItem (titleRow).withHeight (25.0f).withMargin ({ 0.0f, 0.0f, titleRowMargin, 0.0f }));
    column.items.add (juce::FlexItem (list).withFlex (1.0f).withMargin ({ 0.0f, 0.0f, 10.0f, 0.0f }));
    // At 320 by 300 the column is 280 by 280, and with a row margin of 5 the list gets 240 of the
    // height. The lower bound of 0 keeps a very small dialog from producing a negative size.
    column.performLayout (juce::Rectangle<int> (20, 10, juce::jmax (0, getWidth() - 40), juce::jmax (0, getHeight() - 20)));
}
