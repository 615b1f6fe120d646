/*
 * Prompts for a line of text and brings every way of answering to one place. Both buttons and the
 * Return key call answer, which packs the reply into a closure and leaves its running and the
 * closing to answerThenClose.
 */
#include "dialogs/QSSimpleTextboxModal.h"

#include "core/QSLogger.h"

QSSimpleTextboxModal::QSSimpleTextboxModal (const juce::String& title, const juce::String& placeholder,
                                            const juce::String& initialText,
                                            std::function<void (bool, juce::String)> answerCallback) :
    callback (std::move (answerCallback))
{
    titleLabel.setJustificationType (juce::Justification::topLeft);
    titleLabel.setText (title, juce::dontSendNotification);

    if (initialText.isNotEmpty())
        textEditor.setText (initialText, false);

    if (placeholder.isNotEmpty())
        textEditor.setTextToShowWhenEmpty (placeholder, juce::Colour (placeholderColour));

    textEditor.addListener (this);
    okButton.addListener (this);
    cancelButton.addListener (this);

    addAndMakeVisible (titleLabel);
    addAndMakeVisible (textEditor);
    addAndMakeVisible (cancelButton);
    addAndMakeVisible (okButton);
}

QSSimpleTextboxModal::~QSSimpleTextboxModal()
{
    QSLogger::getInstance()->log (100, "QSSimpleTextboxModal got destroyed");
}

void QSSimpleTextboxModal::modalShown()
{
    // Done here and not in the constructor, because a component can take the keyboard focus only
    // once it is showing.
    textEditor.grabKeyboardFocus();
}

void QSSimpleTextboxModal::paint (juce::Graphics& g)
{
    paintBackground (g, juce::Colour (0xff555555));
}

void QSSimpleTextboxModal::resized()
{
    titleLabel.setBounds (7, 7, getWidth() - 14, 33);
    textEditor.setBounds (10, 35, getWidth() - 20, 28);
    layOutOkCancelButtons (okButton, cancelButton);
}

void QSSimpleTextboxModal::buttonClicked (juce::Button* clicked)
{
    // Only the two buttons are listened to, so a click that is not OK is Cancel.
    answer (clicked == &okButton);
}

void QSSimpleTextboxModal::textEditorReturnKeyPressed (juce::TextEditor&)
{
    answer (true);
}

void QSSimpleTextboxModal::answer (bool accepted)
{
    // The closure owns copies of the callback and the text, so it reads no member of the dialog
    // when it runs.
    answerThenClose (
        [reply = callback, accepted, text = accepted ? textEditor.getText() : juce::String()]
        {
            if (reply != nullptr)
                reply (accepted, text);
        });
}
