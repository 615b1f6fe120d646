/*
 * Extends JUCE's on-screen piano keyboard with per-key colours and highlights, octave shifting
 * from the Z and X keys, and scrolling that outside controls can drive. Typing arrives twice:
 * keyPressed claims the two shift letters, while keyStateChanged does the shifting and hands other
 * changes to the base class. Layout runs through resized, which lets the base finish before hiding
 * its buttons and calling onLayout. Painting looks up colours by note number, and both note
 * painters finish their fill through withOverlays.
 */
#include "ui/QSMidiKeyboardComponent.h"

QSMidiKeyboardComponent::QSMidiKeyboardComponent (juce::MidiKeyboardState& state, Orientation orientation) :
    juce::MidiKeyboardComponent (state, orientation)
{
    // Note 60 is labelled C3, which affects label text only and not the notes played.
    setOctaveForMiddleC (3);
    repaint();
}

// The base keeps its timer private; a C-style cast is the one cast that reaches a private base.
juce::Timer& QSMidiKeyboardComponent::repaintTimer() noexcept
{
    return (juce::Timer&) *this;
}

const juce::Timer& QSMidiKeyboardComponent::repaintTimer() const noexcept
{
    return (const juce::Timer&) *this;
}

bool QSMidiKeyboardComponent::isTicking() const noexcept
{
    return repaintTimer().isTimerRunning();
}

bool QSMidiKeyboardComponent::keyPressed (const juce::KeyPress& key)
{
    if (!respondToComputerKeyboard)
        return false;

    const auto code = key.getKeyCode();

    // Returning true consumes the press, so it goes neither to the base class nor on to a parent
    // component. The octave is not changed here, because this callback repeats while a key is
    // held.
    if (code == 'z' || code == 'Z' || code == 'x' || code == 'X')
        return true;

    return juce::MidiKeyboardComponent::keyPressed (key);
}

bool QSMidiKeyboardComponent::isLetterDown (juce::juce_wchar letter) const
{
    const auto modifiers = currentModifiers();

    // A modifier makes the letter read as up, so shortcuts such as Ctrl+Z don't shift the octave.
    // Pressing one while the letter is held also clears its latch in keyStateChanged.
    if (modifiers.isShiftDown() || modifiers.isCtrlDown() || modifiers.isAltDown())
        return false;

    return isKeyCurrentlyDown ((int) letter);
}

bool QSMidiKeyboardComponent::keyStateChanged (bool isKeyDown)
{
    if (!respondToComputerKeyboard)
        return false;

    // The latches make a held key shift once per press, however often the key repeats.
    const bool zDown = isLetterDown ('z');

    // One call handles at most one latch change, with Z tested before X, and returns at once.
    if (zDown && !zHeld)
    {
        zHeld = true;

        // The latch is set even at octave 0, so holding the key at the limit is still consumed but
        // leaves the octave alone.
        if (keyboardOctave > 0)
            setKeyPressBaseOctave (--keyboardOctave);

        return true;
    }

    if (!zDown && zHeld)
    {
        zHeld = false;
        return true;
    }

    const bool xDown = isLetterDown ('x');

    if (xDown && !xHeld)
    {
        xHeld = true;

        if (keyboardOctave < highestOctave)
            setKeyPressBaseOctave (++keyboardOctave);

        return true;
    }

    if (!xDown && xHeld)
    {
        xHeld = false;
        return true;
    }

    return juce::MidiKeyboardComponent::keyStateChanged (isKeyDown);
}

void QSMidiKeyboardComponent::showKeyRange (int lowNote, int highNote)
{
    if (lowNote == highNote)
        return;

    const float range = (float) (highNote - lowNote) / 12.0f;
    const float keyWidth = getRectangleForKey (0).getWidth();
    const float visible = keyWidth > 0.0f ? (float) (int) ((float) getWidth() / keyWidth) / 7.0f : 0.0f;

    // When more octaves fit than the range needs, the start moves down by half the spare semitones
    // to centre it. With notes 48 to 72, range is 2; a 560 wide component with 20 wide keys shows
    // 28 keys, so visible is 4. The spare 24 semitones halve to 12 and the view starts at 36.
    if (range < visible)
        lowNote -= (int) ((float) (int) ((visible - range) * 12.0f) / 2.0f);

    setLowestVisibleKey (juce::jmax (0, lowNote));
}

void QSMidiKeyboardComponent::setScrollButtonsOutside (bool outside)
{
    scrollButtonsOutside = outside;
    // Laying out again lets the base bring its buttons back when outside is false, and hides them
    // when it is true.
    resized();
}

void QSMidiKeyboardComponent::scrollOctave (bool up)
{
    auto note = getLowestVisibleKey();
    // Steps to the neighbouring C. From 61, up gives 72 and down gives 60; from 60, down gives 48
    // because of the minus one. At 0, integer division of -1 by 12 yields 0, so the result stays
    // at 0.
    note = up ? note / 12 + 1 : (note - 1) / 12;
    setLowestVisibleKey (note * 12);
}

void QSMidiKeyboardComponent::setLabelScale (float scale)
{
    if (scale == labelScale)
        return;

    labelScale = scale;
    repaint();
}

void QSMidiKeyboardComponent::resized()
{
    juce::MidiKeyboardComponent::resized();

    // The base shows its buttons again whenever it lays itself out; the only children it has.
    if (scrollButtonsOutside)
        for (auto* child : getChildren())
            if (dynamic_cast<juce::Button*> (child) != nullptr)
                child->setVisible (false);

    // Called last, so the listener sees key positions and button visibility already settled.
    if (onLayout != nullptr)
        onLayout();
}

juce::Colour QSMidiKeyboardComponent::withOverlays (juce::Colour c, int note, bool isOver) const
{
    if (isOver)
        c = c.overlaidWith (findColour (mouseOverKeyOverlayColourId));

    // The highlight goes on after the hover colour, so it tints the hovered key as well.
    if (highlightedKeys[(size_t) note])
        c = c.overlaidWith (juce::Colour (highlightTint));

    return c;
}

void QSMidiKeyboardComponent::drawUpDownButton (juce::Graphics& g, int w, int h, bool isMouseOver, bool isButtonPressed,
                                                bool movesOctavesUp)
{
    juce::MidiKeyboardComponent::drawUpDownButton (g, w, h, isMouseOver, isButtonPressed, movesOctavesUp);

    g.setColour (findColour (keySeparatorLineColourId));
    g.fillRect (movesOctavesUp ? w - 1 : 0, 0, 1, h);
    g.fillRect (0, 0, w, 1);
    g.fillRect (0, h - 1, w, 1);
}

void QSMidiKeyboardComponent::drawWhiteNote (int note, juce::Graphics& g, juce::Rectangle<float> area, bool isDown, bool isOver,
                                             juce::Colour lineColour, juce::Colour textColour)
{
    auto c = keyColours[(size_t) note].withAlpha ((juce::uint8) 191);

    // A pressed white key replaces its own colour entirely, whereas drawBlackNote blends the
    // pressed colour over it.
    if (isDown)
        c = findColour (keyDownOverlayColourId);

    g.setColour (withOverlays (c, note, isOver));
    g.fillRect (area);

    const auto orientation = getOrientation();
    const auto text = getWhiteNoteText (note);

    if (text.isNotEmpty())
    {
        // The 12 point cap applies before labelScale, so a larger scale can exceed it: a
        // labelKeyWidth of 10 gives 9, and a scale of 1.5 makes that 13.5.
        g.setColour (textColour);
        g.setFont (juce::Font (juce::Font::getDefaultSansSerifFontName(), "Regular",
                               juce::jmin (12.0f, labelKeyWidth * 0.9f) * labelScale)
                       .withHorizontalScale (0.8f));

        if (orientation == horizontalKeyboard)
            g.drawText (text, area.withTrimmedLeft (1.0f).withTrimmedBottom (2.0f), juce::Justification::centredBottom, false);
        else if (orientation == verticalKeyboardFacingLeft)
            g.drawText (text, area.reduced (2.0f), juce::Justification::centredLeft, false);
        else
            g.drawText (text, area.reduced (2.0f), juce::Justification::centredRight, false);
    }

    if (lineColour.isTransparent())
        return;

    g.setColour (lineColour);

    if (orientation == horizontalKeyboard)
        g.fillRect (area.withWidth (1.0f));
    else if (orientation == verticalKeyboardFacingLeft)
        g.fillRect (area.withHeight (1.0f));
    else
        g.fillRect (area.withTrimmedTop (area.getHeight() - 1.0f));

    // Each white key draws a line on one edge only, shared with its neighbour. The last key has no
    // neighbour to close it, so it adds a line one unit beyond its far edge.
    if (note == lastKey)
    {
        if (orientation == horizontalKeyboard)
            g.fillRect (area.expanded (1.0f, 0.0f).removeFromRight (1.0f));
        else if (orientation == verticalKeyboardFacingLeft)
            g.fillRect (area.expanded (0.0f, 1.0f).removeFromBottom (1.0f));
        else
            g.fillRect (area.expanded (0.0f, 1.0f).removeFromTop (1.0f));
    }
}

void QSMidiKeyboardComponent::drawBlackNote (int note, juce::Graphics& g, juce::Rectangle<float> area, bool isDown, bool isOver,
                                             juce::Colour noteFillColour)
{
    auto c = noteFillColour;
    const auto own = keyColours[(size_t) note];

    // A key with a colour of its own gets an opaque version at a third of the brightness, so 240,
    // 120, 60 becomes 80, 40, 20. Others keep the fill passed in.
    if (own != juce::Colour (uncolouredKey))
        c = juce::Colour ((juce::uint8) (own.getRed() / 3), (juce::uint8) (own.getGreen() / 3), (juce::uint8) (own.getBlue() / 3),
                          (juce::uint8) 255);

    if (isDown)
        c = c.overlaidWith (findColour (keyDownOverlayColourId));

    c = withOverlays (c, note, isOver);
    g.setColour (c);
    g.fillRect (area);

    if (isDown)
    {
        g.setColour (noteFillColour);
        g.drawRect (area);
        return;
    }

    // The raised face is derived from c after the overlays, so it follows hover and highlight. On
    // a horizontal key 16 wide and 80 high it covers the middle 12 by the top 70, leaving a darker
    // rim at the sides and front.
    g.setColour (c.brighter (0.4f));
    const auto sideIndent = 1.0f / 8.0f;
    const auto topIndent = 7.0f / 8.0f;
    const auto w = area.getWidth();
    const auto h = area.getHeight();
    const auto orientation = getOrientation();

    if (orientation == horizontalKeyboard)
        g.fillRect (area.reduced (w * sideIndent, 0.0f).removeFromTop (h * topIndent));
    else if (orientation == verticalKeyboardFacingLeft)
        g.fillRect (area.reduced (0.0f, h * sideIndent).removeFromRight (w * topIndent));
    else
        g.fillRect (area.reduced (0.0f, h * sideIndent).removeFromLeft (w * topIndent));
}
