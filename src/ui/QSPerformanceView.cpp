/*
 * Turns a `ui` node into one tab component and answers how large that tab should be drawn. rebuild
 * reads the size, replaces the tab and lays it out; clear drops it again. The scale questions use
 * the size from the last rebuild against the parent's present size. The two display switches live
 * in the view, so they outlast each tab.
 */
#include "ui/QSPerformanceView.h"

#include "core/QSIdentifiers.h"
#include "core/QSLogger.h"
#include "processor/QSAudioProcessor.h"
#include "ui/QSMainViewScreen.h"

QSPerformanceView::QSPerformanceView (QSAudioProcessor& owner, QSMainViewScreen& screen) :
    juce::Viewport (juce::String()), processor (owner), mainScreen (screen)
{
    uiTree = processor.parameters.state.getChildWithName (QSIdentifiers::ui);
    rebuild();
}

QSPerformanceView::~QSPerformanceView()
{
    // The tab holds pointers to this view and to showBoundingBoxes, which is declared after tabs
    // and so destroyed before it; dropping the tab here keeps both alive until it is gone.
    tabs.clear();
    uiTree = {};
}

void QSPerformanceView::rebuild()
{
    uiTree = processor.parameters.state.getChildWithName (QSIdentifiers::ui);

    // Detaches every child, including those the viewport base created for itself, and counts down
    // because each removal shifts the later indices.
    for (int i = getNumChildComponents(); --i >= 0;)
        removeChildComponent (i);

    tabs.clear();

    if (!uiTree.isValid() || uiTree.getNumChildren() == 0)
    {
        // An empty section counts as built, only without a tab, and leaves the previous ui size in
        // place.
        built = true;
        return;
    }

    // A missing width falls back to the view's own, and if that is 0 too, as before the first
    // layout, to the default. The height works alike.
    uiWidth = (int) uiTree.getProperty (QSIdentifiers::width, getWidth());
    if (uiWidth == 0)
        uiWidth = defaultUiWidth;

    uiHeight = (int) uiTree.getProperty (QSIdentifiers::height, getHeight());
    if (uiHeight == 0)
        uiHeight = defaultUiHeight;

    // Only the first `tab` is shown; without one the tab is made empty.
    auto* tab = tabs.add (new QSPerformanceViewTab (uiTree.getChildWithName (QSIdentifiers::tab), &mainScreen, this, &processor,
                                                    &showBoundingBoxes));
    tab->setVisible (true);
    addChildComponent (tab);
    tab->setReadableColours (readableColours);

    // The parent lays itself out again now that the ui size may differ. The call after it is still
    // needed, because an unchanged view size would give the new tab no bounds.
    if (auto* parent = getParentComponent())
        parent->resized();

    resized();
    built = true;
}

void QSPerformanceView::clear()
{
    built = false;
    uiTree = {};

    for (int i = getNumChildComponents(); --i >= 0;)
        removeChildComponent (i);

    tabs.clear();
}

bool QSPerformanceView::shouldUseNativeSize() const
{
    if (mainScreen.getForceBarebonesLayout())
        return true;

    const int parentWidth = getParentWidth();
    const int parentHeight = getParentHeight();

    // A parent without width has not been laid out yet, so it is not taken for one that is too
    // small.
    if (parentWidth < 1)
        return false;

    return parentWidth < uiWidth || parentHeight < uiHeight;
}

float QSPerformanceView::getUiScale() const
{
    // A view that never read a ui size has nothing to scale; 1 keeps the painting sane.
    if (shouldUseNativeSize() || uiWidth <= 0 || uiHeight <= 0)
        return 1.0f;

    const float horizontal = juce::jmax (1.0f, (float) getParentWidth() / (float) uiWidth);
    const float vertical = juce::jmax (1.0f, (float) getParentHeight() / (float) uiHeight);
    // The smaller ratio wins so that both sides fit: a ui of 812 x 375 in a parent of 1624 x 600
    // gives 2.0 and 1.6, hence 1.6.
    return juce::jmin (horizontal, vertical);
}

void QSPerformanceView::resized()
{
    if (getWidth() == 0 && getHeight() == 0)
        return;

    for (auto* tab : tabs)
        tab->setBounds (getLocalBounds());
}

void QSPerformanceView::setReadableColours (bool shouldUseThem)
{
    readableColours = shouldUseThem;

    for (auto* tab : tabs)
        tab->setReadableColours (shouldUseThem);
}

void QSPerformanceView::setShowBoundingBoxes (bool shouldShow)
{
    if (showBoundingBoxes == shouldShow)
        return;

    // The tab was given this flag's address, so it needs only a repaint to follow.
    showBoundingBoxes = shouldShow;
    repaint();

    for (auto* tab : tabs)
        tab->repaint();
}

void QSPerformanceView::valueTreePropertyChanged (juce::ValueTree&, const juce::Identifier&)
{
    QSLogger::getInstance()->logDebug ("UI tree changed!");
}

void QSPerformanceView::valueTreeChildAdded (juce::ValueTree&, juce::ValueTree&)
{
    QSLogger::getInstance()->logDebug ("UI tree changed!");
}

void QSPerformanceView::valueTreeChildRemoved (juce::ValueTree&, juce::ValueTree&, int)
{
    QSLogger::getInstance()->logDebug ("UI tree changed!");
}

void QSPerformanceView::valueTreeChildOrderChanged (juce::ValueTree&, int, int)
{
    QSLogger::getInstance()->logDebug ("UI tree changed!");
}

void QSPerformanceView::valueTreeParentChanged (juce::ValueTree&)
{
    QSLogger::getInstance()->logDebug ("UI tree changed!");
}
