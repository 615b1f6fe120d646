#include "sampleeditor/QSWaveformComponent.h"

QSWaveformComponent::QSWaveformComponent (juce::AudioFormatManager& formatManager) :
    thumbnail (samplesPerThumbnailSample, formatManager, thumbnailCache)
{
    thumbnail.addChangeListener (this);
}

QSWaveformComponent::~QSWaveformComponent()
{
    thumbnail.removeChangeListener (this);
}

void QSWaveformComponent::setSource (juce::InputSource* source)
{
    verticalZoom = 1.0f;
    thumbnail.setSource (source);
    sourceSet = source != nullptr;
    viewStart = 0.0f;
    viewEnd = (float) thumbnail.getTotalLength();
    repaint();
}

void QSWaveformComponent::setSampleStart (int frame)
{
    if (frame != sampleStart)
    {
        sampleStart = frame;
        repaint();
    }
}

void QSWaveformComponent::setLoopStart (int frame)
{
    if (frame != loopStart)
    {
        loopStart = frame;

        if (looping)
            repaint();
    }
}

void QSWaveformComponent::setLoopEnd (int frame)
{
    if (frame != loopEnd)
    {
        loopEnd = frame;

        if (looping)
            repaint();
    }
}

void QSWaveformComponent::setLooping (bool shouldLoop)
{
    if (shouldLoop != looping)
    {
        looping = shouldLoop;
        repaint();
    }
}

void QSWaveformComponent::setSampleRate (double rate)
{
    if (rate != sampleRate)
    {
        sampleRate = rate;
        repaint();
    }
}

void QSWaveformComponent::setBackgroundColour (juce::Colour colour)
{
    if (colour != backgroundColour)
    {
        backgroundColour = colour;
        repaint();
    }
}

void QSWaveformComponent::changeListenerCallback (juce::ChangeBroadcaster* source)
{
    if (source == &thumbnail)
    {
        // The length is known once the thumbnail has opened the file.
        if (viewEnd <= viewStart)
            viewEnd = (float) thumbnail.getTotalLength();

        repaint();
    }
}

void QSWaveformComponent::paint (juce::Graphics& g)
{
    const int w = getWidth();
    const int h = getHeight();
    const float span = viewEnd - viewStart;

    if (thumbnail.getNumChannels() == 0 || sampleRate <= 0.0 || span <= 0.0f)
    {
        g.fillAll (backgroundColour);
        g.setColour (juce::Colours::white.withAlpha ((juce::uint8) 230));
        g.drawFittedText ("No File Loaded", getLocalBounds(), juce::Justification::centred, 1);
        return;
    }

    const auto x = [&] (int frame) { return ((float) (frame / sampleRate) - viewStart) / span * (float) w; };
    const float xs = x (sampleStart);
    const float xl1 = x (loopStart);
    const float xl2 = x (loopEnd);
    const auto ts = sampleStart / sampleRate;
    const int startPixel = (int) xs;

    g.setColour (backgroundColour.withAlpha (1.0f));
    g.fillRect (0, 0, startPixel, h);
    g.setColour (backgroundColour);
    g.fillRect (startPixel, 0, w - startPixel, h);

    if (looping)
    {
        g.setColour (juce::Colour (0, 255, 0).withAlpha (0.35f));
        g.fillRect ((int) xl1, 0, (int) std::ceil (xl2 - xl1), h);
    }

    g.setColour (juce::Colour (128, 128, 128));
    thumbnail.drawChannels (g, { 0, 0, startPixel, h }, viewStart, ts, verticalZoom);
    g.setColour (juce::Colours::white);
    thumbnail.drawChannels (g, { startPixel, 0, w - startPixel, h }, ts, viewEnd, verticalZoom);

    if (looping)
    {
        g.setColour (juce::Colour (144, 238, 144));
        g.fillRect (xl1, 0.0f, 1.0f, (float) h);
        g.fillRect (xl2, 0.0f, 1.0f, (float) h);
    }

    g.setColour (juce::Colours::white);
    g.fillRect (xs, 0.0f, 1.0f, (float) h);
}
