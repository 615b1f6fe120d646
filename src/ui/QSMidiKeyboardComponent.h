#pragma once

#include "ui/QSShowingWatcher.h"

#include <juce_audio_utils/juce_audio_utils.h>

#include <array>
#include <functional>
#include <vector>

/*
    The playable on-screen keyboard: the platform keyboard on a keyboard state, with a colour per
    key (the preset's colour ranges or the keys that hold samples), a highlight tint for a set of
    keys, 'z' and 'x' to shift the computer keyboard's octave once per press, and a way to bring a
    note range into the middle of the visible keys. The owner writes keyColours and
    highlightedKeys directly and repaints. Message thread only.
*/
class QSMidiKeyboardComponent : public juce::MidiKeyboardComponent
{
public:
    static constexpr juce::uint32 uncolouredKey = 0x00ffffff;
    static constexpr juce::uint32 highlightTint = 0xbf0080b2;
    static constexpr int defaultOctave = 6;
    static constexpr int highestOctave = 10;

    QSMidiKeyboardComponent (juce::MidiKeyboardState& state, Orientation orientation);

    /** Scrolls so that low..high sits in the middle of the visible keys; nothing when they are equal. */
    void showKeyRange (int lowNote, int highNote);

    int getKeyboardOctave() const noexcept { return keyboardOctave; }

    /** With the scroll buttons outside, the platform keyboard's own octave buttons, which lie
        over the lowest and highest visible keys, stay hidden: the owner places buttons of its own
        beside the keys (QSKeyboardScrollButton), and the keys keep scrolling by wheel and by
        showKeyRange. onLayout hears every scroll and size change, for those buttons. */
    void setScrollButtonsOutside (bool outside);
    std::function<void()> onLayout;

    bool canScrollDown() const { return getLowestVisibleKey() > getRangeStart(); }
    bool canScrollUp() const { return getKeyStartPosition (getRangeEnd()) > (float) getWidth(); }
    /** An octave down or up, to the C below or above the lowest visible key, as the platform
        keyboard's own buttons move it. */
    void scrollOctave (bool up);
    /** Draws an octave button as the keyboard's own are drawn. */
    void paintScrollButton (juce::Graphics& g, int w, int h, bool isMouseOver, bool isButtonDown, bool movesUp)
    {
        drawUpDownButton (g, w, h, isMouseOver, isButtonDown, movesUp);
    }

    /** The note names grow with the keys: 1 at the platform's key width of 16. */
    void setLabelScale (float scale);

    void resized() override;

    /** Whether the platform keyboard's repaint timer runs now: only while the keyboard shows. */
    bool isTicking() const noexcept;

    bool keyPressed (const juce::KeyPress& key) override;
    bool keyStateChanged (bool isKeyDown) override;

    std::vector<juce::Colour> keyColours = std::vector<juce::Colour> (128, juce::Colour (uncolouredKey));
    std::array<bool, 128> highlightedKeys {};
    bool respondToComputerKeyboard = true;

    /** Whether the key of this key code is held now; the operating system's answer unless a test
        stands in for it. */
    std::function<bool (int keyCode)> isKeyCurrentlyDown = [] (int keyCode)
    { return juce::KeyPress::isKeyCurrentlyDown (keyCode); };
    /** The modifier keys held now; likewise. */
    std::function<juce::ModifierKeys()> currentModifiers = [] { return juce::ModifierKeys::getCurrentModifiersRealtime(); };

protected:
    void drawUpDownButton (juce::Graphics& g, int w, int h, bool isMouseOver, bool isButtonPressed, bool movesOctavesUp) override;
    void drawWhiteNote (int note, juce::Graphics& g, juce::Rectangle<float> area, bool isDown, bool isOver,
                        juce::Colour lineColour, juce::Colour textColour) override;
    void drawBlackNote (int note, juce::Graphics& g, juce::Rectangle<float> area, bool isDown, bool isOver,
                        juce::Colour noteFillColour) override;

private:
    bool isLetterDown (juce::juce_wchar letter) const;
    /** The mouse-over overlay and the highlight tint, where they apply, over a key's colour. */
    juce::Colour withOverlays (juce::Colour c, int note, bool isOver) const;

    // The note-name labels keep their size whatever the key width, unless the owner scales them.
    static constexpr float labelKeyWidth = 16.0f;
    static constexpr int lastKey = 127;
    static constexpr int repaintRateHz = 20; // the platform keyboard's own rate
    /** The platform keyboard's own repaint timer, a private base it starts for good. */
    juce::Timer& repaintTimer() noexcept;
    const juce::Timer& repaintTimer() const noexcept;

    bool scrollButtonsOutside = false;
    float labelScale = 1.0f;
    bool zHeld = false;
    bool xHeld = false;
    int keyboardOctave = defaultOctave;
    QSShowingWatcher showingWatcher { *this, [this] (bool showing)
                                      { showing ? repaintTimer().startTimerHz (repaintRateHz) : repaintTimer().stopTimer(); } };

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (QSMidiKeyboardComponent)
};
