/*
 * Builds the elements of one performance view tab from the children of its node and places them in
 * a scrollable content component. buildElements picks an add method by node type; each creates an
 * element, gives it its initial state and passes it to addElement, and a final resized sets the
 * bounds. After that the tab itself reacts only to coordinate changes, by laying everything out
 * again. A knob's slider carries its node's _uid as its name, which is how a right click finds the
 * node for MIDI learn.
 */
#include "ui/performance/QSPerformanceViewTab.h"

#include "core/QSIdentifiers.h"
#include "core/QSParsing.h"
#include "processor/QSAudioProcessor.h"
#include "ui/QSMainViewScreen.h"
#include "ui/QSPerformanceView.h"
#include "ui/performance/QSButtonUIElement.h"
#include "ui/performance/QSImageUIElement.h"
#include "ui/performance/QSLabelUIElement.h"
#include "ui/performance/QSLineUIElement.h"
#include "ui/performance/QSMultiFrameImageUIElement.h"
#include "ui/performance/QSOptionsMenu.h"
#include "ui/performance/QSRectangleUIElement.h"
#include "ui/performance/QSXYPadUIElement.h"

#include <cmath>

namespace
{
/** An attribute read as a juce::var converts: numbers cut towards zero, texts by their leading integer. */
int readInt (const juce::ValueTree& node, const juce::Identifier& name, int otherwise)
{
    return (int) node.getProperty (name, otherwise);
}

bool readBool (const juce::ValueTree& node, const juce::Identifier& name, bool otherwise)
{
    return (bool) node.getProperty (name, otherwise);
}

double readDouble (const juce::ValueTree& node, const juce::Identifier& name, double otherwise)
{
    return (double) node.getProperty (name, otherwise);
}

juce::String readText (const juce::ValueTree& node, const juce::Identifier& name)
{
    return node[name].toString();
}

/** The leading number of each comma-separated piece, 0 for a piece without one. */
juce::Array<float> parseStopPoints (const juce::String& text)
{
    // Order and duplicates are kept, and an empty piece counts: "0,,5" gives 0, 0 and 5.
    juce::Array<float> points;

    for (const auto& piece : juce::StringArray::fromTokens (text, ",", {}))
        points.add (piece.getFloatValue());

    return points;
}

// The properties whose change makes the tab lay out its elements again: the position and size of
// an ordinary element and the ends of a line.
bool isCoordinate (const juce::Identifier& property)
{
    using namespace QSIdentifiers;
    // y1 is qualified because the C maths header can declare a global function of that name, which
    // would make the plain name ambiguous.
    return property == x || property == y || property == width || property == height || property == x1
           || property == QSIdentifiers::y1 || property == x2 || property == y2;
}
} // namespace

QSPerformanceViewTab::QSPerformanceViewTab (const juce::ValueTree& node, QSMainViewScreen* screen, QSPerformanceView* view,
                                            QSAudioProcessor* owner, const bool* flag) :
    juce::Viewport (juce::String()),
    mainScreen (screen),
    performanceView (view),
    processor (owner),
    tabNode (node),
    boundingBoxFlag (flag)
{
    // The content is a member of the tab, so the viewport is told not to delete it.
    setViewedComponent (&content, false);
    // Dragging scrolls only for input that cannot hover, such as touch; a mouse drag is left to
    // the knobs and pads.
    setScrollOnDragMode (juce::Viewport::ScrollOnDragMode::nonHover);
    // Listening starts before the build, so the _uid and value written by addControl are reported
    // here too; neither is a coordinate, so they cause no layout.
    tabNode.addListener (this);
    buildElements();
}

QSPerformanceViewTab::~QSPerformanceViewTab()
{
    tabNode.removeListener (this);

    // The sliders let go of the tab first, while the knobs are still there to be asked for them.
    for (auto* knob : knobs)
        knob->getSlider().removeListener (this);

    knobs.clear();
    elements.clear();
    tabNode = {};
    // The viewport drops its pointer to the content before that member is destroyed.
    setViewedComponent (nullptr, false);
}

//==============================================================================
void QSPerformanceViewTab::buildElements()
{
    using namespace QSIdentifiers;

    knobs.clear();

    // The children's order is also the stacking order: each element is added on top of the ones
    // before it, so a background picture has to come first in the node. Children of other types
    // are passed over.
    for (auto child : tabNode)
    {
        if (child.hasType (button))
            addButton (child);
        else if (child.hasType (labeled_knob) || child.hasType (labeledKnob) || child.hasType (control))
            addControl (child);
        else if (child.hasType (image))
            addImage (child);
        else if (child.hasType (rectangle))
            addRectangle (child);
        else if (child.hasType (line))
            addLine (child);
        else if (child.hasType (label))
            addLabel (child);
        else if (child.hasType (menu))
            addMenu (child);
        else if (child.hasType (multiFrameImage))
            addMultiFrameImage (child);
        else if (child.hasType (xyPad))
            addXYPad (child);
    }

    // The add methods leave the bounds unset; this one pass places all elements at the current
    // scale.
    resized();
}

void QSPerformanceViewTab::addElement (QSUIElement* element, const juce::ValueTree& node)
{
    elements.add (element);
    // Visibility is set before the element is added, and addChildComponent, unlike
    // addAndMakeVisible, leaves a hidden element hidden.
    element->setVisible (readBool (node, QSIdentifiers::visible, true));
    content.addChildComponent (element);
}

// The tree is taken by value but still refers to the same node, so the properties written here end
// up in the preset's tree.
void QSPerformanceViewTab::addControl (juce::ValueTree n)
{
    using namespace QSIdentifiers;

    // The identifier finds the node again for MIDI learn; neither it nor the first value is an
    // edit the user could undo.
    if (readText (n, _uid).isEmpty())
        n.setProperty (_uid, generateRandomIdentifier(), nullptr);

    // The caption falls back from label to parameterName. A label that is present but empty still
    // wins and gives no caption.
    auto caption = n.getProperty (label, n.getProperty (parameterName, juce::String())).toString();
    const auto typeText = n.getProperty (valueType, n.getProperty (type, "float")).toString();
    // From here on type names this local value, not the identifier; the node's type property has
    // to be read before it, as the line above does.
    auto type = QSLabeledKnob::valueTypeFromText (typeText);
    const auto minimum = readDouble (n, minValue, 0.0);
    auto maximum = readDouble (n, maxValue, 1.0);

    double initial = minimum;

    // A node without a value receives its minimum, so after this the node and the knob start from
    // the same number.
    if (n.hasProperty (value))
        initial = readDouble (n, value, minimum);
    else
        n.setProperty (value, minimum, nullptr);

    QSLabeledKnob::Ptr knob = new QSLabeledKnob (boundingBoxFlag);
    knob->setEnabledState (readBool (n, enabled, true));
    knob->setVisible (readBool (n, visible, true));
    knob->setLabelText (caption);
    knob->setTooltip (readText (n, tooltip));

    const int mode = n.hasProperty (snapMode) ? QSLabeledKnob::snapModeFromText (n.getProperty (snapMode, "no_snap").toString())
                                              : QSSlider::snapNone;
    juce::Array<float> stops;

    if (n.hasProperty (snapStopPoints))
    {
        stops = parseStopPoints (readText (n, snapStopPoints));
        knob->setStopPoints (stops);
    }

    // The states come from the node's children in order, and their count replaces maxValue: three
    // states give a maximum of 2, for positions 0, 1 and 2.
    if (type == QSLabeledKnob::typeMultiState)
    {
        juce::StringArray names;

        for (const auto& child : n)
            if (child.hasType (state))
                names.add (readText (child, name));

        knob->setStateNames (names);
        maximum = (double) (names.size() - 1);
    }

    const auto shiftFlag = readBool (n, defeatSnapWithShift, true);
    // The range goes in before the value, because a slider limits a value to the range it has at
    // that moment. A stored 50 would be cut to 1 if the knob still ran from 0 to 1.
    knob->configureValueType (type, minimum, maximum, mode, stops, shiftFlag);
    knob->setPopupParent (this);
    knob->setValue (initial);

    if (n.hasProperty (defaultValue))
        knob->setDefaultValue (readDouble (n, defaultValue, 0.0));

    // sliderRightClicked looks the node up by this name, so the slider must not be renamed later.
    knob->getSlider().setName (readText (n, _uid));
    knob->setValueTree (n);
    knob->setScale (1.0f);
    knob->setVisible (readBool (n, visible, true));

    // A control hides its label unless the node says otherwise; both knob spellings show it.
    knob->setShowLabel (readBool (n, showLabel, !n.hasType (control)));
    applyKnobColours (*knob, n);

    // Read as text so that a missing size can be told from a size of 0; without one the knob keeps
    // its own.
    if (const auto size = readText (n, textSize); size.isNotEmpty())
        knob->setTextSize (size.getFloatValue());

    // Resolving the picture needs the processor's file manager, so a tab made without a processor
    // skips the skin.
    if (const auto skin = readText (n, customSkinImage); skin.isNotEmpty() && processor != nullptr)
    {
        // "\" read as "/", the preset folder before the sample folder, regular files only.
        const auto path = processor->fileManager.resolveAssetPath (skin);

        if (path.isNotEmpty())
            knob->loadCustomSkinImage (juce::File (path));
    }

    // Each of these settings is passed on only if the node has it, so that a missing one leaves
    // the knob's own default in place.
    if (n.hasProperty (customSkinNumFrames))
        knob->setCustomSkinNumFrames (readInt (n, customSkinNumFrames, 0));

    if (n.hasProperty (customSkinImageOrientation))
        knob->setCustomSkinOrientation (n.getProperty (customSkinImageOrientation, "vertical").toString());

    if (n.hasProperty (mouseDragSensitivity))
        knob->setMouseDragSensitivity (readInt (n, mouseDragSensitivity, 0));

    knob->setStyle (QSLabeledKnob::styleFromText (n.getProperty (style, "rotary_vertical_drag").toString()));

    // The knob goes into both lists: knobs for the listener clean-up in the destructor, elements
    // for layout and colours.
    knobs.add (knob.get());
    addElement (knob.get(), n);
    // Added last, so setting the initial value above does not call back into the tab.
    knob->getSlider().addListener (this);
}

void QSPerformanceViewTab::addImage (const juce::ValueTree& node)
{
    auto* element = new QSImageUIElement (processor != nullptr ? &processor->fileManager : nullptr, boundingBoxFlag);
    element->setValueTree (node);

    // A missing opacity reads as 1, and the setter is called only if the element does not already
    // have the wanted value.
    if (const auto opacity = (float) readDouble (node, QSIdentifiers::opacity, 1.0); opacity != element->getOpacity())
        element->setOpacity (opacity);

    addElement (element, node);
}

void QSPerformanceViewTab::addRectangle (const juce::ValueTree& node)
{
    auto* element = new QSRectangleUIElement (boundingBoxFlag);
    element->setValueTree (node);
    addElement (element, node);
}

void QSPerformanceViewTab::addLine (const juce::ValueTree& node)
{
    auto* element = new QSLineUIElement (boundingBoxFlag);
    element->setValueTree (node);
    addElement (element, node);
}

void QSPerformanceViewTab::addLabel (const juce::ValueTree& node)
{
    using namespace QSIdentifiers;

    auto* element = new QSLabelUIElement (boundingBoxFlag);
    element->setValueTree (node);

    auto& caption = element->getLabel();
    caption.setText (readText (node, text), juce::dontSendNotification);
    caption.setTooltip (readText (node, tooltip));

    // Matched as written: "Vertical" leaves the orientation as it was made.
    const auto turn = node.getProperty (orientation, "horizontal").toString();
    const int code = turn == "vertical" || turn == "vertical_up" ? QSLabel::readsUpwards
                     : turn == "vertical_down"                   ? QSLabel::readsDownwards
                     : turn == "horizontal"                      ? QSLabel::horizontal
                                                                 : -1;

    if (code >= 0)
    {
        caption.orientation = code;
        caption.repaint();
    }

    applyLabelColour (*element, node);

    if (const auto size = readText (node, textSize); size.isNotEmpty())
        element->setTextSize (size.getFloatValue());

    // Missing alignments are passed on as empty texts here, whereas addMenu fills in "center" and
    // "left".
    const auto justification = parseJustification (readText (node, vAlign), readText (node, hAlign));

    // Setting an equal justification is skipped, which saves a needless repaint.
    if (justification != caption.getJustificationType())
    {
        caption.setJustificationType (justification);
        caption.repaint();
    }

    addElement (element, node);
}

void QSPerformanceViewTab::addButton (const juce::ValueTree& node)
{
    // A button gets its node through the constructor, together with the undo manager and file
    // manager, so no setValueTree call follows. Without a processor both managers are null.
    auto* element = new QSButtonUIElement (processor != nullptr ? &processor->undoManager : nullptr,
                                           processor != nullptr ? &processor->fileManager : nullptr, node, boundingBoxFlag);
    element->setEnabled (readBool (node, QSIdentifiers::enabled, true));
    addElement (element, node);
}

void QSPerformanceViewTab::addMenu (const juce::ValueTree& node)
{
    using namespace QSIdentifiers;

    auto* element = new QSOptionsMenu (processor != nullptr ? &processor->undoManager : nullptr, boundingBoxFlag);
    // setValueTree only starts the following of later changes, so the entries, selection and looks
    // are all filled in below.
    element->setValueTree (node);
    auto& box = element->getComboBox();

    // Every option takes the next id; one without a name shows no entry but uses its id up.
    int id = 0;

    for (const auto& child : node)
    {
        if (!child.hasType (option))
            continue;

        // The stored value counts options by position, so ids must not close up over a nameless
        // one: "A", a nameless option and "C" give entries with the ids 1 and 3.
        ++id;

        if (const auto optionName = readText (child, name); optionName.isNotEmpty())
            box.addItem (optionName, id);
    }

    // The entries have to be in the box by now, as selecting an id shows the text of the matching
    // entry. Ids start at 1, and 0 means that nothing is chosen.
    if (const auto chosen = readInt (node, value, 0); chosen > 0)
    {
        box.setSelectedId (chosen, juce::sendNotificationAsync);
        // Without this the remembered value would stay 0, and the menu's next async update, even
        // one for a colour, would clear the selection.
        element->setCachedValue (chosen);
    }

    box.setTooltip (readText (node, tooltip));
    element->setEnabled (readBool (node, enabled, true));

    // Menu colours go through the menu's own parser, which adds no alpha; parseColour, used for
    // knobs and labels, is a different function.
    if (const auto colour = readText (node, textColor); colour.isNotEmpty())
        element->setTextColour (QSOptionsMenu::parseHexColour (colour));

    if (const auto colour = readText (node, backgroundColor); colour.isNotEmpty())
        element->setBackgroundColour (QSOptionsMenu::parseHexColour (colour));

    if (const auto colour = readText (node, highlightedTextColor); colour.isNotEmpty())
        element->setHighlightedTextColour (QSOptionsMenu::parseHexColour (colour));

    if (const auto colour = readText (node, highlightedBackgroundColor); colour.isNotEmpty())
        element->setHighlightedBackgroundColour (QSOptionsMenu::parseHexColour (colour));

    // With only one alignment given, the other takes its default; with neither, the menu keeps the
    // justification it was made with.
    if (node.hasProperty (vAlign) || node.hasProperty (hAlign))
        element->setJustification (
            parseJustification (node.getProperty (vAlign, "center").toString(), node.getProperty (hAlign, "left").toString()));

    addElement (element, node);
}

void QSPerformanceViewTab::addMultiFrameImage (const juce::ValueTree& node)
{
    auto* element = new QSMultiFrameImageUIElement (processor != nullptr ? &processor->fileManager : nullptr, boundingBoxFlag);
    // This also loads the picture and starts the animation timer, so the element may be running
    // before it is added to the content.
    element->setValueTree (node);
    addElement (element, node);
}

void QSPerformanceViewTab::addXYPad (const juce::ValueTree& node)
{
    auto* element = new QSXYPadUIElement (boundingBoxFlag);
    element->setValueTree (node);
    addElement (element, node);
}

//==============================================================================
void QSPerformanceViewTab::setReadableColours (bool shouldUseThem)
{
    // The flag is kept because both apply methods consult it, including for elements added later.
    // Only components are recoloured and the nodes are not written, so switching back can read the
    // preset's colours again.
    readableColours = shouldUseThem;

    for (auto* element : elements)
    {
        // The list mixes element types, so each one is asked what it is; anything but knobs and
        // labels keeps its colours.
        if (auto* knob = dynamic_cast<QSLabeledKnob*> (element))
            applyKnobColours (*knob, knob->getValueTree());
        else if (auto* caption = dynamic_cast<QSLabelUIElement*> (element))
            applyLabelColour (*caption, caption->getValueTree());
    }
}

void QSPerformanceViewTab::applyKnobColours (QSLabeledKnob& knob, const juce::ValueTree& n) const
{
    using namespace QSIdentifiers;

    // The preset's colours are chosen for its own background image; over the editor's dark
    // backdrop they are often unreadable (an import's black captions), so the look and feel's
    // colours stand in for them there.
    if (readableColours)
    {
        // The value in the text colour over the look and feel's grey arc: both stand out from
        // the backdrop, and from each other.
        const auto& lf = knob.getLookAndFeel();
        knob.setTextColour (lf.findColour (juce::Label::textColourId));
        knob.setTrackForegroundColour (lf.findColour (juce::Label::textColourId));
        knob.setTrackBackgroundColour (lf.findColour (juce::Slider::rotarySliderFillColourId));
        return;
    }

    // Each colour falls back to its own default, so a node may set just one of the three.
    knob.setTextColour (readText (n, textColor).isNotEmpty() ? parseColour (readText (n, textColor))
                                                             : juce::Colour (QSLabeledKnob::defaultTextColour));

    const auto foreground = readText (n, trackForegroundColor);
    knob.setTrackForegroundColour (foreground.isNotEmpty() ? parseColour (foreground)
                                                           : juce::Colour (QSLabeledKnob::defaultTrackForegroundColour));
    const auto background = readText (n, trackBackgroundColor);
    knob.setTrackBackgroundColour (background.isNotEmpty() ? parseColour (background)
                                                           : juce::Colour (QSLabeledKnob::defaultTrackBackgroundColour));
}

void QSPerformanceViewTab::applyLabelColour (QSLabelUIElement& element, const juce::ValueTree& node) const
{
    auto& caption = element.getLabel();

    // The same choice as for knobs: the look and feel's text colour if readable colours are
    // wanted, else the node's, else the default.
    if (readableColours)
        caption.setColour (juce::Label::textColourId, element.getLookAndFeel().findColour (juce::Label::textColourId));
    else if (const auto colour = readText (node, QSIdentifiers::textColor); colour.isNotEmpty())
        caption.setColour (juce::Label::textColourId, parseColour (colour));
    else
        caption.setColour (juce::Label::textColourId, juce::Colour (QSLabelUIElement::defaultTextColour));
}

//==============================================================================
juce::Rectangle<int> QSPerformanceViewTab::elementBounds (const juce::ValueTree& node, float s)
{
    using namespace QSIdentifiers;

    if (node.hasType (line))
    {
        const auto thickness = (float) readDouble (node, lineThickness, 1.0);
        // Half the thickness, rounded up, is added on every side so the stroke is not cut off. A
        // line from (10, 20) to (50, 20) of thickness 3 has a half of 2 and gives x 8, y 18, width
        // 44 and height 4 at scale 1. A level line therefore still gets a height.
        const auto half = (int) std::ceil (thickness * 0.5f);
        const int lineX1 = readInt (node, x1, 0), lineY1 = readInt (node, QSIdentifiers::y1, 0);
        const int lineX2 = readInt (node, x2, 0), lineY2 = readInt (node, y2, 0);

        // The ends may come in either order: the smaller coordinate gives the corner and the
        // absolute difference gives the size.
        return { (int) ((float) (juce::jmin (lineX1, lineX2) - half) * s),
                 (int) ((float) (juce::jmin (lineY1, lineY2) - half) * s),
                 (int) ((float) (std::abs (lineX2 - lineX1) + 2 * half) * s),
                 (int) ((float) (std::abs (lineY2 - lineY1) + 2 * half) * s) };
    }

    const int left = readInt (node, x, 0), top = readInt (node, y, 0);
    const int w = readInt (node, width, defaultElementWidth), h = readInt (node, height, defaultElementHeight);

    // Vertical positions scale from a point 50 above the content's top edge: y 10 at scale 2
    // becomes 60 * 2 - 50 = 70, and at scale 1 the two 50s cancel out. Each result is cut towards
    // zero.
    return { (int) ((float) left * s), (int) ((float) (top + 50) * s - 50.0f), (int) ((float) w * s), (int) ((float) h * s) };
}

void QSPerformanceViewTab::resized()
{
    // Without a performance view the tab lays out at scale 1 and never at native size.
    const auto native = performanceView != nullptr && performanceView->shouldUseNativeSize();
    const float s = performanceView != nullptr ? performanceView->getUiScale() : 1.0f;

    if (native && processor != nullptr)
    {
        // The content keeps its scroll position: re-placing the elements must not scroll back.
        const auto ui = processor->parameters.state.getChildWithName (QSIdentifiers::ui);
        // At native size the content takes the size stored in the ui node, whatever the tab's own
        // size, and the viewport scrolls over it.
        content.setBounds (content.getX(), content.getY(), readInt (ui, QSIdentifiers::width, QSPerformanceView::defaultUiWidth),
                           readInt (ui, QSIdentifiers::height, QSPerformanceView::defaultUiHeight) - nativeHeightReduction);
    }
    else
    {
        content.setBounds (getBounds());
    }

    for (auto* element : elements)
    {
        // The scale first: an element lays its parts out at it when its new bounds arrive.
        element->setScale (s);
        element->setBounds (elementBounds (element->getValueTree(), s));
    }

    // Comes last so that the viewport works out its visible area and scroll bars from the
    // content's new size.
    juce::Viewport::resized();
}

void QSPerformanceViewTab::scrollBarMoved (juce::ScrollBar* bar, double newRangeStart)
{
    // The base call moves the view, so it has to run before the position is read and passed to the
    // main screen.
    juce::Viewport::scrollBarMoved (bar, newRangeStart);

    if (mainScreen != nullptr)
        mainScreen->setPerformanceViewScrollPosition (getViewPosition());
}

void QSPerformanceViewTab::sliderRightClicked (QSSlider* slider, const juce::MouseEvent&)
{
    const auto uid = slider->getName();

    // An empty name would match the first child that has no _uid, such as an image, so it is
    // turned away here.
    if (uid.isEmpty() || mainScreen == nullptr)
        return;

    juce::ValueTree target;

    for (const auto& child : tabNode)
        if (child[QSIdentifiers::_uid].toString() == uid)
        {
            target = child;
            break;
        }

    // If no child has the name, the menu is still asked for, with an invalid tree as its target.
    mainScreen->showMidiLearnMenu (0, target);
}

void QSPerformanceViewTab::valueTreePropertyChanged (juce::ValueTree&, const juce::Identifier& property)
{
    // The changed node is not looked at: one coordinate anywhere under the tab lays out all
    // elements, so setting x and then y does it twice.
    if (isCoordinate (property))
        resized();
}
