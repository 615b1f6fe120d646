/*
 * Asks about a preset that needs a newer program, then lets the file manager's check of the preset
 * go on. checkMinimumVersion comes first: it fills the labels and its result says whether there is
 * anything to ask. A click resumes the check directly through verifyPreset, while any other close
 * reports through modalClosed; the answered flag keeps the two apart.
 */
#include "dialogs/QSMinVersionModal.h"

#include "core/QSDesktopServices.h"
#include "core/QSLogger.h"
#include "processor/QSAudioProcessor.h"
#include "store/QSStoreSite.h"
#include "store/QSVersionChecker.h"

QSMinVersionModal::QSMinVersionModal (QSAudioProcessor& owner) : processor (owner)
{
    int line = 0;

    for (auto* label : { &line1Label, &line2Label, &line3Label })
    {
        label->setFontHeight (15.0f);
        // Only the first label, where the counter is still 0, is bold.
        label->setFont (
            juce::Font (juce::Font::getDefaultSansSerifFontName(), 15.0f, line++ == 0 ? juce::Font::bold : juce::Font::plain));
        label->setJustificationType (juce::Justification::centredLeft);
        addAndMakeVisible (*label);
    }

    downloadButton.addListener (this);
    ignoreButton.addListener (this);
    addAndMakeVisible (downloadButton);
    addAndMakeVisible (ignoreButton);
}

QSMinVersionModal::~QSMinVersionModal()
{
    downloadButton.removeListener (this);
    ignoreButton.removeListener (this);
}

void QSMinVersionModal::buttonClicked (juce::Button* clicked)
{
    // Taken before the close, which may destroy the dialog and its members; the last call goes
    // through this reference.
    auto& owner = processor;

    if (clicked == &downloadButton)
    {
        // Lives to the end of this block, so it covers the openUrl call.
        const QSDesktopServices::ScopedRequestOwner requestedFor (&owner);
        QSDesktopServices::get().openUrl (
            juce::URL (QSStoreSite::getAddress (owner.getUserSettings()) + QSVersionChecker::productPagePath));
    }

    // Must be set before closeSelf, which runs modalClosed on the way: with the flag still false,
    // the check would be resumed from there as well.
    answered = true;
    closeSelf();
    owner.fileManager.verifyPreset (false);
}

void QSMinVersionModal::modalClosed()
{
    // Closed while the close sweeps the other dialogs away too: the check goes on at the
    // library manager's next tick, once that is over, or its dialog would be swept with them.
    if (!answered)
        processor.fileManager.minimumVersionQuestionClosed();
}

bool QSMinVersionModal::checkMinimumVersion (const juce::String& minVersion)
{
    if (minVersion.isEmpty())
    {
        qsLogDebug ("Unable to parse minimum version.");
        return false;
    }

    // With 1.9.2 running, "1.10.0" asks the question, since 10 is above 9, and "1.9.2" does not.
    // When false is returned the labels keep their earlier text.
    QSVersionChecker::VersionInfo required;
    required.version = minVersion;

    if (!required.isNewerThanRunningVersion())
        return false;

    line1Label.setText ("This sample library was designed to work with", juce::dontSendNotification);
    line2Label.setText ("Quorel Sampler version " + minVersion + " or later.", juce::dontSendNotification);
    line3Label.setText ("Do you want to download it?", juce::dontSendNotification);
    return true;
}

void QSMinVersionModal::paint (juce::Graphics& g)
{
    // Filled here and not with paintBackground, which would make the colour opaque and lose the
    // 0.98 alpha.
    g.setColour (juce::Colour::fromFloatRGBA (0.3f, 0.3f, 0.3f, 0.98f));
    g.fillRoundedRectangle (getLocalBounds().toFloat(), 15.0f);
}

void QSMinVersionModal::resized()
{
    // Both buttons grow equally, with 10 of margin each on the facing sides. At a width of 350 the
    // row has 310, so each button is 145 wide with a gap of 20.
    juce::FlexBox buttonRow;
    buttonRow.flexDirection = juce::FlexBox::Direction::row;
    buttonRow.items.add (juce::FlexItem (downloadButton).withFlex (1.0f).withMargin ({ 0.0f, 10.0f, 0.0f, 0.0f }));
    buttonRow.items.add (juce::FlexItem (ignoreButton).withFlex (1.0f).withMargin ({ 0.0f, 0.0f, 0.0f, 10.0f }));

    juce::FlexBox column;
    column.flexDirection = juce::FlexBox::Direction::column;

    for (auto* label : { &line1Label, &line2Label, &line3Label })
        column.items.add (juce::FlexItem (*label).withHeight (25.0f));

    column.items.add (juce::FlexItem (buttonRow).withHeight (30.0f).withMargin ({ 10.0f, 0.0f, 0.0f, 0.0f }));
    // At a height of 160 this leaves 120; the three lines, the margin and the buttons take 75 + 10
    // + 30 = 115.
    column.performLayout (getLocalBounds().reduced (20));
}
