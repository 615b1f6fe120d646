#pragma once

#include "dialogs/QSModal.h"
#include "ui/QSLabel.h"

class QSAudioProcessor;

/*
    Asks where the sample libraries are to live: on the first start as the welcome's second step,
    on a later start whenever no usable folder is set (none stored, or the stored one is gone).
    The folder chosen goes to the library manager as it is; an unusable one shows at the next
    start. A click beside the dialog closes it and stores nothing. Message thread only.
*/
class QSSpecifySampleLibraryLocationModal : public QSModal, private juce::Button::Listener
{
public:
    static constexpr int width = 320;
    static constexpr int height = 240;

    static constexpr const char* welcomeTitle = "WELCOME - STEP 2/2";
    static constexpr const char* locationTitle = "LIBRARY LOCATION";
    static constexpr const char* missingFolderMessage = "The currently selected location for your instrument library does not "
                                                        "exist. Please choose a new location for your instrument library.";
    static constexpr const char* chooseFolderMessage =
        "Before you can start using Quorel Sampler, you must choose a location for your instrument library.";
    static constexpr const char* chooserTitle = "Select your sample library location...";

    /** The message follows the library manager's folder status as it is now. */
    QSSpecifySampleLibraryLocationModal (QSAudioProcessor& processor, bool isWelcomeStep);
    ~QSSpecifySampleLibraryLocationModal() override;

    void paint (juce::Graphics& g) override;
    void resized() override;

    QSLabel titleLabel;
    QSLabel messageLabel;
    juce::TextButton chooseButton { "Choose Location..." };

private:
    void buttonClicked (juce::Button*) override;

    QSAudioProcessor& processor;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (QSSpecifySampleLibraryLocationModal)
};
