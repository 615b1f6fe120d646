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
    textEditor.grabKeyboardFocus();
}

void QSSimpleTextboxModal::paint (juce::Graphics& g)
{
    paintBackground (g, juce::Colour (0xff555555));
}

void QSSimpleTextboxModal::resized()
{
    const auto w = getWidth();
    const auto h = getHeight();
    titleLabel.setBounds (7, 7, w - 14, 33);
    textEditor.setBounds (10, 35, w - 20, 28);
    cancelButton.setBounds (w - 90, h - 40, 80, 30);
    okButton.setBounds (w - 180, h - 40, 80, 30);
}

void QSSimpleTextboxModal::buttonClicked (juce::Button* clicked)
{
    answer (clicked == &okButton);
}

void QSSimpleTextboxModal::textEditorReturnKeyPressed (juce::TextEditor&)
{
    answer (true);
}

void QSSimpleTextboxModal::answer (bool accepted)
{
    // The callback may close this dialog, and so release it: it runs from a copy, and the
    // close-self rule follows only while the dialog still exists.
    const auto reply = callback;
    const auto text = accepted ? textEditor.getText() : juce::String();
    const juce::Component::SafePointer<QSSimpleTextboxModal> self (this);

    if (reply != nullptr)
        reply (accepted, text);

    if (self != nullptr)
        closeSelf();
}
