/*
 * Shows the attributes of the selected samples in fields and buttons around a waveform, and writes
 * a user's edit back to the nodes. setSamples reads the first node; refreshProperty caches its
 * frame points or passes an attribute straight to a control, and updateRanges works out the frame
 * fields from all cached points together. A control's callback writes through
 * setPropertyOnSamples, which then reads the attribute back. Field values are set for display
 * without notification, so that showing one does not start an edit. A cached -1 means that nothing
 * is set.
 */
#include "sampleeditor/QSSampleEditorSampleDetails.h"

#include "core/QSIdentifiers.h"
#include "core/QSParsing.h"
#include "engine/QSWaveCacheFile.h"
#include "sampleeditor/QSNoteText.h"
#include "sampleeditor/QSSampleEditorListSupport.h"

namespace id = QSIdentifiers;

namespace
{
// An upper bound below the lower one is raised to it, so a file length of 0, which asks for 0 to
// -1, gives 0 to 0 instead of an inverted range.
juce::NormalisableRange<double> steps (double from, double to, double interval = 1.0)
{
    return { from, juce::jmax (from, to), interval, 1.0 };
}

void setup (QSNumericInput& field, const juce::String& caption, bool whiteCaption)
{
    field.setLabelText (caption);
    field.setBackgroundColour (juce::Colour (QSSampleEditorSampleDetails::fieldBackground));

    if (whiteCaption)
        field.setLabelColour (juce::Colours::white);
}
} // namespace

QSSampleEditorSampleDetails::QSSampleEditorSampleDetails (juce::AudioFormatManager& formats, juce::UndoManager* undo) :
    waveform (formats), undoManager (undo)
{
    sampleButton.setCaption ("Sample");
    pitchTrackingButton.setCaption ("Pitch Tracking");
    loopModeButton.setCaption ("Loop Mode");

    setup (rootNoteField, "Root Note", true);
    setup (tuningField, "Tuning", true);
    setup (seqPositionField, "Seq Position", true);
    setup (sampleStartField, "Sample Start", false);
    setup (sampleEndField, "Sample End (Inclusive)", false);
    setup (lengthField, "Length", false);
    setup (volumeField, "Volume", false);
    setup (panField, "Pan", false);
    setup (loopStartField, "Loop Start", true);
    setup (loopEndField, "Loop End (Inclusive)", false);
    setup (loopLengthField, "Loop Length", false);
    setup (crossfadeField, "Crossfade", false);

    rootNoteField.setNormalisableRange (steps (0.0, 127.0));
    rootNoteField.setTextFromValueFunction ([] (double value) { return makeNoteText ((int) value); });
    rootNoteField.setValueFromTextFunction ([] (const juce::String& text) { return (double) parseNoteNumber (text); });
    tuningField.setNormalisableRange (steps (-36.0, 36.0, 0.01));
    tuningField.setTextValueSuffix (" st");
    seqPositionField.setNormalisableRange (steps (1.0, 99.0));
    volumeField.setNormalisableRange ({ -100.0, 12.0 });
    volumeField.setTextValueSuffix (" dB");
    volumeField.getSlider().setNumDecimalPlacesToDisplay (2);
    volumeField.setDoubleClickReturnValue (0.0);
    panField.setNormalisableRange (steps (-100.0, 100.0));
    panField.getSlider().setNumDecimalPlacesToDisplay (0);

    for (auto* button : { &sampleButton, &pitchTrackingButton, &loopModeButton })
    {
        button->setColour (juce::TextButton::buttonColourId, juce::Colour (fieldBackground));
        button->addListener (this);
        addAndMakeVisible (button);
    }

    // The pane listens to the inner sliders only, so that an edit is handled once.
    for (auto* field : { &rootNoteField, &tuningField, &seqPositionField, &sampleStartField, &sampleEndField, &lengthField,
                         &volumeField, &panField, &loopStartField, &loopEndField, &loopLengthField, &crossfadeField })
    {
        field->addSliderListener (this);
        field->setShowsValue (false);
        addAndMakeVisible (field);
    }

    waveform.setBackgroundColour (juce::Colour::fromHSV (0.0f, 0.0f, 0.1f, 230.0f / 255.0f));
    addAndMakeVisible (waveform);
}

QSSampleEditorSampleDetails::~QSSampleEditorSampleDetails()
{
    // The sound is reference counted and can live on elsewhere, so it must not keep a pointer to
    // this pane.
    listenToSound (nullptr);

    for (auto* field : { &rootNoteField, &tuningField, &seqPositionField, &sampleStartField, &sampleEndField, &lengthField,
                         &volumeField, &panField, &loopStartField, &loopEndField, &loopLengthField, &crossfadeField })
        field->removeSliderListener (this);
}

// The one place that swaps the sound, so that registration and pointer stay in step. The old sound
// is left before the assignment, which may release its last reference.
void QSSampleEditorSampleDetails::listenToSound (QSSamplerSound::Ptr newSound)
{
    if (sound != nullptr)
        sound->removeListener (this);

    sound = std::move (newSound);

    if (sound != nullptr)
        sound->addListener (this);
}

// ValueTree equality means the same node, not equal contents, and Array compares in order. The
// same samples in another order therefore count as new, as the first one decides what is shown.
void QSSampleEditorSampleDetails::setSamples (const juce::Array<juce::ValueTree>& nodes, QSSamplerSound::Ptr soundOfFirst)
{
    if (nodes == samples)
        return;

    // Resets the cached points to -1 first. refreshProperty leaves a point alone when the new
    // sample lacks the attribute, so the previous sample's start or loop would otherwise show
    // through.
    clear();
    // The sound has to be in place before refreshAll, because the path's refresh takes the file
    // from it.
    listenToSound (std::move (soundOfFirst));
    samples = nodes;

    if (!samples.isEmpty())
        refreshAll();
}

void QSSampleEditorSampleDetails::clear()
{
    samples.clear();
    fileLength = fileLoopStart = fileLoopEnd = -1;
    start = end = loopStart = loopEnd = loopEnabled = loopCrossfade = -1;
    listenToSound (nullptr);

    for (auto* button : { &sampleButton, &pitchTrackingButton, &loopModeButton })
        button->setValue ({});

    const std::pair<QSNumericInput*, double> values[] = {
        { &rootNoteField, 48.0 }, { &tuningField, 0.0 },  { &seqPositionField, 1.0 }, { &sampleStartField, 0.0 },
        { &sampleEndField, 0.0 }, { &lengthField, 0.0 },  { &volumeField, 0.0 },      { &panField, 0.0 },
        { &loopStartField, 0.0 }, { &loopEndField, 0.0 }, { &loopLengthField, 0.0 },  { &crossfadeField, 0.0 }
    };

    for (const auto& [field, value] : values)
    {
        field->setValue (value, juce::dontSendNotification);
        field->setShowsValue (false);
    }

    waveform.setSource (nullptr);
    waveform.setLooping (false);
}

// Every selected sample gets the same absolute value, not an offset from its own.
void QSSampleEditorSampleDetails::setPropertyOnSamples (const juce::Identifier& attribute, const juce::var& value)
{
    for (auto& sample : samples)
        sample.setProperty (attribute, value, undoManager);

    // Needed although tree changes also arrive through valueTreePropertyChanged: writing an equal
    // value sends no notification, and the field would keep what was typed instead of the limited
    // value.
    refreshProperty (attribute);
}

// The file's length comes first so that updateRanges can work from then on. It runs again for each
// stored point, and only the last run has all of them.
void QSSampleEditorSampleDetails::refreshAll()
{
    for (const auto* attribute : { &id::_fileLength, &id::_fileSampleRate, &id::_fileLoopStart, &id::_fileLoopEnd, &id::start,
                                   &id::end, &id::loopStart, &id::loopEnd, &id::loopEnabled, &id::loopCrossfade, &id::pan,
                                   &id::path, &id::pitchKeyTrack, &id::rootNote, &id::seqPosition, &id::tuning, &id::volume })
        refreshProperty (*attribute);

    // The frame fields wait for the file's length, which updateRanges needs to place them.
    for (auto* field : { &rootNoteField, &tuningField, &seqPositionField, &volumeField, &panField })
        field->setShowsValue (true);

    waveform.repaint();
}

// Which node changed does not matter: refreshProperty reads the first shown sample, so a change to
// another one only shows the same value again.
void QSSampleEditorSampleDetails::valueTreePropertyChanged (juce::ValueTree&, const juce::Identifier& property)
{
    refreshProperty (property);
}

void QSSampleEditorSampleDetails::refreshProperty (const juce::Identifier& attribute)
{
    const auto value = samples.isEmpty() ? juce::var() : samples.getReference (0).getProperty (attribute);
    const bool present = !value.isVoid();

    const std::pair<const juce::Identifier*, int*> stored[] = { { &id::_fileLength, &fileLength },
                                                                { &id::_fileLoopStart, &fileLoopStart },
                                                                { &id::_fileLoopEnd, &fileLoopEnd },
                                                                { &id::start, &start },
                                                                { &id::end, &end },
                                                                { &id::loopStart, &loopStart },
                                                                { &id::loopEnd, &loopEnd },
                                                                { &id::loopCrossfade, &loopCrossfade } };

    for (const auto& [name, member] : stored)
    {
        if (attribute == *name)
        {
            if (present)
            {
                *member = (int) value;
                updateRanges();
            }

            return;
        }
    }

    if (attribute == id::loopEnabled)
    {
        // Absent stays apart from off: 0 forces one-shot, while -1 lets updateRanges decide from
        // the loop end.
        loopEnabled = present ? ((bool) value ? 1 : 0) : -1;
        updateRanges();
    }
    else if (attribute == id::_fileSampleRate)
    {
        if (present)
            waveform.setSampleRate ((double) value);
    }
    else if (attribute == id::path)
    {
        // The path's text is not used here. The file is taken from the sound, and sampleInfoLoaded
        // repeats the refresh once it has loaded.
        if (present)
            refreshSampleFile();
    }
    else if (attribute == id::pitchKeyTrack)
    {
        pitchTrackingButton.setValue ((present ? (double) value : 1.0) > 0.0 ? "Enabled" : "Disabled");
    }
    else if (attribute == id::rootNote)
    {
        rootNoteField.setValue (present ? (double) value : 48.0, juce::dontSendNotification);
    }
    else if (attribute == id::seqPosition)
    {
        seqPositionField.setValue (present ? (double) value : 1.0, juce::dontSendNotification);
    }
    else if (attribute == id::tuning)
    {
        tuningField.setValue (present ? (double) value : 0.0, juce::dontSendNotification);
    }
    else if (attribute == id::pan)
    {
        panField.setValue (present ? (double) value : 0.0, juce::dontSendNotification);
    }
    else if (attribute == id::volume)
    {
        // The node holds a linear gain: 0.5 is shown as about -6.02 dB, and 0 as the floor of
        // -100.
        const auto gain = present ? (float) (double) value : 1.0f;
        volumeField.setValue (juce::Decibels::gainToDecibels (gain, -100.0f), juce::dontSendNotification);
    }
}

// Ends are inclusive, hence the + 1 in a length and the - 1 in a last frame. For a file of 1000
// frames with nothing else set, s is 0, e0 is 1000 and e is 999, so the length is 1000; ls and le
// are both 0, shown as a one-shot with a loop length of 1. The order matters, as later points are
// limited by earlier ones.
void QSSampleEditorSampleDetails::updateRanges()
{
    const int length = fileLength;

    if (length == -1)
        return;

    const int s = juce::jmax (0, start);
    sampleStartField.setNormalisableRange (steps (0.0, length - 1));

    const int e0 = end == -1 ? length : end;
    // An end before the start is moved up to it: start 500 and end 300 give a range of one frame
    // at 500.
    const int e = e0 < s ? s : juce::jmin (e0, length - 1);
    sampleEndField.setNormalisableRange (steps (s, length - 1));

    const int sampleLength = juce::jlimit (0, length, e - s + 1);
    lengthField.setNormalisableRange (steps (0.0, length));

    // The sample's own loop start wins, then the file's, then frame 0. The cap below keeps it from
    // passing the last played frame.
    int ls = loopStart != -1 ? loopStart : (fileLoopStart >= 0 ? fileLoopStart : 0);
    ls = juce::jmin (ls, e);
    loopStartField.setNormalisableRange (steps (0.0, e));

    // Without a loop switch of its own a sample loops, as the sound reads it, when it has a loop
    // end (its own or the file's); a length of one frame is no loop. A sample that loops without
    // a loop end loops its whole play range.
    const int ownOrFileLoopEnd = loopEnd != -1 ? loopEnd : fileLoopEnd;
    const bool isLooping = loopEnabled == 1 || (loopEnabled == -1 && ownOrFileLoopEnd > 0);
    // Switched on without a loop end, the 1000 frame example loops from 0 to 999. When not
    // looping, the end falls back to ls.
    const int le0 = ownOrFileLoopEnd > 0 ? ownOrFileLoopEnd : isLooping ? e : ls;
    const int le = le0 < ls ? ls : juce::jmin (le0, e);
    loopEndField.setNormalisableRange (steps (ls, e));

    const int loopLength = juce::jlimit (0, e + 1, le - ls + 1);
    loopLengthField.setNormalisableRange (steps (0.0, e + 1));

    // A fade can be no longer than the loop, nor than the frames before the loop start. A loop
    // from 200 to 499 is 300 long and the limit is 200, so a stored 250 is shown as 200.
    const int limit = juce::jmin (loopLength, ls);
    const int crossfade = juce::jlimit (0, limit, loopCrossfade == -1 ? 0 : loopCrossfade);
    // With no room for a fade the range keeps a width of 0.1, and its interval of 1 snaps every
    // value in it to 0.
    crossfadeField.setNormalisableRange (limit == 0 ? juce::NormalisableRange<double> (0.0, 0.1, 1.0, 1.0) : steps (0.0, limit));

    // Values follow once the ranges are set, because a slider limits a value to the range it has
    // at that moment.
    sampleStartField.setValue (s, juce::dontSendNotification);
    sampleEndField.setValue (e, juce::dontSendNotification);
    lengthField.setValue (sampleLength, juce::dontSendNotification);
    loopStartField.setValue (ls, juce::dontSendNotification);
    loopEndField.setValue (le, juce::dontSendNotification);
    loopLengthField.setValue (loopLength, juce::dontSendNotification);
    // Shown limited only: selecting a sample must not edit it.
    crossfadeField.setValue (crossfade, juce::dontSendNotification);
    // buttonClicked compares against this text, so both must use the same word.
    loopModeButton.setValue (isLooping ? "Looping" : "One-Shot");

    for (auto* field :
         { &sampleStartField, &sampleEndField, &lengthField, &loopStartField, &loopEndField, &loopLengthField, &crossfadeField })
        field->setShowsValue (true);

    waveform.setSampleStart (s);
    waveform.setLooping (isLooping);
    waveform.setLoopStart (ls);
    waveform.setLoopEnd (le);
}

// Works from the sound, which must exist, have its file loaded and still find that file on disk.
// Until the load is done this shows the error text; sampleInfoLoaded then runs the check again.
void QSSampleEditorSampleDetails::refreshSampleFile()
{
    auto* file = sound != nullptr ? sound->getFile() : nullptr;

    if (file != nullptr && sound->isFileLoaded() && file->getFullPath().existsAsFile())
    {
        waveform.setSource (new juce::FileInputSource (file->getFullPath(), false));
        sampleButton.setValue (file->getFullPath().getFileName());
        return;
    }

    waveform.setSource (nullptr);
    sampleButton.setValue (loadErrorText);
}

void QSSampleEditorSampleDetails::sampleInfoLoaded (QSSamplerSound* loaded)
{
    if (loaded == sound.get())
        refreshSampleFile();
}

void QSSampleEditorSampleDetails::setSamplePath (const juce::String& fullPath)
{
    setPropertyOnSamples (id::path, fullPath);
    // An explicit off, not just an absent switch, because otherwise a loop end stored in the node
    // or the file would turn looping on again.
    setPropertyOnSamples (id::loopEnabled, false);
}

// Fields that map to an attribute write it directly. The two length fields have none: they move
// the matching end and send its notification, which calls this method again to store it. Start 100
// with a new length of 50 sets the end to 149.
void QSSampleEditorSampleDetails::sliderValueChanged (juce::Slider* slider)
{
    const auto value = slider->getValue();
    const std::pair<QSNumericInput*, const juce::Identifier*> integers[] = {
        { &sampleStartField, &id::start },       { &sampleEndField, &id::end },
        { &loopStartField, &id::loopStart },     { &loopEndField, &id::loopEnd },
        { &crossfadeField, &id::loopCrossfade }, { &rootNoteField, &id::rootNote },
        { &seqPositionField, &id::seqPosition }, { &panField, &id::pan }
    };

    for (const auto& [field, attribute] : integers)
    {
        if (slider == &field->getSlider())
        {
            setPropertyOnSamples (*attribute, (int) value);
            return;
        }
    }

    // Tuning keeps its fraction. A volume is turned back into a gain, so -100 dB is stored as
    // exactly 0.
    if (slider == &tuningField.getSlider())
        setPropertyOnSamples (id::tuning, value);
    else if (slider == &volumeField.getSlider())
        setPropertyOnSamples (id::volume, juce::Decibels::decibelsToGain (value, -100.0));
    else if (slider == &lengthField.getSlider())
        sampleEndField.setValue (sampleStartField.getValue() + value - 1.0, juce::sendNotificationSync);
    else if (slider == &loopLengthField.getSlider())
        loopEndField.setValue (loopStartField.getValue() + value - 1.0, juce::sendNotificationSync);
}

void QSSampleEditorSampleDetails::buttonClicked (juce::Button* button)
{
    if (button == &sampleButton)
    {
        // Held in a member because the dialog runs on after this method returns, and destroying
        // the chooser would end it.
        chooser = std::make_unique<juce::FileChooser> (chooserTitle, juce::File(), "*.wav;*.aif;*.aiff", true);
        const juce::Component::SafePointer<QSSampleEditorSampleDetails> self (this);
        chooser->launchAsync (juce::FileBrowserComponent::openMode | juce::FileBrowserComponent::canSelectFiles,
                              [self] (const juce::FileChooser& chosen)
                              {
                                  const auto file = chosen.getResult();

                                  if (self == nullptr || file == juce::File())
                                      return;

                                  self->setSamplePath (file.getFullPathName());
                                  // Set after setSamplePath, whose refresh writes the button from
                                  // the sound's file or as a load error; the chosen name replaces
                                  // that.
                                  self->sampleButton.setValue (file.getFileName());
                              });
    }
    else if (button == &loopModeButton)
    {
        // Toggles what is shown, not what is stored: a sample that loops only through its loop end
        // has no switch yet, and the first click writes an explicit off.
        setPropertyOnSamples (id::loopEnabled, loopModeButton.getValue() != "Looping");
    }
    else if (button == &pitchTrackingButton && !samples.isEmpty())
    {
        const double tracking = samples.getReference (0).getProperty (id::pitchKeyTrack, 1.0);
        setPropertyOnSamples (id::pitchKeyTrack, tracking > 0.0 ? 0 : 1);
    }
}

bool QSSampleEditorSampleDetails::isInterestedInFileDrag (const juce::StringArray& files)
{
    return QSSampleEditorListSupport::containsAudioFile (files);
}

// Takes the first audio file and ignores the rest, as one path is written to the whole selection.
void QSSampleEditorSampleDetails::filesDropped (const juce::StringArray& files, int, int)
{
    for (const auto& path : files)
    {
        const juce::File file (path);

        if (file.hasFileExtension (QSSampleEditorListSupport::audioFileExtensions))
        {
            setSamplePath (file.getFullPathName());
            sampleButton.setValue (file.getFileName());
            return;
        }
    }
}

void QSSampleEditorSampleDetails::resized()
{
    const auto makeRow = [] (std::initializer_list<juce::Component*> widgets)
    {
        juce::FlexBox row;
        row.flexDirection = juce::FlexBox::Direction::row;
        const auto count = widgets.size();
        size_t i = 0;

        for (auto* widget : widgets)
            row.items.add (juce::FlexItem (*widget)
                               .withFlex (1.0f, 1.0f, 0.0f)
                               .withMinWidth (100.0f)
                               .withMargin (juce::FlexItem::Margin (0.0f, ++i < count ? 1.0f : 0.0f, 0.0f, 0.0f)));

        return row;
    };

    // The rows must stay alive until performLayout, since a FlexItem only points to its nested
    // FlexBox.
    auto top = makeRow ({ &sampleButton, &pitchTrackingButton, &rootNoteField, &tuningField, &seqPositionField });
    auto middle = makeRow ({ &sampleStartField, &sampleEndField, &lengthField, &volumeField, &panField });
    auto bottom = makeRow ({ &loopStartField, &loopEndField, &loopLengthField, &loopModeButton, &crossfadeField });

    juce::FlexBox column;
    column.flexDirection = juce::FlexBox::Direction::column;
    // A row gets half the waveform's share but stops at 49 pixels, so extra height in a tall pane
    // goes to the waveform.
    const auto rowItem = [] (juce::FlexBox& row, float marginTop)
    {
        return juce::FlexItem (row).withFlex (0.5f).withMinHeight (30.0f).withMaxHeight (49.0f).withMargin (
            { marginTop, 0.0f, 0.0f, 0.0f });
    };

    column.items.add (rowItem (top, 0.0f));
    column.items.add (juce::FlexItem (waveform).withFlex (1.0f).withMinHeight (30.0f).withMargin ({ 1.0f, 0.0f, 0.0f, 0.0f }));
    column.items.add (rowItem (middle, 1.0f));
    column.items.add (rowItem (bottom, 1.0f));
    column.performLayout (getLocalBounds());
}
