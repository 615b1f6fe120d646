#pragma once

#include "dialogs/QSModal.h"
#include "ui/QSLabel.h"

#include <functional>

/** A question with two answers; the callback hears true for the yes button, then the dialog
    closes itself. */
class QSYesNoModal : public QSModal, private juce::Button::Listener
{
public:
    QSYesNoModal (const juce::String& message, const juce::String& yesText, const juce::String& noText,
                  std::function<void (bool)> callback);
    ~QSYesNoModal() override;

    void paint (juce::Graphics& g) override;
    void resized() override;

    QSLabel messageLabel;
    juce::TextButton yesButton;
    juce::TextButton noButton;
    std::function<void (bool)> callback;

private:
    void buttonClicked (juce::Button* clicked) override;
};
