#pragma once

#include "dialogs/QSModal.h"
#include "ui/QSLabel.h"

class QSAudioProcessor;

/*
    Asks where the sample libraries are to live: on the first start as the welcome's second step,
    on a later start whenever no usable folder is set (none stored, or the stored one is gone).
    The folder chosen goes to the library manager as it is; an unusable one shows at the next
    start. The default folder is named and offered with one click, and the chooser starts in it.
    A click beside the dialog closes it and stores nothing. Message thread only.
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
    static constexpr const char* defaultFolderPrefix = "Default: ";

    /** The message follows the library manager's folder status as it is now. */
    QSSpecifySampleLibraryLocationModal (QSAudioProcessor& processor, bool isWelcomeStep);
    ~QSSpecifySampleLibraryLocationModal() override;

    void paint (juce::Graphics& g) override;
    void resized() override;

    /** Runs once a folder has been chosen and stored, after the dialog closed: the step that
        asked for the folder goes on by itself. */
    std::function<void()> onFolderChosen;

    QSLabel titleLabel;
    QSLabel messageLabel;
    /** Names the default folder that useDefaultButton stores. */
    QSLabel defaultFolderLabel;
    juce::TextButton useDefaultButton { "Use Default" };
    juce::TextButton chooseButton { "Choose Location..." };

private:
    void buttonClicked (juce::Button*) override;
    void chooseFolder();
    /** Stores the folder, closes the dialog and lets the step that asked go on. */
    void folderChosen (const juce::File& folder);

    QSAudioProcessor& processor;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (QSSpecifySampleLibraryLocationModal)
};
