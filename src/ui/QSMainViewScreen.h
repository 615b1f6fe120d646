#pragma once

#include "ui/QSLogoBox.h"

#include <juce_gui_basics/juce_gui_basics.h>

class QSAudioProcessor;
class QSAudioProcessorEditor;
class QSModalManager;

/*
    View 1 of the editor: the 50-pixel header (logo, BROWSE, FILE...) above the preset's own
    performance area. The preset-name box, the VOLUME and TUNE inputs, the meter, the keyboard row
    and the performance view take their places in this layout as they are built. It answers the
    editor's keys: F11 shows the preset's XML, F12 switches to the preset editor and back.
    Message thread only.
*/
class QSMainViewScreen : public juce::Component, private juce::Button::Listener
{
public:
    static constexpr int headerHeight = 50;
    static constexpr int logoBoxWidth = 46;
    static constexpr int browseMinWidth = 160;
    static constexpr int fileMinWidth = 100;

    QSMainViewScreen (QSAudioProcessor& processor, QSAudioProcessorEditor& editor, QSModalManager& modalManager);
    ~QSMainViewScreen() override;

    /** Rebuilds the screen for the current preset. */
    void updateLayout();

    /** A load has begun (an empty path when a re-created editor joins a running one). */
    void sampleLibraryLoadingBegins (const juce::String& path);

    bool getForceBarebonesLayout() const noexcept { return forceBarebonesLayout; }

    void resized() override;
    bool keyPressed (const juce::KeyPress& key) override;

    QSLogoBox logoBox;
    juce::TextButton browseButton { "BROWSE" };
    juce::TextButton fileButton { "FILE..." };

private:
    void buttonClicked (juce::Button* clicked) override;

    QSAudioProcessor& processor;
    QSAudioProcessorEditor& editor;
    QSModalManager& modalManager;
    bool forceBarebonesLayout = false;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (QSMainViewScreen)
};
