/*
 * Shows two levels as vertical bars. The timer callback copies the statistics into shownLeft and
 * shownRight and repaints only on a change; paint works from those copies alone, so one drawing
 * uses one pair of values.
 */
#include "ui/QSVolumeMeter.h"

QSVolumeMeter::QSVolumeMeter (const QSEngineStatistics& s) : statistics (s) { }

QSVolumeMeter::~QSVolumeMeter()
{
    stopTimer();
}

void QSVolumeMeter::timerCallback()
{
    // Relaxed loads are enough, since neither level guards other data.
    const float left = statistics.leftLevel.load (std::memory_order_relaxed);
    const float right = statistics.rightLevel.load (std::memory_order_relaxed);

    if (left != shownLeft || right != shownRight)
    {
        shownLeft = left;
        shownRight = right;
        repaint();
    }
}

void QSVolumeMeter::paint (juce::Graphics& g)
{
    const float w = (float) getWidth();
    const float barHeight = (float) getHeight() - 8.0f;
    // Two 4-pixel bars and a 1-pixel gap make the 9 pixels centred here.
    const float x0 = (w - 9.0f) * 0.5f;
    const float top = 4.0f;

    g.fillAll (getLookAndFeel().findColour (juce::ResizableWindow::backgroundColourId));

    const juce::Colour dim = juce::Colours::white.withAlpha ((juce::uint8) 0x80);

    if (shownLeft == 0.0f && shownRight == 0.0f)
    {
        g.setColour (dim);
        g.fillRect (x0, top, 4.0f, barHeight);
        g.fillRect (x0 + 5.0f, top, 4.0f, barHeight);
        return;
    }

    const struct
    {
        float x, level;
    } bars[] = { { x0, shownLeft }, { x0 + 5.0f, shownRight } };

    for (const auto& bar : bars)
    {
        // A NaN level from a broken block shows as silence rather than spreading into the geometry.
        const float level = std::isfinite (bar.level) ? juce::jlimit (0.0f, 1.0f, bar.level) : 0.0f;
        // The lit part grows from the bottom: level 0.25 on a 100-pixel bar lights the lower 25.
        const float lit = level * barHeight;

        if (barHeight - lit > 0.0f)
        {
            g.setColour (dim);
            g.fillRect (bar.x, top, 4.0f, barHeight - lit);
        }

        g.setColour (juce::Colours::white);
        g.fillRect (bar.x, top + barHeight - lit, 4.0f, lit);

        // The unclamped level is tested; NaN fails the comparison and lights nothing.
        if (bar.level >= 0.9999f)
        {
            g.setColour (juce::Colour (0xffff0000));
            g.fillRect (bar.x, top, 4.0f, 8.0f);
        }
    }
}
