#include "ui/QSMainViewScreen.h"

#include "processor/QSAudioProcessor.h"
#include "ui/QSAudioProcessorEditor.h"

QSMainViewScreen::QSMainViewScreen (QSAudioProcessor& owner, QSAudioProcessorEditor& window, QSModalManager& modals) :
    processor (owner), editor (window), modalManager (modals)
{
    addAndMakeVisible (logoBox);

    fileButton.addListener (this);
    fileButton.setTriggeredOnMouseDown (true);
    addAndMakeVisible (fileButton);

    browseButton.addListener (this);
    addAndMakeVisible (browseButton);

    // Key presses reach the screen from its children; the screen itself never takes the focus.
    setWantsKeyboardFocus (false);
    setMouseClickGrabsKeyboardFocus (false);
}

QSMainViewScreen::~QSMainViewScreen()
{
    browseButton.removeListener (this);
    fileButton.removeListener (this);
}

void QSMainViewScreen::updateLayout()
{
    forceBarebonesLayout = processor.getForceBarebonesLayout();
    resized();
    repaint();
}

void QSMainViewScreen::sampleLibraryLoadingBegins (const juce::String&)
{
    // The sample-loading dialog shows here once it exists; until then loading is seen in the
    // library manager's messages only.
    juce::ignoreUnused (modalManager);
}

void QSMainViewScreen::resized()
{
    juce::FlexBox header;
    header.flexDirection = juce::FlexBox::Direction::row;
    header.items.add (juce::FlexItem (logoBox).withWidth ((float) logoBoxWidth));
    header.items.add (juce::FlexItem (browseButton).withMinWidth ((float) browseMinWidth).withMargin ({ 0, 0, 0, 1 }));
    // Where the preset-name box will grow: it takes what the fixed items leave.
    header.items.add (juce::FlexItem().withFlex (1.0f).withMinWidth (100.0f).withMargin ({ 0, 0, 0, 1 }));
    header.items.add (juce::FlexItem (fileButton).withMinWidth ((float) fileMinWidth).withMargin ({ 0, 0, 0, 1 }));

    juce::FlexBox column;
    column.flexDirection = juce::FlexBox::Direction::column;
    column.items.add (juce::FlexItem (header).withHeight ((float) headerHeight));
    column.items.add (juce::FlexItem().withFlex (1.0f));
    column.performLayout (getLocalBounds().toFloat());
}

bool QSMainViewScreen::keyPressed (const juce::KeyPress& key)
{
    if (key == juce::KeyPress (juce::KeyPress::F11Key))
    {
        editor.showPresetXml();
        return true;
    }

    if (key == juce::KeyPress (juce::KeyPress::F12Key))
    {
        editor.togglePresetEditor();
        return true;
    }

    return false;
}

void QSMainViewScreen::buttonClicked (juce::Button* clicked)
{
    if (clicked == &browseButton)
        editor.showView (2, false);
}
