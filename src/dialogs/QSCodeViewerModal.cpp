/*
 * Shows a snapshot of the processor's state XML in a code editor. The constructor builds the title
 * bar and calls loadText once, so later changes to the preset do not reach the open dialog.
 * Keyboard focus is requested when the dialog is shown, and from then on the back button and two
 * keys lead to the same closeSelf.
 */
#include "dialogs/QSCodeViewerModal.h"

#include "core/QSLogger.h"
#include "processor/QSAudioProcessor.h"
#include "ui/QSFontHolder.h"

QSCodeViewerModal::QSCodeViewerModal (QSAudioProcessor& owner) : processor (&owner)
{
    document.setNewLineCharacters ("\r\n");

    setBackArrowImages (closeButton);
    closeButton.addListener (this);
    addAndMakeVisible (closeButton);

    titleLabel.setFontStyle (QSLabel::styleBold);
    titleLabel.setFontHeight (20.0f);
    titleLabel.setJustificationType (juce::Justification::centred);
    titleLabel.setColour (juce::Label::textColourId, juce::Colour::fromFloatRGBA (0.1f, 0.1f, 0.1f, 0.9f));
    addAndMakeVisible (titleLabel);

    loadText();
    setWantsKeyboardFocus (true);
}

QSCodeViewerModal::~QSCodeViewerModal()
{
    closeButton.removeListener (this);
    QSLogger::getInstance()->log (100, "QSCodeViewModal got destroyed");
}

juce::CodeEditorComponent::ColourScheme QSCodeViewerModal::makeColourScheme()
{
    static const struct
    {
        const char* name;
        juce::uint32 colour;
    } tokens[] = { { "Error", 0xffe60000 },       { "Comment", 0xff72d20c },          { "Keyword", 0xffee6f6f },
                   { "Operator", 0xffc4eb19 },    { "Identifier", 0xffcfcfcf },       { "Integer", 0xff42c8c4 },
                   { "Float", 0xff885500 },       { "String", 0xffbc45dd },           { "Bracket", 0xff058202 },
                   { "Punctuation", 0xffcfbeff }, { "Preprocessor Text", 0xfff8f631 } };

    juce::CodeEditorComponent::ColourScheme scheme;

    // The editor looks a colour up by the token type's number, which is the position in this list.
    // Inserting or reordering entries therefore shifts the colours of the types after them.
    for (const auto& token : tokens)
        scheme.set (token.name, juce::Colour (token.colour));

    return scheme;
}

void QSCodeViewerModal::loadText()
{
    editor.setReadOnly (true);

    juce::String text;

    // When no XML is returned the text stays empty and the viewer opens blank.
    if (auto xml = processor->fileManager.createStateXml (false))
        text = xml->toString();

    document.replaceAllContent (text);
    // Replacing the content is itself an undoable edit, so the history is cleared afterwards; the
    // save point then marks the loaded text as unchanged.
    document.clearUndoHistory();
    document.setSavePoint();
    editor.scrollToLine (0);

    editor.setColourScheme (makeColourScheme());
    editor.setColour (juce::CodeEditorComponent::backgroundColourId, juce::Colour (0xff555555).darker (0.4f));
    editor.setColour (juce::CodeEditorComponent::lineNumberBackgroundId, juce::Colour (0xffd3d3d3));
    editor.setColour (juce::CodeEditorComponent::lineNumberTextId, juce::Colours::black);
    editor.setFont (juce::Font (QSFontHolder::getInstance()->regularTypeface).withHeight (fontHeight));
    addAndMakeVisible (editor);
}

void QSCodeViewerModal::modalShown()
{
    // A component can take the focus only while it is showing, so this cannot be done in the
    // constructor.
    grabKeyboardFocus();
}

bool QSCodeViewerModal::keyPressed (const juce::KeyPress& key)
{
    if (key == juce::KeyPress::escapeKey || key == juce::KeyPress::F11Key)
    {
        closeSelf();
        return true;
    }

    // Returning false lets JUCE offer the key to the parent components.
    return false;
}

void QSCodeViewerModal::paint (juce::Graphics& g)
{
    paintBackground (g, juce::Colours::white);
}

void QSCodeViewerModal::resized()
{
    const auto w = getWidth();
    const auto h = getHeight();
    closeButton.setBounds (7, 7, 46, 36);
    titleLabel.setBounds ((w - 200) / 2, 7, 200, 36);
    // The editor keeps 7 px free at the sides and the bottom: in an 800 by 600 dialog it is 786 by
    // 543 and ends at y = 593.
    editor.setBounds (7, 50, w - 14, h - 57);
}

void QSCodeViewerModal::buttonClicked (juce::Button* clicked)
{
    if (clicked == &closeButton)
        closeSelf();
}
