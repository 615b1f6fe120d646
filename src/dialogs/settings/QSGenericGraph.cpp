/*
 * Plots a function by calling it at evenly spaced x values, at least four of them. Nothing is
 * cached: paint works out the frame, the grid and the points from the members and the current size
 * each time. The curve is drawn last, so it lies over the grid and the texts.
 */
#include "dialogs/settings/QSGenericGraph.h"

#include <cmath>

// The identity function is there until an owner sets its own, because paint calls curveFunction
// unchecked and an empty std::function throws.
QSGenericGraph::QSGenericGraph() : curveFunction ([] (float x) { return x; }) { }

void QSGenericGraph::setCurveFunction (std::function<float (float)> function)
{
    curveFunction = std::move (function);
    repaint();
}

void QSGenericGraph::paint (juce::Graphics& g)
{
    const int w = getWidth();
    const int h = getHeight();

    g.fillAll (juce::Colours::black.withAlpha (0.55f));

    g.setColour (juce::Colours::white);
    if (title.isNotEmpty())
    {
        g.setFont (14.0f);
        g.drawText (title, juce::Rectangle<int> (0, 8, w, 20), juce::Justification::centred, true);
    }

    g.drawLine ((float) inset, (float) (h - inset), (float) (w - inset), (float) (h - inset), 1.0f);
    g.drawLine ((float) inset, (float) inset, (float) inset, (float) (h - inset), 1.0f);

    g.setFont (12.0f);
    if (xLabel.isNotEmpty())
        g.drawText (xLabel, juce::Rectangle<int> (w / 2 - 50, h - 30, 100, 20), juce::Justification::centred, true);
    if (yLabel.isNotEmpty())
        g.drawText (yLabel, juce::Rectangle<int> (14, 10, 100, 20), juce::Justification::centredLeft, true);

    // Below 4 the quarter step would be 0 and the loops would never end.
    const int n = juce::jmax (4, numPoints);
    const int m = juce::jmax (4, numYPoints);

    g.setColour (juce::Colour (0xff555555));
    for (int i = 0; i <= n; i += n / 4)
    {
        // Dividing by n - 1 as the curve loop does puts the line on a sample column: at width 200
        // with 128 points, i = 32 gives 10 + 180 * 32 / 127 = 55, just where sample 32 is drawn.
        const int x = inset + ((w - 2 * inset) * i) / (n - 1);
        g.drawLine ((float) x, (float) (h - inset), (float) x, (float) inset, 0.5f);
    }
    for (int j = 0; j <= m; j += m / 4)
    {
        const int y = (h - inset) + ((2 * inset - h) * j) / (m - 1);
        g.drawLine ((float) inset, (float) y, (float) (w - inset), (float) y, 0.5f);
    }

    g.setColour (juce::Colour (0xffffff00));
    juce::Point<float> previous;

    for (int i = 0; i < n; ++i)
    {
        // The first sample falls exactly on xMin and the last on xMax.
        const float xv = xMin + (xMax - xMin) * (float) i / (float) (n - 1);
        const float yv = curveFunction (xv);
        const int px = inset + ((w - 2 * inset) * i) / (n - 1);
        // The factor is negative because pixel rows count downwards: at height 200 with a y range
        // of 0 to 127, the value 0 lands on row 190 and 127 on row 10.
        const float pyExact = (yv - yMin) * (float) (inset - (h - inset)) / (yMax - yMin) + (float) (h - inset);
        // Casting a NaN or a huge float to int is undefined; such points are drawn off the edge.
        const int py = std::isfinite (pyExact) ? (int) juce::jlimit (-1.0e6f, 1.0e6f, pyExact) : h + inset;
        const juce::Point<float> point ((float) px, (float) py);

        if (drawAsLine)
        {
            // The first point has no predecessor to join to.
            if (i > 0)
                g.drawLine (juce::Line<float> (previous, point), 2.0f);
        }
        else
        {
            g.fillEllipse ((float) px - 1.0f, (float) py - 1.0f, 2.0f, 2.0f);
        }

        previous = point;
    }
}
