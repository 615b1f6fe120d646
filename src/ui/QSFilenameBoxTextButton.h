#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

/*
    The preset-name button of the name box: the name in up to two lines with a favourite star in
    front of it. A click on the star (pressed and released there without moving) goes to the
    listeners as starClicked instead of clicking the button. While no star is shown the button is
    disabled. Message thread.
*/
class QSFilenameBoxTextButton : public juce::TextButton
{
public:
    class Listener
    {
    public:
        virtual ~Listener() = default;
        virtual void starClicked() = 0;
    };

    static constexpr float starSize = 15.0f;

    QSFilenameBoxTextButton();

    void addListener (Listener* listener) { listeners.add (listener); }
    void removeListener (Listener* listener) { listeners.remove (listener); }
    using juce::TextButton::addListener;
    using juce::TextButton::removeListener;

    void setFavourite (bool isFavourite);
    void setStarVisible (bool isVisible);
    bool isFavourite() const noexcept { return favourite; }
    bool isStarVisible() const noexcept { return starVisible; }
    /** Where the star was last drawn; empty while none is drawn. */
    juce::Rectangle<float> getStarArea() const noexcept { return starArea; }

    void paintButton (juce::Graphics& g, bool highlighted, bool down) override;
    void mouseUp (const juce::MouseEvent& e) override;

private:
    juce::ListenerList<Listener> listeners;
    bool favourite = false;
    bool starVisible = false;
    juce::Rectangle<float> starArea { 0.0f, 0.0f, starSize, starSize };

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (QSFilenameBoxTextButton)
};
