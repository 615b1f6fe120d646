#pragma once

#include "dialogs/QSModal.h"
#include "ui/QSLabel.h"

class QSAudioProcessor;

/*
    Reports that the sample library a restored preset refers to cannot be found and lets the user
    point to it. The library chosen opens over the loaded instrument, keeping its settings (the
    controls, tuning and the rest of the preset as the user left them), so that the samples are
    looked up again in the new place. "Abort loading" leaves the preset loaded with its samples
    missing. Message thread only.
*/
class QSFindMissingSampleLibraryModal : public QSModal, private juce::Button::Listener
{
public:
    static constexpr int width = 320;
    static constexpr int height = 250;
    static constexpr const char* chooserPatterns = "*.qspreset;*.qslibrary;*.qsbundle;*.zip";

    QSFindMissingSampleLibraryModal (QSAudioProcessor& processor, const juce::URL& missingLibraryUrl);
    ~QSFindMissingSampleLibraryModal() override;

    /** The library's name as the message shows it: the URL's last part, escapes decoded. */
    static juce::String getDisplayedName (const juce::URL& libraryUrl);
    /** "Locate the file "name"", the name without its extension; "Locate the sample library"
        when the path gives no name. */
    static juce::String getChooserTitle (const juce::File& missingPath);

    void paint (juce::Graphics& g) override;
    void resized() override;

    QSLabel messageLabel;
    juce::TextButton locateButton { "Locate Sample Library" };
    juce::TextButton abortButton { "Abort loading" };

private:
    void buttonClicked (juce::Button* clicked) override;
    void locate();

    QSAudioProcessor& processor;
    juce::URL missingLibraryUrl;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (QSFindMissingSampleLibraryModal)
};
