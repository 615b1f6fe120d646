#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

/** The header's first box: the logo, drawn small and centred on translucent black. */
class QSLogoBox : public juce::Component
{
public:
    static constexpr int logoWidth = 26;
    static constexpr int logoHeight = 25;

    QSLogoBox();

    /** Where the logo is drawn for the box's size. */
    juce::Rectangle<int> getLogoArea() const;

    void paint (juce::Graphics& g) override;
};
