#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

/** The login dialog's fourth page, which no control leads to: it only shows that it is a
    placeholder. Message thread only. */
class QSForgotPasswordPanel : public juce::Component
{
public:
    QSForgotPasswordPanel() = default;

    void paint (juce::Graphics& g) override;

private:
    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (QSForgotPasswordPanel)
};
