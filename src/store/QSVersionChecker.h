#pragma once

#include "dialogs/QSModal.h"

class QSAudioProcessor;

/*
    The update check and the dialog that reports a newer version. The editor creates it at
    start-up and runs checkForNewVersion on its own worker thread; the dialog is shown only when
    that answers true. The query of the maker's site is not part of this build, so the check
    answers false and nothing is shown.
*/
class QSVersionChecker : public QSModal
{
public:
    explicit QSVersionChecker (QSAudioProcessor& processor);
    ~QSVersionChecker() override;

    /** True when a newer version than the running one is released. [worker] */
    bool checkForNewVersion();

    void paint (juce::Graphics& g) override;

private:
    QSAudioProcessor& processor;
};
