#pragma once

#include "dialogs/QSModal.h"
#include "ui/QSLabel.h"

#include <functional>

/** A text with one button. The dialog does not close itself: the caller's onClick decides. */
class QSSimpleMessageModal : public QSModal, private juce::Button::Listener
{
public:
    QSSimpleMessageModal (const juce::String& message, const juce::String& buttonText, std::function<void()> onClick);
    ~QSSimpleMessageModal() override;

    void paint (juce::Graphics& g) override;
    void resized() override;

    QSLabel messageLabel;
    juce::TextButton button;
    std::function<void()> onClick;

private:
    void buttonClicked (juce::Button*) override;
};
