#pragma once

#include "processor/QSPitchBendModWheelState.h"
#include "ui/QSShowingWatcher.h"

#include <juce_audio_utils/juce_audio_utils.h>

#include <atomic>

/*
    The vertical pitch-bend strip beside the keyboard: shows the current bend, bends while dragged
    and springs back to the centre on release. Moves go into the shared pitch-bend state, which
    queues them as channel-1 pitch-wheel messages for the next block. The state's listener call may
    come from the audio thread, so it only marks an update that the 50 ms timer applies.
*/
class QSPitchBendSlider : public juce::Component, private QSPitchBendModWheelState::Listener, private juce::Timer
{
public:
    static constexpr int timerIntervalMs = 50;

    explicit QSPitchBendSlider (QSPitchBendModWheelState& state);
    ~QSPitchBendSlider() override;

    /** Shows the value (clamped to -1..1) and, with send, hands it to the state. [message] */
    void setBendValue (float value, bool send);
    float getBendValue() const noexcept { return value; }

    void paint (juce::Graphics& g) override;

    /** Whether the update timer runs now: only while the control shows. */
    bool isTicking() const noexcept { return isTimerRunning(); }
    void mouseDrag (const juce::MouseEvent& e) override;
    void mouseUp (const juce::MouseEvent& e) override;

private:
    void pitchBendChanged (int midiChannel, float newValue) override;
    void modWheelChanged (int, float) override { }
    void timerCallback() override;

    QSPitchBendModWheelState& state;
    float value = 0.0f;
    std::atomic<bool> pending { false };
    QSShowingWatcher showingWatcher { *this, [this] (bool showing) { showing ? startTimer (timerIntervalMs) : stopTimer(); } };

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (QSPitchBendSlider)
};
