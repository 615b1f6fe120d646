#pragma once

#include "dialogs/QSModal.h"
#include "ui/QSLabel.h"

class QSAudioProcessor;

/*
    The first-start greeting. Only "NEXT" moves on (a click beside it does nothing); closing it
    opens the store sign-in as the welcome's first step, which in turn leads to the location
    question when no usable library folder is set yet. Message thread only.
*/
class QSWelcomeModal : public QSModal, private juce::Button::Listener
{
public:
    static constexpr int width = 320;
    static constexpr int height = 300;

    static constexpr const char* welcomeText =
        "Welcome to Quorel Samples.\n\nIf you click the BROWSE button in the menu bar, you'll be taken to our online store "
        "which has samples \xe2\x80\x93 both free and paid - with more being added every week! Before you can start using "
        "Quorel Sampler, we have to do a couple things to get you set up. Click NEXT to get started.";

    explicit QSWelcomeModal (QSAudioProcessor& processor);
    ~QSWelcomeModal() override;

    void modalClosed() override;
    void paint (juce::Graphics& g) override;
    void resized() override;

    QSLabel messageLabel;
    juce::TextButton nextButton { "NEXT" };

private:
    void buttonClicked (juce::Button*) override;

    QSAudioProcessor& processor;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (QSWelcomeModal)
};
