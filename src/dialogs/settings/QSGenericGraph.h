#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

#include <functional>

/*
    A small chart of y = f(x) over a fixed x range: two axes 10 pixels in from the left and bottom
    edges, a quarter grid, the sampled curve and optional title and axis labels. The pixel
    positions use integer division so that the grid and the curve land on the same columns.
    The graph keeps nothing but its members and samples the function on every paint; its owner
    repaints it after changing a member or anything the function reads. Message thread only.
*/
class QSGenericGraph : public juce::Component
{
public:
    QSGenericGraph();

    /** Replaces the plotted function and repaints. */
    void setCurveFunction (std::function<float (float)> function);

    void paint (juce::Graphics& g) override;

    /** Both counts must be at least 4: the grid steps by a quarter of each. */
    bool drawAsLine = true;
    float xMin = 0.0f, xMax = 1.0f;
    float yMin = 0.0f, yMax = 1.0f;
    int numPoints = 128;
    int numYPoints = 128;
    juce::String xLabel;
    juce::String yLabel;
    juce::String title;

    static constexpr int inset = 10;

private:
    std::function<float (float)> curveFunction;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (QSGenericGraph)
};
