#pragma once

#include "dialogs/QSModal.h"
#include "ui/QSLabel.h"

/** The program's log file as it was when the dialog opened, read-only, under a "CONSOLE" title.
    Later lines show only when it is opened again; an unreadable log gives an empty view. */
class QSConsoleLogModal : public QSModal, private juce::Button::Listener
{
public:
    QSConsoleLogModal();
    ~QSConsoleLogModal() override;

    void paint (juce::Graphics& g) override;
    void resized() override;

    juce::ImageButton closeButton;
    QSLabel titleLabel { {}, "CONSOLE" };
    juce::TextEditor logView { "log" };

private:
    void buttonClicked (juce::Button* clicked) override;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (QSConsoleLogModal)
};
