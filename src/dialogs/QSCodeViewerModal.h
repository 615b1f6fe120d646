#pragma once

#include "dialogs/QSModal.h"
#include "ui/QSLabel.h"

#include <juce_gui_extra/juce_gui_extra.h>

class QSAudioProcessor;

/** The loaded preset as XML text (without the host's state), coloured and read-only, as it was
    when the dialog opened. Escape and F11 close it; the viewer keeps no undo history. */
class QSCodeViewerModal : public QSModal, private juce::Button::Listener
{
public:
    static constexpr float fontHeight = 18.0f;

    explicit QSCodeViewerModal (QSAudioProcessor& processor);
    ~QSCodeViewerModal() override;

    void modalShown() override;
    bool keyPressed (const juce::KeyPress& key) override;
    void paint (juce::Graphics& g) override;
    void resized() override;

    /** The eleven token colours of the viewer, in the tokeniser's order. */
    static juce::CodeEditorComponent::ColourScheme makeColourScheme();

    QSAudioProcessor* processor;
    juce::CodeDocument document;
    juce::XmlTokeniser tokeniser;
    juce::CodeEditorComponent editor { document, &tokeniser };
    juce::ImageButton closeButton;
    QSLabel titleLabel { {}, "XML VIEWER" };

private:
    void buttonClicked (juce::Button* clicked) override;
    void loadText();

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (QSCodeViewerModal)
};
