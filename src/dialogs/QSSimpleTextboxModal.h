/*
 * Declares a small prompt dialog that takes its button and key events through private bases and
 * hands the result out through a callback.
 */
#pragma once

#include "dialogs/QSModal.h"
#include "ui/QSLabel.h"

#include <functional>

/** Asks for one line of text: "OK" (or Return) gives (true, text), "Cancel" (false, ""); then the
    dialog closes itself. */
class QSSimpleTextboxModal : public QSModal, private juce::Button::Listener, private juce::TextEditor::Listener
{
public:
    static constexpr juce::uint32 placeholderColour = 0xff808080;

    /* An empty placeholder or initial text is not applied to the editor at all. */
    QSSimpleTextboxModal (const juce::String& title, const juce::String& placeholder, const juce::String& initialText,
                          std::function<void (bool, juce::String)> callback);
    ~QSSimpleTextboxModal() override;

    void modalShown() override;
    void paint (juce::Graphics& g) override;
    void resized() override;

    QSLabel titleLabel;
    juce::TextEditor textEditor;
    juce::TextButton okButton { "OK" };
    juce::TextButton cancelButton { "Cancel" };
    /* May be empty: the dialog still closes, and the answer is dropped. */
    std::function<void (bool, juce::String)> callback;

private:
    void buttonClicked (juce::Button* clicked) override;
    void textEditorReturnKeyPressed (juce::TextEditor&) override;
    /* The common end of both buttons and Return; with false, whatever was typed is replaced by an
       empty string. */
    void answer (bool accepted);
};
