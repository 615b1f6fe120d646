#pragma once

#include "ui/performance/QSPerformanceViewTab.h"

#include <juce_gui_basics/juce_gui_basics.h>

class QSAudioProcessor;
class QSMainViewScreen;

/*
    The main screen's area for the preset's own interface, built from the first `tab` of its `ui`
    section. The view decides which tab is shown, the scale at which it is laid out (scaled up
    evenly until it meets the main screen's width or height, never down) and whether the native
    size is used instead (forced bare-bones layout, or a main screen smaller than the `ui` size,
    where the tab scrolls). The viewport base is only a container: no viewed component, no scroll
    bars of its own. It does not follow the `ui` tree; the elements follow their own nodes.
    Message thread only.
*/
class QSPerformanceView : public juce::Viewport, private juce::ValueTree::Listener
{
public:
    static constexpr int defaultUiWidth = 812;
    static constexpr int defaultUiHeight = 375;

    QSPerformanceView (QSAudioProcessor& processor, QSMainViewScreen& mainScreen);
    ~QSPerformanceView() override;

    /** Replaces the tab from the processor's current `ui` node. */
    void rebuild();
    /** Drops the tab; the view counts as not built until the next rebuild. */
    void clear();

    float getUiScale() const;
    bool shouldUseNativeSize() const;

    bool isBuilt() const noexcept { return built; }
    int getUiWidth() const noexcept { return uiWidth; }
    int getUiHeight() const noexcept { return uiHeight; }
    int getNumTabs() const noexcept { return tabs.size(); }
    /** The tab shown, or nullptr before a rebuild that found children in `ui`. */
    QSPerformanceViewTab* getTab() const noexcept { return tabs.getFirst(); }

    /** Whether the tab's knobs and labels take the look and feel's colours rather than the
        preset's (see QSPerformanceViewTab::setReadableColours); kept across rebuilds. */
    void setReadableColours (bool shouldUseThem);
    bool usesReadableColours() const noexcept { return readableColours; }

    void setShowBoundingBoxes (bool shouldShow);
    bool getShowBoundingBoxes() const noexcept { return showBoundingBoxes; }

    void paint (juce::Graphics&) override { }
    void resized() override;

private:
    void valueTreePropertyChanged (juce::ValueTree&, const juce::Identifier&) override;
    void valueTreeChildAdded (juce::ValueTree&, juce::ValueTree&) override;
    void valueTreeChildRemoved (juce::ValueTree&, juce::ValueTree&, int) override;
    void valueTreeChildOrderChanged (juce::ValueTree&, int, int) override;
    void valueTreeParentChanged (juce::ValueTree&) override;
    void valueTreeRedirected (juce::ValueTree&) override { }

    int uiWidth = 0;
    int uiHeight = 0;
    QSAudioProcessor& processor;
    QSMainViewScreen& mainScreen;
    juce::ValueTree uiTree;
    juce::OwnedArray<QSPerformanceViewTab> tabs;
    bool built = false;
    bool showBoundingBoxes = false;
    bool readableColours = false;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (QSPerformanceView)
};
