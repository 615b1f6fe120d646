/*
 * Wraps a combo box whose selection and looks follow a tree node, and writes the user's choice
 * back to that node. Tree changes may come from any thread: the new state goes into atomics, and
 * the box itself is touched only on the message thread, at once or later in handleAsyncUpdate.
 * Colours and alignment carry a pending flag, while value, enabled and visible are simply compared
 * with the component. The colour setters update the atomic and the box together, so the two agree
 * after each call.
 */
#include "ui/performance/QSOptionsMenu.h"

#include "core/QSIdentifiers.h"
#include "core/QSParsing.h"
#include "ui/QSLookAndFeel.h"

juce::Colour QSOptionsMenu::parseHexColour (const juce::String& text)
{
    juce::uint32 value = 0;

    // Each hexadecimal digit pushes the earlier ones up by four bits, and other characters are
    // skipped. "#FF102030" gives 0xff102030; of ten digits the first two are shifted out. In "red"
    // the e and the d count as digits, giving 0x000000ed.
    for (auto c : text)
        if (const auto digit = juce::CharacterFunctions::getHexDigitValue (c); digit >= 0)
            value = (value << 4) | (juce::uint32) digit;

    return juce::Colour (value);
}

QSOptionsMenu::QSOptionsMenu (juce::UndoManager* undo, const bool* flag) : QSUIElement (flag), undoManager (undo)
{
    // The defaults go through the setters so that the box receives them too, not just the fields.
    setTextColour (juce::Colour (defaultTextColour));
    setBackgroundColour (juce::Colour (defaultBackgroundColour));
    setHighlightedTextColour (juce::Colour (defaultHighlightedTextColour));
    setHighlightedBackgroundColour (juce::Colour (defaultHighlightedBackgroundColour));
    comboBox.setJustificationType (justification);
    comboBox.addListener (this);
    addAndMakeVisible (comboBox);
}

QSOptionsMenu::~QSOptionsMenu()
{
    comboBox.removeListener (this);
    node.removeListener (this);
    cancelPendingUpdate();
}

void QSOptionsMenu::setValueTree (const juce::ValueTree& newNode)
{
    // Only starts following the node. The state it already has is applied by whoever builds the
    // menu, in the tab's addMenu.
    followNode (newNode, *this);
}

void QSOptionsMenu::refreshFromModel()
{
    // The notification reaches comboBoxChanged later on the message thread, so a selection changed
    // here is also written to the node.
    comboBox.setSelectedId (cachedValue, juce::sendNotificationAsync);
}

void QSOptionsMenu::setTextColour (juce::Colour colour)
{
    textColour = colour.getARGB();
    comboBox.setColour (juce::ComboBox::arrowColourId, colour);
    comboBox.setColour (juce::ComboBox::textColourId, colour);
    comboBox.setColour (juce::PopupMenu::textColourId, colour);
}

void QSOptionsMenu::setBackgroundColour (juce::Colour colour)
{
    backgroundColour = colour.getARGB();
    comboBox.setColour (juce::ComboBox::backgroundColourId, colour);
    comboBox.setColour (juce::PopupMenu::backgroundColourId, colour);
}

void QSOptionsMenu::setHighlightedTextColour (juce::Colour colour)
{
    highlightedTextColour = colour.getARGB();
    comboBox.setColour (juce::PopupMenu::highlightedTextColourId, colour);
}

void QSOptionsMenu::setHighlightedBackgroundColour (juce::Colour colour)
{
    highlightedBackgroundColour = colour.getARGB();
    comboBox.setColour (juce::PopupMenu::highlightedBackgroundColourId, colour);
}

void QSOptionsMenu::setJustification (juce::Justification newJustification)
{
    // Kept twice: the object for getJustification, and its flags as an atomic integer that another
    // thread can set.
    justification = newJustification;
    justificationFlags = newJustification.getFlags();

    if (comboBox.getJustificationType() != newJustification)
    {
        comboBox.setJustificationType (newJustification);
        comboBox.repaint();
    }
}

void QSOptionsMenu::setScale (float factor)
{
    QSUIElement::setScale (factor);
    // The inherited scale is read after the base call, so the look and feel gets the factor as the
    // base keeps it.
    comboBox.getProperties().set (QSLookAndFeel::captionScaleProperty, scale);
    // The box gives its text label the caption font while it lays itself out.
    comboBox.resized();
    comboBox.repaint();
}

void QSOptionsMenu::resized()
{
    comboBox.setBounds (getLocalBounds());
}

void QSOptionsMenu::comboBoxChanged (juce::ComboBox* box)
{
    // This element is left out of the notification, so its own write does not come back as a
    // change from elsewhere; other listeners still hear it.
    if (node.isValid())
        node.setPropertyExcludingListener (this, QSIdentifiers::value, box->getSelectedId(), undoManager);
}

void QSOptionsMenu::valueTreePropertyChanged (juce::ValueTree& tree, const juce::Identifier& property)
{
    using namespace QSIdentifiers;

    if (!tree.hasType (menu))
        return;

    // Decides for every branch below whether the component may be touched now or the change has to
    // wait for handleAsyncUpdate.
    const bool here = isOnMessageThread();
    const auto colourOf = [&tree] (const juce::Identifier& name) { return tree[name].toString(); };

    if (property == enabled)
    {
        cachedEnabled = (bool) tree.getProperty (enabled, true);

        if (here)
            setEnabled (cachedEnabled);
    }
    else if (property == value)
    {
        cachedValue = (int) tree.getProperty (value, 0);

        // Without a notification the box does not report the change as a user's choice, which
        // would store it again through the undo manager. A missing value reads as 0, which selects
        // nothing.
        if (here)
            comboBox.setSelectedId (cachedValue, juce::dontSendNotification);
    }
    else if (property == visible)
    {
        cachedVisible = (bool) tree.getProperty (visible, true);

        if (here)
            setVisible (cachedVisible);
    }
    else if (property == textColor || property == backgroundColor || property == highlightedTextColor
             || property == highlightedBackgroundColor)
    {
        const auto text = colourOf (property);

        // A removed colour keeps the last one.
        if (text.isEmpty())
            return;

        const auto colour = parseHexColour (text);

        if (property == textColor)
        {
            // The colour is stored before its flag is raised, and handleAsyncUpdate clears the
            // flag before it reads the colour. A colour arriving in between is therefore either
            // picked up at once or still flagged for the next update.
            textColour = colour.getARGB();
            textColourPending = !here;
            if (here)
                setTextColour (colour);
        }
        else if (property == backgroundColor)
        {
            backgroundColour = colour.getARGB();
            backgroundColourPending = !here;
            if (here)
                setBackgroundColour (colour);
        }
        else if (property == highlightedTextColor)
        {
            highlightedTextColour = colour.getARGB();
            highlightedTextColourPending = !here;
            if (here)
                setHighlightedTextColour (colour);
        }
        else
        {
            highlightedBackgroundColour = colour.getARGB();
            highlightedBackgroundColourPending = !here;
            if (here)
                setHighlightedBackgroundColour (colour);
        }
    }
    else if (property == vAlign || property == hAlign)
    {
        // Both alignments are read whichever one changed, because they form a single
        // justification.
        const auto newJustification =
            parseJustification (tree.getProperty (vAlign, "center").toString(), tree.getProperty (hAlign, "left").toString());
        justificationFlags = newJustification.getFlags();
        justificationPending = !here;

        if (here)
            setJustification (newJustification);
    }
    else
    {
        return;
    }

    if (here)
        cancelPendingUpdate();
    else
        triggerAsyncUpdate();
}

void QSOptionsMenu::handleAsyncUpdate()
{
    // Several changes made before this runs arrive as one update, and only the latest state of
    // each is seen. As in the direct path, no notification is sent.
    if (comboBox.getSelectedId() != cachedValue.load())
        comboBox.setSelectedId (cachedValue, juce::dontSendNotification);

    if (isEnabled() != cachedEnabled.load())
        setEnabled (cachedEnabled);

    if (isVisible() != cachedVisible.load())
        setVisible (cachedVisible);

    // exchange reads and clears the flag in one step, so a flag raised by another thread meanwhile
    // is not lost.
    if (textColourPending.exchange (false))
        setTextColour (juce::Colour (textColour.load()));

    if (backgroundColourPending.exchange (false))
        setBackgroundColour (juce::Colour (backgroundColour.load()));

    if (highlightedTextColourPending.exchange (false))
        setHighlightedTextColour (juce::Colour (highlightedTextColour.load()));

    if (highlightedBackgroundColourPending.exchange (false))
        setHighlightedBackgroundColour (juce::Colour (highlightedBackgroundColour.load()));

    if (justificationPending.exchange (false))
        setJustification (juce::Justification (justificationFlags.load()));
}
