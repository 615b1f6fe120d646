#pragma once

#include "dialogs/QSModal.h"
#include "ui/QSLabel.h"

class QSAudioProcessor;

/*
    Tells the user that the loaded preset asks for a newer program than the running one. The
    library manager's check of the preset waits for the answer; closing the dialog lets it go on
    without the version check (missing samples, a missing library). "Download" opens the
    program's product page first, "Ignore" only closes; a click beside the dialog, or another
    dialog that replaces it, counts as "Ignore", so the check is never left waiting. Message
    thread only.
*/
class QSMinVersionModal : public QSModal, private juce::Button::Listener
{
public:
    static constexpr int width = 350;
    static constexpr int height = 160;

    explicit QSMinVersionModal (QSAudioProcessor& processor);
    ~QSMinVersionModal() override;

    /** Fills the three lines and returns true when the running version is older than minVersion
        (compared by its first three dotted numbers); an empty text asks for nothing. */
    bool checkMinimumVersion (const juce::String& minVersion);

    /** The library manager's check goes on however the dialog was closed. */
    void modalClosed() override;

    void paint (juce::Graphics& g) override;
    void resized() override;

    QSLabel line1Label;
    QSLabel line2Label;
    QSLabel line3Label;
    juce::TextButton downloadButton { "Download" };
    juce::TextButton ignoreButton { "Ignore" };

private:
    // A listener rather than onClick: the close may release the dialog and its buttons, and a
    // std::function must not be destroyed while it runs. Closes, then the check goes on without
    // the version question; nothing of the dialog is touched after the close.
    void buttonClicked (juce::Button* clicked) override;

    QSAudioProcessor& processor;
    bool answered = false;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (QSMinVersionModal)
};
