#include "app/QSStandaloneWindow.h"

QSStandaloneWindow::QSStandaloneWindow (const juce::String& title, juce::PropertySet* settings) :
    juce::StandaloneFilterWindow (
        title, juce::LookAndFeel::getDefaultLookAndFeel().findColour (juce::ResizableWindow::backgroundColourId), settings, false,
        {}, nullptr, {}, false)
{
}

QSStandaloneWindow::~QSStandaloneWindow() = default;

juce::TextButton* QSStandaloneWindow::getOptionsButton() const
{
    // JUCE keeps the button to itself; it is the window's own text button child.
    for (auto* child : getChildren())
        if (auto* button = dynamic_cast<juce::TextButton*> (child))
            return button;

    return nullptr;
}
