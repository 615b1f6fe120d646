#pragma once

#include <juce_audio_utils/juce_audio_utils.h>

/*
    The waveform of the sample shown in the details pane, read through an audio thumbnail, with
    the playback start marked and the loop region shaded while the sample loops. Buttons zoom it
    vertically (x 1.5 a step, up to 16 and down to 0.1) and in time (x 2 around the centre, never
    past the file's ends nor below a few frames); a scroll bar moves through time. The pane pushes
    everything but the audio in. Message thread only; the thumbnail reads the file on its cache's
    thread and broadcasts, and each broadcast repaints.
*/
class QSWaveformComponent : public juce::Component,
                            private juce::ChangeListener,
                            private juce::Button::Listener,
                            private juce::ScrollBar::Listener
{
public:
    static constexpr int samplesPerThumbnailSample = 512;
    static constexpr int thumbnailsCached = 5;
    static constexpr int verticalButtonsMinimumHeight = 80;
    /** The width at the right that holds the zoom buttons beside the wave. */
    static constexpr int buttonStripWidth = 55;
    /** Zooming in stops before the view would show fewer frames than this. */
    static constexpr int minimumVisibleFrames = 16;
    /** From this many frames a pixel column on, each column is drawn from the minimum and maximum
        of the thumbnail's blocks it touches, so that a steady tone is an even band; closer in,
        each column shows the frames it covers and the wave's shape shows. Read straight from the
        frames, a column a fraction of the tone's period wide catches the peaks in some columns and
        not in others, and the band turns into spikes. */
    static constexpr int framesPerColumnForSummary = samplesPerThumbnailSample / 8;

    explicit QSWaveformComponent (juce::AudioFormatManager& formatManager);
    ~QSWaveformComponent() override;

    /** The thumbnail owns the source from here on; null shows no file. */
    void setSource (juce::InputSource* source);
    void setSampleStart (int frame);
    void setLoopStart (int frame);
    void setLoopEnd (int frame);
    void setLooping (bool shouldLoop);
    void setSampleRate (double rate);
    void setBackgroundColour (juce::Colour colour);

    bool hasSource() const noexcept { return sourceSet; }
    /** Whether the view draws a waveform; without a source or a sample rate it says "No File Loaded". */
    bool showsWaveform() const;
    /** Whether the thumbnail has read the whole file. */
    bool isThumbnailComplete() const { return thumbnail.isFullyLoaded(); }
    /** Where the wave is drawn: the view without the buttons' strip. */
    juce::Rectangle<int> getWaveArea() const;
    float getVerticalZoom() const noexcept { return verticalZoom; }
    juce::Range<float> getViewRange() const noexcept { return { viewStart, viewEnd }; }
    bool isLooping() const noexcept { return looping; }
    int getSampleStart() const noexcept { return sampleStart; }
    int getLoopStart() const noexcept { return loopStart; }
    int getLoopEnd() const noexcept { return loopEnd; }

    void paint (juce::Graphics& g) override;
    void resized() override;

    juce::ImageButton verticalZoomInButton, verticalZoomOutButton, horizontalZoomInButton, horizontalZoomOutButton;
    juce::ScrollBar scrollBar { false };

private:
    void changeListenerCallback (juce::ChangeBroadcaster* source) override;
    void buttonClicked (juce::Button* button) override;
    void scrollBarMoved (juce::ScrollBar* bar, double newRangeStart) override;
    void zoomHorizontally (float factor);
    void drawColumnsFromSummary (juce::Graphics& g, int startPixel) const;

    juce::AudioThumbnailCache thumbnailCache { thumbnailsCached };
    juce::AudioThumbnail thumbnail;
    float verticalZoom = 1.0f;
    float viewStart = 0.0f, viewEnd = 0.0f;
    int sampleStart = 0;
    int loopStart = 0, loopEnd = 0;
    bool looping = false;
    bool sourceSet = false;
    double sampleRate = 0.0;
    juce::Colour backgroundColour = juce::Colours::black.withAlpha (0.55f);

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (QSWaveformComponent)
};
