#include "sampleeditor/QSSampleEditorSampleMapperRegion.h"

QSSampleEditorSampleMapperRegion::QSSampleEditorSampleMapperRegion (juce::ComponentBoundsConstrainer* stageConstrainer) :
    border (this, stageConstrainer), constrainer (stageConstrainer)
{
    border.addListener (this);
    addAndMakeVisible (border);
}

QSSampleEditorSampleMapperRegion::~QSSampleEditorSampleMapperRegion()
{
    border.removeListener (this);
}

void QSSampleEditorSampleMapperRegion::resized()
{
    border.setBounds (getLocalBounds());
}

void QSSampleEditorSampleMapperRegion::paint (juce::Graphics& g)
{
    const int w = getWidth();
    const int h = getHeight();

    g.fillAll (juce::Colour (fillColour).withAlpha (selected ? selectedAlpha : unselectedAlpha));
    g.setColour (juce::Colour (outlineColour));
    g.drawRect (getLocalBounds().toFloat(), 1.0f);

    g.setColour (juce::Colours::white);
    const juce::Font font (12.0f);
    g.setFont (font);

    if ((int) std::ceil (font.getStringWidthFloat (name)) < w)
    {
        g.drawFittedText (name, 3, 3, juce::jmax (0, w - 6), juce::jmax (0, h - 6), juce::Justification::topLeft, 1);
    }
    else if (w > 12)
    {
        // Too narrow for the name on one line: it stacks, a few letters a line.
        juce::GlyphArrangement glyphs;
        glyphs.addJustifiedText (font, name, 5.0f, 12.0f, 6.0f, juce::Justification::centred, 0.0f);
        glyphs.draw (g);
    }
}

void QSSampleEditorSampleMapperRegion::mouseDown (const juce::MouseEvent& event)
{
    listeners.call ([this] (Listener& l) { l.regionMouseDown (this); });
    dragger.startDraggingComponent (this, event);
}

void QSSampleEditorSampleMapperRegion::mouseDrag (const juce::MouseEvent& event)
{
    dragger.dragComponent (this, event, constrainer);
}

void QSSampleEditorSampleMapperRegion::borderMouseDown (QSSampleRegionResizableBorderComponent*)
{
    listeners.call ([this] (Listener& l) { l.regionMouseDown (this); });
}

void QSSampleEditorSampleMapperRegion::mouseUp (const juce::MouseEvent&)
{
    listeners.call ([this] (Listener& l) { l.regionMouseUp (this); });
}

void QSSampleEditorSampleMapperRegion::borderMouseUp (QSSampleRegionResizableBorderComponent*)
{
    listeners.call ([this] (Listener& l) { l.regionMouseUp (this); });
}
