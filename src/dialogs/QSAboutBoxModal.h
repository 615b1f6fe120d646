/*
 * Declares the about box, whose name and credits labels get their texts from the initialisers
 * here.
 */
#pragma once

#include "dialogs/QSModal.h"
#include "ui/QSLabel.h"

/** The program's name, its version and one credits line. */
class QSAboutBoxModal : public QSModal
{
public:
    static constexpr const char* creditsText = "Made by the Quorel Sampler project. Work Sans typeface: "
                                               "SIL Open Font License 1.1.";

    QSAboutBoxModal();

    void paint (juce::Graphics& g) override;
    void resized() override;

    QSLabel nameLabel { {}, "Quorel Sampler" };
    /* Starts empty; the constructor composes its text from QSConstants::programVersion. */
    QSLabel versionLabel;
    QSLabel creditsLabel { {}, creditsText };

private:
    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (QSAboutBoxModal)
};
