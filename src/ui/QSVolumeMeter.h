#pragma once

#include "processor/QSEngineStatistics.h"
#include "ui/QSShowingWatcher.h"

#include <juce_gui_basics/juce_gui_basics.h>

/*
    Two thin bars with the left and right peaks of the last rendered block, read from the
    processor's statistics every 100 ms without a lock. A peak of full scale lights an 8-pixel red
    mark at the top of its bar. Message thread.
*/
class QSVolumeMeter : public juce::Component, private juce::Timer
{
public:
    static constexpr int timerIntervalMs = 100;

    explicit QSVolumeMeter (const QSEngineStatistics& statistics);
    ~QSVolumeMeter() override;

    void paint (juce::Graphics& g) override;

    float getShownLeft() const noexcept { return shownLeft; }
    float getShownRight() const noexcept { return shownRight; }

    /** Takes the current levels now; the timer does this every 100 ms while the meter shows. */
    void timerCallback() override;

    /** Whether the timer runs now. */
    bool isTicking() const noexcept { return isTimerRunning(); }

private:
    const QSEngineStatistics& statistics;
    float shownLeft = 0.0f;
    float shownRight = 0.0f;
    QSShowingWatcher showingWatcher { *this, [this] (bool showing) { showing ? startTimer (timerIntervalMs) : stopTimer(); } };

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (QSVolumeMeter)
};
