/*
 * Keeps five number fields in step with the held sample nodes, in both directions. Inwards,
 * setSamples stores the nodes and refreshAllFields reads the first one; later attribute changes
 * reach refreshField one at a time. Outwards, a slider change is matched to its field by
 * findField, and writeToSamples sets the attribute on the nodes and reads it back. Values are put
 * into the fields with dontSendNotification, so that showing a value is not taken for an edit. The
 * ranges carry state between refreshes, because refreshing one end of a pair can narrow the range
 * of the other.
 */
#include "sampleeditor/QSSampleEditorRegionEditBar.h"

#include "core/QSIdentifiers.h"
#include "core/QSParsing.h"
#include "sampleeditor/QSNoteText.h"

namespace
{
juce::NormalisableRange<double> wholeRange (double from, double to)
{
    // Steps of 1 with a skew of 1, so the scale is linear.
    return { from, to, 1.0, 1.0 };
}
} // namespace

QSSampleEditorRegionEditBar::QSSampleEditorRegionEditBar (juce::UndoManager* undo) : undoManager (undo)
{
    // The order counts: the captions below are matched by index, and resized() lays the fields out
    // from left to right in this order.
    fields = { { &rootNoteField, QSIdentifiers::rootNote, 0.0 },
               { &lowNoteField, QSIdentifiers::loNote, 0.0 },
               { &hiNoteField, QSIdentifiers::hiNote, 0.0 },
               { &lowVelField, QSIdentifiers::loVel, 1.0 },
               { &hiVelField, QSIdentifiers::hiVel, 1.0 } };
    const char* captions[] = { "Root Note", "Low Note", "Hi Note", "Low Vel", "Hi Vel" };

    for (size_t i = 0; i < fields.size(); ++i)
    {
        auto& input = *fields[i].input;
        input.setLabelText (captions[i]);
        input.setLabelFontHeight (captionFontHeight);
        input.setLayoutStyle (QSNumericInput::layoutHorizontal);
        input.setLabelColour (juce::Colours::white);
        input.setBackgroundColour (juce::Colour (fieldBackground));
        input.setNormalisableRange (wholeRange (fields[i].lowest, 127.0));
        input.addSliderListener (this);
        input.setShowsValue (false);

        // A lowest value of 0 marks the note fields, which show and accept note text. The velocity
        // fields start at 1 and get no conversion of their own, so a new field's lowest value also
        // decides how it is written.
        if (fields[i].lowest == 0.0)
        {
            input.setTextFromValueFunction ([] (double value) { return makeNoteText ((int) value); });
            input.setValueFromTextFunction ([] (const juce::String& text) { return (double) parseNoteNumber (text); });
        }

        addAndMakeVisible (input);
    }
}

QSSampleEditorRegionEditBar::~QSSampleEditorRegionEditBar()
{
    for (auto& field : fields)
        field.input->removeSliderListener (this);
}

void QSSampleEditorRegionEditBar::setSamples (const juce::Array<juce::ValueTree>& nodes)
{
    // Trees are equal when they refer to the same node, whatever their attributes hold, so changed
    // attributes do not get past this test. The same nodes in another order do, as another sample
    // may now be first.
    if (nodes == samples)
        return;

    clear();
    samples = nodes;

    // With an empty list the fields stay as clear() left them, with their values hidden.
    if (!samples.isEmpty())
        refreshAllFields();
}

void QSSampleEditorRegionEditBar::clear()
{
    samples.clear();
    rootNoteField.setValue (defaultRootNote, juce::dontSendNotification);
    lowNoteField.setValue (0.0, juce::dontSendNotification);
    hiNoteField.setValue (127.0, juce::dontSendNotification);
    lowVelField.setValue (0.0, juce::dontSendNotification);
    hiVelField.setValue (127.0, juce::dontSendNotification);

    for (auto& field : fields)
        field.input->setShowsValue (false);
}

void QSSampleEditorRegionEditBar::refreshAllFields()
{
    // The ranges may still be narrowed by the previous sample. If its high note was 40, the low
    // field ends at 40 and could not take a new low note of 60.
    lowNoteField.setNormalisableRange (wholeRange (0.0, 127.0));
    hiNoteField.setNormalisableRange (wholeRange (0.0, 127.0));
    lowVelField.setNormalisableRange (wholeRange (1.0, 127.0));
    hiVelField.setNormalisableRange (wholeRange (1.0, 127.0));

    // Each low end comes before its high end. With a low note of 36 and a high note of 60, the
    // high field first gets the range 36 to 127, then the value 60, and that in turn limits the
    // low field to 0 to 60.
    for (const auto* attribute : { &QSIdentifiers::loNote, &QSIdentifiers::hiNote, &QSIdentifiers::loVel, &QSIdentifiers::hiVel,
                                   &QSIdentifiers::rootNote })
        refreshField (*attribute);

    for (auto& field : fields)
        field.input->setShowsValue (true);
}

void QSSampleEditorRegionEditBar::refreshField (const juce::Identifier& attribute)
{
    // Reads the first sample only and gives the passed default if there is no sample or it lacks
    // the attribute. A fraction is dropped, so 60.7 reads as 60.
    const auto read = [this, &attribute] (double missing)
    {
        if (samples.isEmpty() || !samples.getReference (0).hasProperty (attribute))
            return missing;

        return (double) (int) samples.getReference (0)[attribute];
    };

    if (attribute == QSIdentifiers::loNote)
    {
        const auto shown = juce::jlimit (0.0, 127.0, read (0.0));
        lowNoteField.setValue (shown, juce::dontSendNotification);

        // At 127 the range would have no length, which NormalisableRange does not allow, so the
        // high field then keeps the range it has.
        if (shown < 127.0)
            hiNoteField.setNormalisableRange (wholeRange (shown, 127.0));
    }
    else if (attribute == QSIdentifiers::hiNote)
    {
        const auto shown = juce::jlimit (0.0, 127.0, read (127.0));
        hiNoteField.setValue (shown, juce::dontSendNotification);

        // The mirror case: a high note of 0 would leave the low field a range without length.
        if (shown > 0.0)
            lowNoteField.setNormalisableRange (wholeRange (0.0, shown));
    }
    else if (attribute == QSIdentifiers::loVel)
    {
        // A stored velocity of 0 is shown as 1; the limit affects the field only, and the node
        // keeps its value until an edit.
        const auto shown = juce::jlimit (1.0, 127.0, read (1.0));
        lowVelField.setValue (shown, juce::dontSendNotification);

        if (shown < 127.0)
            hiVelField.setNormalisableRange (wholeRange (shown, 127.0));
    }
    else if (attribute == QSIdentifiers::hiVel)
    {
        const auto shown = juce::jlimit (1.0, 127.0, read (127.0));
        hiVelField.setValue (shown, juce::dontSendNotification);

        // Velocities start at 1, so here 1 is the value that would leave no range.
        if (shown > 1.0)
            lowVelField.setNormalisableRange (wholeRange (1.0, shown));
    }
    else if (attribute == QSIdentifiers::rootNote)
    {
        rootNoteField.setValue (juce::jlimit (0.0, 127.0, read ((double) defaultRootNote)), juce::dontSendNotification);
    }
}

void QSSampleEditorRegionEditBar::writeToSamples (const juce::Identifier& attribute, int value)
{
    // Setting a value a node already has sends no change message, so the refresh after the loop
    // does not rely on one. If no sample is held, nothing is written and the refresh puts the
    // default back, 48 for the root note.
    for (auto& sample : samples)
        sample.setProperty (attribute, value, undoManager);

    refreshField (attribute);
}

const QSSampleEditorRegionEditBar::Field* QSSampleEditorRegionEditBar::findField (const juce::Slider* slider) const
{
    // The callback passes the inner slider, not the input around it, so the match is by the
    // slider's address.
    for (const auto& field : fields)
        if (&field.input->getSlider() == slider)
            return &field;

    return nullptr;
}

void QSSampleEditorRegionEditBar::sliderValueChanged (juce::Slider* slider)
{
    if (const auto* field = findField (slider))
        writeToSamples (field->attribute, (int) slider->getValue());
}

void QSSampleEditorRegionEditBar::valueTreePropertyChanged (juce::ValueTree&, const juce::Identifier& property)
{
    // The node is not looked at: a change in another sample merely shows the first one's value
    // again, and a property without a field falls through refreshField.
    refreshField (property);
}

void QSSampleEditorRegionEditBar::resized()
{
    juce::FlexBox row;
    row.flexDirection = juce::FlexBox::Direction::row;
    row.flexWrap = juce::FlexBox::Wrap::noWrap;
    row.alignContent = juce::FlexBox::AlignContent::stretch;
    row.alignItems = juce::FlexBox::AlignItems::stretch;
    row.justifyContent = juce::FlexBox::JustifyContent::flexStart;

    // A basis of 0 with equal growth gives equal widths, with a gap of 1 after every field but the
    // last. At a width of 604 the four gaps leave 600, so each field gets 120; none goes below
    // 100.
    for (size_t i = 0; i < fields.size(); ++i)
        row.items.add (juce::FlexItem (*fields[i].input)
                           .withFlex (1.0f, 1.0f, 0.0f)
                           .withMinWidth (100.0f)
                           .withMargin (juce::FlexItem::Margin (0.0f, i + 1 < fields.size() ? 1.0f : 0.0f, 0.0f, 0.0f)));

    juce::FlexBox column;
    column.flexDirection = juce::FlexBox::Direction::column;
    column.flexWrap = juce::FlexBox::Wrap::noWrap;
    column.alignContent = juce::FlexBox::AlignContent::stretch;
    column.alignItems = juce::FlexBox::AlignItems::stretch;
    column.justifyContent = juce::FlexBox::JustifyContent::flexStart;
    // The row is nested in a column only to bound its height, 30 to 49, and to keep it 1 below the
    // top edge. The item refers to the row and does not copy it, so the row must stay alive until
    // performLayout, which lays out both.
    column.items.add (juce::FlexItem (row)
                          .withFlex (0.5f, 1.0f, 0.0f)
                          .withMinHeight (30.0f)
                          .withMaxHeight (49.0f)
                          .withMargin (juce::FlexItem::Margin (1.0f, 0.0f, 0.0f, 0.0f)));
    column.performLayout (getLocalBounds());
}
