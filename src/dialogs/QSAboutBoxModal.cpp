/*
 * Fills the three labels, styles them and stacks them in one column. The texts are set once, at
 * construction; resized alone decides the positions.
 */
#include "dialogs/QSAboutBoxModal.h"

#include "core/QSConstants.h"

QSAboutBoxModal::QSAboutBoxModal()
{
    versionLabel.setText (juce::String ("Version ") + QSConstants::programVersion, juce::dontSendNotification);

    for (auto* label : { &nameLabel, &versionLabel, &creditsLabel })
    {
        label->setJustificationType (juce::Justification::centred);
        addAndMakeVisible (*label);
    }

    nameLabel.setFontStyle (QSLabel::styleBold);
    creditsLabel.setFontHeight (14.0f);
    // A minimum scale of 1 stops the label from squeezing long credits horizontally to make them
    // fit.
    creditsLabel.setMinimumHorizontalScale (1.0f);
}

void QSAboutBoxModal::paint (juce::Graphics& g)
{
    paintBackground (g, juce::Colour (0xff555555));
}

void QSAboutBoxModal::resized()
{
    juce::FlexBox column;
    column.flexDirection = juce::FlexBox::Direction::column;
    column.items.add (juce::FlexItem (nameLabel).withHeight (40.0f));
    column.items.add (juce::FlexItem (versionLabel).withHeight (30.0f));
    // Takes what the fixed rows leave: a 200 px high box has 180 inside its margins, so 110 here.
    column.items.add (juce::FlexItem (creditsLabel).withFlex (1.0f));
    column.performLayout (getLocalBounds().reduced (10).toFloat());
}
