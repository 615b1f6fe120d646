/*
 * Drives the sample editor's mapper stage, region edit bar, details pane and waveform view, then
 * compares what they show, write or paint with worked values. Data goes in through a region
 * source, sample nodes or an audio file; mouse events, slider values and button clicks stand for
 * the user; results are read back from the data, the fields or the pixels. Button clicks, file
 * loading and repaints come through the message loop, so tests pump it before looking. Later
 * blocks reuse earlier helpers: the region name test takes the mapper fixture, the picture tests
 * take click().
 */
#include "ui/QSUiTestSupport.h"

#include "core/QSIdentifiers.h"
#include "sampleeditor/QSSampleEditorRegionEditBar.h"
#include "sampleeditor/QSSampleEditorSampleMapperBox.h"
#include "support/QSTestEnvironment.h"

#include <gtest/gtest.h>

/*
    The mapper's stage on a fixed size with regions from a data source of the test's own, driven
    by mouse events as the region, its border and the stage receive them; and the region edit
    bar on sample nodes of the test's own, edited as a user types into its fields.
*/
namespace
{
using RegionInfo = QSSampleEditorSampleMapperStage::RegionInfo;

RegionInfo region (int loNote, int hiNote, int loVel, int hiVel, const juce::String& name = {})
{
    RegionInfo r;
    r.name = name;
    r.loNote = loNote;
    r.hiNote = hiNote;
    r.loVel = loVel;
    r.hiVel = hiVel;
    return r;
}

// Holds the regions in memory and records what the stage does to them. An edit replaces the stored
// region, so a test reads the result from the vector, while the write count tells an edit from
// mere layout.
struct Regions : QSSampleEditorSampleMapperStage::DataSource
{
    int getNumRegions() override { return (int) regions.size(); }
    // The index goes into the vector unchecked, so the stage may only ask for indices below
    // getNumRegions().
    RegionInfo getRegion (int index) override { return regions[(size_t) index]; }

    void setRegion (int index, const RegionInfo& r) override
    {
        regions[(size_t) index] = r;
        ++writes;
    }

    // Keeps the whole sequence of reported primary regions; the last entry is -1 once the
    // selection has been cleared.
    void regionSelectionChanged (int primary) override { primaries.add (primary); }

    std::vector<RegionInfo> regions;
    int writes = 0;
    juce::Array<int> primaries;
};

using qsui::dragEvent;

// Keeps a mapper exactly as wide as its keyboard and with a stage of known height, so pixel
// positions can be worked out by hand. Tests fill it with show() and then reach the region
// components by index.
class MapperTest : public ::testing::Test
{
protected:
    static constexpr int stageHeight = 254; // two pixels a velocity step

    MapperTest()
    {
        // The keyboard's height is added on top, which leaves the stage itself exactly 254 pixels:
        // velocity 127 lies at y 0 and velocity 64 at (127 - 64) * 2 = 126.
        mapper.setSize ((int) mapper.keyboard.getTotalKeyboardWidth(), stageHeight + QSSampleEditorSampleMapper::keyboardHeight);
        stage().setDataSource (&source);
    }

    QSSampleEditorSampleMapperStage& stage() { return mapper.stage; }

    void show (std::vector<RegionInfo> regions)
    {
        source.regions = std::move (regions);
        // Filling the vector tells the stage nothing, so it has to be asked to bring its region
        // components in line with the source.
        stage().updateRegions();
    }

    // Dereferences the component at once, so show() must have run and the index must be below
    // getNumRegionComponents().
    QSSampleEditorSampleMapperRegion& regionAt (int index) { return *stage().getRegionComponent (index); }

    /** Presses the region at a point of its own and drags it by the offset in one move. */
    void dragRegion (int index, juce::Point<float> at, juce::Point<float> offset)
    {
        auto& r = regionAt (index);
        r.mouseDown (dragEvent (r, at, at));
        // No mouse-up follows, so a test that looks for a written region after this relies on the
        // move itself writing it.
        r.mouseDrag (dragEvent (r, at, at + offset));
    }

    /** The same with the press on the region's resize frame. */
    void dragBorder (int index, juce::Point<float> at, juce::Point<float> offset)
    {
        // Through the component's public face: the frame's own handlers are protected.
        juce::Component& border = regionAt (index).border;
        border.mouseDown (dragEvent (border, at, at));
        border.mouseDrag (dragEvent (border, at, at + offset));
        border.mouseUp (dragEvent (border, at, at + offset));
    }

    // Declared before the mapper, which takes a reference to it on construction and is destroyed
    // before it.
    juce::MidiKeyboardState keyboardState;
    QSSampleEditorSampleMapper mapper { keyboardState, juce::MidiKeyboardComponent::horizontalKeyboard };
    Regions source;
};

TEST_F (MapperTest, TablesAndPlacingFollowTheKeyboardAndVelocityZeroSitsLikeOne)
{
    auto& s = stage();
    // A semitone is a twelfth of an octave on the keyboard, whatever the widths of the white and
    // black keys. Note 13 therefore starts one such width after key 12, not at the drawn edge of
    // the black key.
    const float v = s.getSemitoneWidth();
    EXPECT_NEAR (v, (mapper.keyboard.getKeyStartPosition (12) - mapper.keyboard.getKeyStartPosition (0)) / 12.0f, 1.0e-4f);
    EXPECT_FLOAT_EQ (s.getNoteX (12), mapper.keyboard.getKeyStartPosition (12) + 0.5f);
    EXPECT_FLOAT_EQ (s.getNoteX (13), mapper.keyboard.getKeyStartPosition (12) + v);
    EXPECT_FLOAT_EQ (s.getVelocityY (0), (float) stageHeight);
    EXPECT_FLOAT_EQ (s.getVelocityY (127), 0.0f);
    // Notes below 0 are placed like note 0, but 129, past the table's end, gives 0 and is not held
    // to the last position.
    EXPECT_FLOAT_EQ (s.getNoteX (-3), s.getNoteX (0));
    EXPECT_FLOAT_EQ (s.getNoteX (129), 0.0f);

    EXPECT_EQ (s.getNoteAtX (s.getNoteX (60) + 1.0f), 60);
    EXPECT_EQ (s.getNoteAtX (-5.0f), 0);
    EXPECT_EQ (s.getNoteAtX (100000.0f), 127);
    // Higher velocities lie further up, so one pixel above the line of 64, at y 125, still belongs
    // to step 64.
    EXPECT_EQ (s.getVelocityAtY (s.getVelocityY (64) - 1.0f), 64);
    EXPECT_EQ (s.getVelocityAtY (-1.0f), 127);

    // The first two regions differ only in a low velocity of 0 against 1 and must cover the same
    // rectangle. The third has its notes the wrong way round and still gets a component of its
    // own.
    show ({ region (60, 62, 0, 127, "a"), region (60, 62, 1, 127, "b"), region (70, 60, 10, 20) });
    ASSERT_EQ (s.getNumRegionComponents(), 3);
    EXPECT_EQ (regionAt (0).getBounds(), regionAt (1).getBounds());

    const auto b = regionAt (0).getBounds();
    EXPECT_EQ (b.getX(), (int) s.getNoteX (60));
    // The right edge is where the note after the high one starts: for 60..62 that is the position
    // of 63, plus one pixel.
    EXPECT_EQ (b.getRight(), (int) s.getNoteX (63) + 1);
    EXPECT_EQ (b.getY(), 0);
    EXPECT_EQ (b.getBottom(), stageHeight);
    EXPECT_EQ (regionAt (1).name, "b");
    EXPECT_EQ (regionAt (2).index, 2);

    // Placing is no edit.
    mapper.setSize (mapper.getWidth(), mapper.getHeight() + 20);
    EXPECT_EQ (source.writes, 0);

    // Fewer regions from the source: the last ones go.
    source.regions.resize (1);
    s.updateRegions();
    EXPECT_EQ (s.getNumRegionComponents(), 1);
}

TEST_F (MapperTest, MovesAndResizesSnapToWholeStepsAndStayOnTheStage)
{
    auto& s = stage();
    const float v = s.getSemitoneWidth();

    struct Case
    {
        const char* what;
        RegionInfo start;
        bool border;
        // Both are pixels: the press point within the region or its border, and the distance
        // dragged from there.
        juce::Point<float> at, offset;
        RegionInfo written;
    };

    // A move stopped by the stage's edge keeps its span: 120..124 dragged twenty columns right
    // ends at 123..127, still five notes. Dragging 200 pixels down asks for 100 velocity steps,
    // but 10..30 has nine left above velocity 1 and ends at 1..21.
    const Case cases[] = {
        // One column to the right: both notes move by one, the velocities stay (0 is written as 1).
        { "one column right", region (60, 62, 0, 127), false, { 10.0f, 100.0f }, { v, 0.0f }, region (61, 63, 1, 127) },
        { "two columns left", region (60, 62, 20, 90), false, { 10.0f, 40.0f }, { -2.0f * v, 0.0f }, region (58, 60, 20, 90) },
        { "past note 127", region (120, 124, 1, 127), false, { 10.0f, 100.0f }, { 20.0f * v, 0.0f }, region (123, 127, 1, 127) },
        { "below note 0", region (2, 4, 1, 127), false, { 10.0f, 100.0f }, { -20.0f * v, 0.0f }, region (0, 2, 1, 127) },
        { "below velocity 1", region (60, 62, 10, 30), false, { 10.0f, 10.0f }, { 0.0f, 200.0f }, region (60, 62, 1, 21) },
        // The top edge one pixel down: to the line of velocity 126.
        { "top edge", region (60, 62, 1, 127), true, { 10.0f, 1.0f }, { 0.0f, 1.0f }, region (60, 62, 1, 126) },
        { "right edge", region (60, 62, 1, 127), true, { 0.0f, 100.0f }, { 2.0f * v, 0.0f }, region (60, 64, 1, 127) },
    };

    for (const auto& c : cases)
    {
        show ({ c.start });
        // Reset after show(), so that only writes made by the drag count for the check below.
        source.writes = 0;
        // The right edge has to be pressed on its last pixel column, and the region's width is
        // known only after show() has laid it out; hence the placeholder x of 0 in the table.
        const auto at = c.border && c.what == juce::String ("right edge")
                            ? juce::Point<float> ((float) regionAt (0).getWidth() - 1.0f, c.at.y)
                            : c.at;

        if (c.border)
            dragBorder (0, at, c.offset);
        else
            dragRegion (0, at, c.offset);

        // A fatal check, since without a write the region would still hold its start values and
        // the comparisons would say nothing about the drag.
        ASSERT_GE (source.writes, 1) << c.what;
        const auto& w = source.regions[0];
        EXPECT_EQ (w.loNote, c.written.loNote) << c.what;
        EXPECT_EQ (w.hiNote, c.written.hiNote) << c.what;
        EXPECT_EQ (w.loVel, c.written.loVel) << c.what;
        EXPECT_EQ (w.hiVel, c.written.hiVel) << c.what;
        EXPECT_GE (regionAt (0).getX(), 0) << c.what;
        EXPECT_LE (regionAt (0).getBottom(), stageHeight) << c.what;
    }
}

TEST_F (MapperTest, ClicksShiftClicksAndTheLassoSelect)
{
    auto& s = stage();
    show ({ region (10, 12, 1, 127), region (20, 22, 1, 127), region (40, 42, 1, 60) });

    auto& first = regionAt (0);
    first.mouseDown (dragEvent (first, { 5.0f, 50.0f }, { 5.0f, 50.0f }));
    EXPECT_EQ (s.getSelection(), juce::Array<int> ({ 0 }));
    EXPECT_TRUE (regionAt (0).selected);

    auto& second = regionAt (1);
    second.mouseDown (dragEvent (second, { 5.0f, 50.0f }, { 5.0f, 50.0f }));
    EXPECT_EQ (s.getSelection(), juce::Array<int> ({ 1 }));

    // The region clicks below pass no modifier, so Shift has to reach the stage this way. The
    // second click on the same region neither adds it twice nor takes it out, and region 1,
    // selected first, stays the primary one.
    s.modifierKeysChanged (juce::ModifierKeys (juce::ModifierKeys::shiftModifier));
    first.mouseDown (dragEvent (first, { 5.0f, 50.0f }, { 5.0f, 50.0f }));
    first.mouseDown (dragEvent (first, { 5.0f, 50.0f }, { 5.0f, 50.0f }));
    EXPECT_EQ (s.getSelection(), juce::Array<int> ({ 1, 0 }));
    EXPECT_EQ (s.getPrimarySelection(), 1);

    // A click on the empty stage clears, unless Shift is held.
    s.mouseDown (dragEvent (s, { 2.0f, 2.0f }, { 2.0f, 2.0f }, juce::ModifierKeys::shiftModifier));
    EXPECT_EQ (s.getSelection().size(), 2);
    s.modifierKeysChanged ({});
    s.mouseDown (dragEvent (s, { 2.0f, 2.0f }, { 2.0f, 2.0f }));
    EXPECT_TRUE (s.getSelection().isEmpty());
    // An empty selection is reported to the source as a primary index of -1.
    EXPECT_EQ (source.primaries.getLast(), -1);

    // A lasso over the first two regions' columns selects exactly those.
    const juce::Point<float> from (s.getNoteX (11), 10.0f);
    // The rectangle runs from the start of note 11 to the start of note 21 and so touches 10..12
    // and 20..22. It ends left of note 40, where the third region begins.
    const juce::Point<float> to (s.getNoteX (21), 20.0f);
    s.mouseDrag (dragEvent (s, from, to));
    EXPECT_EQ (s.getSelection(), juce::Array<int> ({ 0, 1 }));
    EXPECT_GT (s.getLasso().getWidth(), 0.0f);
    s.mouseUp (dragEvent (s, from, to));
    EXPECT_TRUE (s.getLasso().isEmpty());

    // With Shift the third joins them.
    s.modifierKeysChanged (juce::ModifierKeys (juce::ModifierKeys::shiftModifier));
    // The third region reaches up only to velocity 60, at y 134, so this lasso starts near the
    // bottom, at y 244, to lie inside it.
    const juce::Point<float> low (s.getNoteX (41), (float) stageHeight - 10.0f);
    s.mouseDrag (dragEvent (s, low, low + juce::Point<float> (4.0f, 4.0f)));
    EXPECT_EQ (s.getSelection(), juce::Array<int> ({ 0, 1, 2 }));
    // Selecting by click or lasso must leave the regions in the source as they are.
    EXPECT_EQ (source.writes, 0);
}

TEST_F (MapperTest, RootNotesOfTheCurrentSamplesAreMarkedOnTheKeyboard)
{
    juce::UndoManager undo;
    QSSampleEditorSampleMapperBox box (&undo, keyboardState);
    box.setSize (800, 400);
    EXPECT_EQ (box.editBar.getBounds(), juce::Rectangle<int> (0, 0, 800, 30));
    EXPECT_EQ (box.mapper.getWidth(), (int) box.mapper.keyboard.getTotalKeyboardWidth());

    juce::ValueTree withRoot (QSIdentifiers::sample), withoutRoot (QSIdentifiers::sample), tooHigh (QSIdentifiers::sample);
    withRoot.setProperty (QSIdentifiers::rootNote, 60, nullptr);
    tooHigh.setProperty (QSIdentifiers::rootNote, 130, nullptr);
    // One sample for each way a root note can come: set to 60, absent, and 130, which lies above
    // the highest key.
    box.currentSamples = { withRoot, withoutRoot, tooHigh };
    box.updateRootNoteHighlights();

    int marked = 0;
    for (bool flag : box.mapper.keyboard.highlightedKeys)
        marked += flag ? 1 : 0;

    // The count of two shows that 130 marks no key at all and is not pulled down to 127. The
    // missing root note counts as 48.
    EXPECT_EQ (marked, 2);
    EXPECT_TRUE (box.mapper.keyboard.highlightedKeys[60]);
    EXPECT_TRUE (box.mapper.keyboard.highlightedKeys[48]);
}

//==============================================================================
class EditBarTest : public ::testing::Test
{
protected:
    // Builds the node from XML so that its properties start out as text, as they would when read
    // from a file. The attributes must be well-formed, since the parse result is dereferenced
    // straight away.
    juce::ValueTree sample (const juce::String& attributes)
    {
        const auto xml = juce::parseXML ("<sample " + attributes + "/>");
        auto tree = juce::ValueTree::fromXml (*xml);
        group.appendChild (tree, nullptr);
        return tree;
    }

    // Formats the value through the slider's own conversion, so note names such as "C1 (36)" are
    // checked along with the number.
    static juce::String shown (QSNumericInput& field) { return field.getSlider().getTextFromValue (field.getValue()); }

    // Runs the text through the field's own parsing and notifies synchronously, so whatever the
    // edit writes is in the samples when the call returns.
    static void type (QSNumericInput& field, const juce::String& text)
    {
        auto& slider = field.getSlider();
        slider.setValue (slider.getValueFromText (text), juce::sendNotificationSync);
    }

    // Has to outlive the bar, which is given its address; members are destroyed in reverse order,
    // the bar first.
    juce::UndoManager undo;
    juce::ValueTree group { QSIdentifiers::group };
    QSSampleEditorRegionEditBar bar { &undo };
};

TEST_F (EditBarTest, ShowsTheFirstSampleAndLimitsEachFieldByItsPartner)
{
    bar.setSamples ({ sample (R"(loNote="36" hiNote="48" loVel="1" hiVel="127" rootNote="40")") });
    // Note names count octaves from -2: note 36 is 36 / 12 - 2 = octave 1, hence C1, and 40 is
    // four semitones higher, E1.
    EXPECT_EQ (shown (bar.lowNoteField), "C1 (36)");
    EXPECT_EQ (shown (bar.hiNoteField), "C2 (48)");
    EXPECT_EQ (shown (bar.lowVelField), "1");
    EXPECT_EQ (shown (bar.hiVelField), "127");
    EXPECT_EQ (shown (bar.rootNoteField), "E1 (40)");
    // The pair limit each other: the high note cannot go below the low note 36, nor the low note
    // above the high note 48.
    EXPECT_EQ (bar.hiNoteField.getSlider().getMinimum(), 36.0);
    EXPECT_EQ (bar.lowNoteField.getSlider().getMaximum(), 48.0);

    struct Case
    {
        const char* attributes;
        // A pointer to member, so that each row can name the one field it checks.
        QSNumericInput QSSampleEditorRegionEditBar::*field;
        const char* text;
    };

    // A sample without a high note or velocity shows 127, as everything else reads it.
    const Case cases[] = {
        { R"(loNote="20")", &QSSampleEditorRegionEditBar::hiNoteField, "G8 (127)" },
        { R"(loVel="20")", &QSSampleEditorRegionEditBar::hiVelField, "127" },
        { R"(rootNote="0")", &QSSampleEditorRegionEditBar::rootNoteField, "C-2 (0)" },
        { R"(loVel="0")", &QSSampleEditorRegionEditBar::lowVelField, "1" },
        { R"(hiNote="60")", &QSSampleEditorRegionEditBar::rootNoteField, "C2 (48)" },
        { R"(rootNote="300")", &QSSampleEditorRegionEditBar::rootNoteField, "G8 (127)" },
    };

    // Each pass puts a new sample in the bar, so no value may linger from the one before. Missing
    // values get defaults, 48 for the root note, and values out of range are pulled in: velocity 0
    // shows 1, root note 300 shows 127.
    for (const auto& c : cases)
    {
        bar.setSamples ({ sample (c.attributes) });
        EXPECT_EQ (shown (bar.*(c.field)), c.text) << c.attributes;
    }

    // Defaults and limited values are for display only; putting them into the samples would have
    // left actions here.
    EXPECT_EQ (undo.getNumActionsInCurrentTransaction(), 0);
}

TEST_F (EditBarTest, AnEditIsWrittenAsAWholeNumberToEverySelectedSample)
{
    const auto first = sample (R"(loNote="10" hiNote="60" rootNote="50")");
    // Its high note of 20 lies below the 51 typed later. The field accepts 51 all the same, as it
    // shows the first sample, whose high note is 60.
    const auto second = sample (R"(loNote="0" hiNote="20" rootNote="70")");
    const auto third = sample (R"(rootNote="30")");
    const auto other = sample (R"(loNote="5")");
    bar.setSamples ({ first, second, third });

    // Typed as a note name, into all three.
    type (bar.lowNoteField, "D#2");
    for (const auto& s : { first, second, third })
    {
        // The attributes came from XML as text and the slider works in doubles, so an int proves
        // that the edit wrote a new, whole value.
        EXPECT_TRUE (s[QSIdentifiers::loNote].isInt());
        EXPECT_EQ ((int) s[QSIdentifiers::loNote], 51);
    }
    EXPECT_EQ ((int) other[QSIdentifiers::loNote], 5);

    type (bar.hiNoteField, "200");
    // The typed 200 is above the highest note and is written as 127.
    EXPECT_EQ ((int) first[QSIdentifiers::hiNote], 127);

    type (bar.rootNoteField, "C3");
    EXPECT_EQ ((int) first[QSIdentifiers::rootNote], 60);
    EXPECT_EQ ((int) second[QSIdentifiers::rootNote], 60);

    // The edits above were made without starting a new transaction, so one undo takes back the
    // root note and the low note together.
    undo.undoCurrentTransactionOnly();
    EXPECT_EQ ((int) second[QSIdentifiers::rootNote], 70);
    EXPECT_EQ ((int) second[QSIdentifiers::loNote], 0);

    // With nothing selected an edit writes nothing and the field stays empty.
    bar.clear();
    type (bar.rootNoteField, "C5");
    EXPECT_EQ (shown (bar.rootNoteField), "");
    // The undo had put this back to 30, and the edit after clear() must not reach a sample that
    // was selected earlier.
    EXPECT_EQ ((int) third[QSIdentifiers::rootNote], 30);
}
} // namespace

//==============================================================================
#include "sampleeditor/QSSampleEditorSampleDetails.h"

namespace
{
// Shows sample nodes in the details pane without real audio: the file's length and loop points
// come from underscored attributes on the node itself.
class DetailsTest : public ::testing::Test
{
protected:
    DetailsTest() { formats.registerBasicFormats(); }

    // Makes a node from the attributes, shows it alone in the pane and returns it. A ValueTree
    // refers to shared data, so the returned node sees later edits made by the pane.
    juce::ValueTree show (const juce::String& attributes)
    {
        const auto xml = juce::parseXML ("<sample " + attributes + "/>");
        auto tree = juce::ValueTree::fromXml (*xml);
        group.appendChild (tree, nullptr);
        pane.setSamples ({ tree }, nullptr);
        return tree;
    }

    static double value (QSNumericInput& field) { return field.getValue(); }

    static void type (QSNumericInput& field, double newValue)
    {
        field.getSlider().setValue (newValue, juce::sendNotificationSync);
    }

    // Declared before the pane, as is the undo manager, since the pane is constructed with both
    // and must be destroyed first.
    juce::AudioFormatManager formats;
    juce::UndoManager undo;
    juce::ValueTree group { QSIdentifiers::group };
    QSSampleEditorSampleDetails pane { formats, &undo };
};

TEST_F (DetailsTest, DerivedValuesAndLimitsFollowTheFileAndTheSamplesPoints)
{
    struct Case
    {
        const char* attributes;
        double start, end, length, loopStart, loopEnd, loopLength, crossfade;
        const char* loopMode;
    };

    // Points are inclusive, so a length is end - start + 1: 0..1999 gives 2000 and a loop of
    // 100..500 gives 401. An end before its start is raised to it, as in 1500..1500 with length 1,
    // and loop points past the sample's end are pulled back, 900..1200 to 800..800. A crossfade of
    // 300 is cut to the 100 frames before the loop start. An explicit loopEnabled="false" wins
    // over existing loop points.
    const Case cases[] = {
        // No loop end, the sample's own or the file's: the sound plays it once.
        { R"(_fileLength="2000")", 0, 1999, 2000, 0, 0, 1, 0, "One-Shot" },
        { R"(_fileLength="2000" start="1500" end="1000")", 1500, 1500, 1, 0, 0, 1, 0, "One-Shot" },
        { R"(_fileLength="2000" loopStart="700")", 0, 1999, 2000, 700, 700, 1, 0, "One-Shot" },
        // Switched on without a loop end: the whole play range loops.
        { R"(_fileLength="2000" _fileLoopEnd="0" end="1499" loopEnabled="true")", 0, 1499, 1500, 0, 1499, 1500, 0, "Looping" },
        { R"(_fileLength="2000" _fileLoopStart="100" _fileLoopEnd="500")", 0, 1999, 2000, 100, 500, 401, 0, "Looping" },
        { R"(_fileLength="2000" loopStart="100" loopEnd="500" loopCrossfade="300")", 0, 1999, 2000, 100, 500, 401, 100,
          "Looping" },
        { R"(_fileLength="2000" loopStart="600" loopEnd="900" loopCrossfade="50" loopEnabled="false")", 0, 1999, 2000, 600, 900,
          301, 50, "One-Shot" },
        { R"(_fileLength="2000" end="800" loopStart="900" loopEnd="1200")", 0, 800, 801, 800, 800, 1, 0, "Looping" },
    };

    for (const auto& c : cases)
    {
        const auto node = show (c.attributes);
        EXPECT_EQ (value (pane.sampleStartField), c.start) << c.attributes;
        EXPECT_EQ (value (pane.sampleEndField), c.end) << c.attributes;
        EXPECT_EQ (value (pane.lengthField), c.length) << c.attributes;
        EXPECT_EQ (value (pane.loopStartField), c.loopStart) << c.attributes;
        EXPECT_EQ (value (pane.loopEndField), c.loopEnd) << c.attributes;
        EXPECT_EQ (value (pane.loopLengthField), c.loopLength) << c.attributes;
        EXPECT_EQ (value (pane.crossfadeField), c.crossfade) << c.attributes;
        EXPECT_EQ (pane.loopModeButton.getValue(), c.loopMode) << c.attributes;
        // The waveform has to mark the same limited start as the field, not the raw attribute.
        EXPECT_EQ (pane.waveform.getSampleStart(), (int) c.start) << c.attributes;
    }

    // Showing a limited crossfade writes nothing: selecting is not editing.
    qstest::pumpFor (50);
    EXPECT_EQ (undo.getNumActionsInCurrentTransaction(), 0);
    for (const auto& child : group)
        EXPECT_FALSE (child.getProperty (QSIdentifiers::loopCrossfade).toString() == "100");

    // With a loop start of 0 the crossfade has nowhere to go.
    show (R"(_fileLength="2000" loopStart="0" loopEnd="500" loopCrossfade="40")");
    EXPECT_EQ (value (pane.crossfadeField), 0.0);
    // The slider's maximum stays slightly above the value of 0, so its range does not shrink to
    // nothing.
    EXPECT_NEAR (pane.crossfadeField.getSlider().getMaximum(), 0.1, 1.0e-9);
}

TEST_F (DetailsTest, EditsWriteToEverySelectedSampleVolumeAsAGain)
{
    const auto first = show (R"(_fileLength="5000" start="1000" volume="0.5" rootNote="60")");
    // The node holds a linear gain and the field shows decibels: 20 * log10 (0.5) is about -6.02.
    EXPECT_NEAR (value (pane.volumeField), -6.02, 0.01);
    EXPECT_EQ (pane.rootNoteField.getSlider().getTextFromValue (value (pane.rootNoteField)), "C3 (60)");
    EXPECT_EQ (pane.pitchTrackingButton.getValue(), "Enabled");

    // Built by hand, because show() would put this sample in the pane alone and the test needs
    // both selected.
    const auto xml = juce::parseXML (R"(<sample _fileLength="5000" volume="0"/>)");
    auto second = juce::ValueTree::fromXml (*xml);
    group.appendChild (second, nullptr);
    pane.setSamples ({ first, second }, nullptr);

    // Length 100 from start 1000 ends at 1099.
    type (pane.lengthField, 100.0);
    EXPECT_EQ ((int) first[QSIdentifiers::end], 1099);
    // The second sample has no start of its own, yet it gets the same end: the value is worked out
    // once, from the sample shown, and written to both.
    EXPECT_EQ ((int) second[QSIdentifiers::end], 1099);

    type (pane.volumeField, -6.0);
    EXPECT_NEAR ((double) first[QSIdentifiers::volume], juce::Decibels::decibelsToGain (-6.0), 1.0e-6);
    EXPECT_NEAR ((double) second[QSIdentifiers::volume], juce::Decibels::decibelsToGain (-6.0), 1.0e-6);
    type (pane.volumeField, -100.0);
    // At -100 dB the gain is exactly 0; decibelsToGain treats -100 as silence by default.
    EXPECT_EQ ((double) second[QSIdentifiers::volume], 0.0);

    type (pane.rootNoteField, pane.rootNoteField.getSlider().getValueFromText ("D3"));
    EXPECT_EQ ((int) second[QSIdentifiers::rootNote], 62);

    // Pitch tracking, absent (on), turns off; loop mode toggles by what it shows.
    pane.pitchTrackingButton.triggerClick();
    // triggerClick() only posts the click, so the property appears once the message loop has run.
    qstest::pumpUntil ([&] { return first.hasProperty (QSIdentifiers::pitchKeyTrack); }, 1000);
    EXPECT_EQ ((int) first[QSIdentifiers::pitchKeyTrack], 0);
    EXPECT_EQ (pane.pitchTrackingButton.getValue(), "Disabled");

    pane.clear();
    // Cleared, the volume field rests at 0 dB and the loop mode button has no text.
    EXPECT_NEAR (value (pane.volumeField), 0.0, 1.0e-9);
    EXPECT_TRUE (pane.loopModeButton.getValue().isEmpty());
}

TEST_F (DetailsTest, ADroppedAudioFileReplacesThePathAndSwitchesLoopingOff)
{
    const auto node = show (R"(_fileLength="5000" path="old.wav" loopEnabled="true")");
    const auto folder = qstest::makeScratchFolder ("details");
    // The upper-case extension is deliberate: it has to be accepted like a lower-case one. Neither
    // file is written here, only named.
    const auto wav = folder.getChildFile ("New Take.WAV");
    const auto text = folder.getChildFile ("notes.txt");

    EXPECT_FALSE (pane.isInterestedInFileDrag ({ text.getFullPathName() }));
    // One audio file among the dragged ones is enough, and the drop must then pick it although the
    // text file comes first.
    EXPECT_TRUE (pane.isInterestedInFileDrag ({ text.getFullPathName(), wav.getFullPathName() }));

    pane.filesDropped ({ text.getFullPathName(), wav.getFullPathName() }, 0, 0);
    EXPECT_EQ (node[QSIdentifiers::path].toString(), wav.getFullPathName());
    EXPECT_FALSE ((bool) node[QSIdentifiers::loopEnabled]);
    EXPECT_EQ (pane.loopModeButton.getValue(), "One-Shot");
    EXPECT_EQ (pane.sampleButton.getValue(), "New Take.WAV");
}
} // namespace

//==============================================================================
#include "support/QSSampleFiles.h"

namespace
{
// Clicks as a user would and lets the message loop run for 20 ms, because triggerClick() returns
// before the button has acted.
void click (juce::Button& button)
{
    button.triggerClick();
    qstest::pumpFor (20);
}

TEST (WaveformView, ZoomsStepByStepWithinTheFileAndHidesItsVerticalButtonsWhenLow)
{
    juce::AudioFormatManager formats;
    formats.registerBasicFormats();
    QSWaveformComponent view (formats);
    view.setSize (400, 120);

    const auto file = qstest::makeScratchFolder ("waveform").getChildFile ("one-second.wav");
    ASSERT_TRUE (qstest::writeSineFile (file, 44100.0, 44100, 440.0, 0.5f, 16));
    view.setSource (new juce::FileInputSource (file));
    // The file is loaded in the background; an end near 1.0 means the view knows the full second.
    ASSERT_TRUE (qstest::pumpUntil ([&] { return view.getViewRange().getEnd() > 0.99f; }));

    // No sample rate reported yet: "No File Loaded" although the file is there.
    EXPECT_FALSE (view.showsWaveform());
    view.setSampleRate (44100.0);
    EXPECT_TRUE (view.showsWaveform());

    std::vector<float> zooms;
    for (int i = 0; i < 10; ++i)
    {
        click (view.verticalZoomInButton);
        zooms.push_back (view.getVerticalZoom());
    }
    // Each click multiplies by 1.5. The sixth gives about 11.4, the seventh about 17.1, which
    // passes 16 and ends the zooming, so the seventh to tenth entries are equal.
    EXPECT_EQ (std::count_if (zooms.begin(), zooms.end(), [&] (float z) { return z == zooms.back(); }), 4);
    EXPECT_NEAR (zooms[0], 1.5f, 1.0e-6f);
    EXPECT_NEAR (zooms[1], 2.25f, 1.0e-6f);
    EXPECT_GE (zooms.back(), 16.0f);
    EXPECT_LT (zooms[5], 16.0f);

    view.setSource (new juce::FileInputSource (file));
    // Setting a source resets the vertical zoom, so the steps below count from 1.
    EXPECT_EQ (view.getVerticalZoom(), 1.0f);
    int steps = 0;
    // The limit of 20 only keeps the test from hanging should the zoom never get down to 0.1.
    for (; steps < 20 && view.getVerticalZoom() > 0.1f; ++steps)
        click (view.verticalZoomOutButton);
    // Five divisions by 1.5 leave about 0.13, still above 0.1; the sixth gives about 0.088 and is
    // the last one that has an effect.
    EXPECT_EQ (steps, 6);
    const auto lowest = view.getVerticalZoom();
    EXPECT_LE (lowest, 0.1f);
    click (view.verticalZoomOutButton);
    EXPECT_EQ (view.getVerticalZoom(), lowest);

    // Out from the whole file stays inside it; in halves the time around the centre.
    const auto length = view.getViewRange().getEnd();
    click (view.horizontalZoomOutButton);
    EXPECT_EQ (view.getViewRange().getStart(), 0.0f);
    EXPECT_FLOAT_EQ (view.getViewRange().getEnd(), length);
    click (view.horizontalZoomInButton);
    // Halving 0..1 around its centre 0.5 gives 0.25..0.75, and the scroll bar has to follow.
    EXPECT_NEAR (view.getViewRange().getStart(), length * 0.25f, 1.0e-4f);
    EXPECT_NEAR (view.getViewRange().getEnd(), length * 0.75f, 1.0e-4f);
    EXPECT_NEAR (view.scrollBar.getCurrentRangeStart(), length * 0.25, 1.0e-4);

    EXPECT_TRUE (view.verticalZoomInButton.isVisible());
    // At 79 pixels the height no longer suffices for the vertical buttons; the horizontal ones and
    // the scroll bar stay.
    view.setSize (400, 79);
    EXPECT_FALSE (view.verticalZoomInButton.isVisible());
    EXPECT_FALSE (view.verticalZoomOutButton.isVisible());
    EXPECT_TRUE (view.horizontalZoomInButton.isVisible());
    EXPECT_TRUE (view.scrollBar.isVisible());
    EXPECT_EQ (view.horizontalZoomOutButton.getBounds(), juce::Rectangle<int> (375, 54, 20, 20));
}
} // namespace

namespace
{
// Counts nearly white pixels, with all three channels above 230, so that text is found in spite of
// smoothed edges while fills and outlines of other colours are left out.
int whitePixels (const juce::Image& image, juce::Rectangle<int> area)
{
    int count = 0;

    for (int y = area.getY(); y < area.getBottom(); ++y)
        for (int x = area.getX(); x < area.getRight(); ++x)
            if (const auto c = image.getPixelAt (x, y); c.getRed() > 230 && c.getGreen() > 230 && c.getBlue() > 230)
                ++count;

    return count;
}

// Sizes are set on the region directly, past the stage's layout, so the widths do not depend on
// the keyboard.
TEST_F (MapperTest, ANameStacksInANarrowRegionAndIsLeftOutAtTwelvePixels)
{
    show ({ region (60, 62, 1, 127, "Strings A2") });
    auto& r = regionAt (0);

    r.setSize (200, 100);
    const auto wide = qsui::paintComponent (r);
    // The name takes a single line at the top, so the strip there has white pixels and the area
    // under it none.
    EXPECT_GT (whitePixels (wide, { 3, 3, 100, 14 }), 10);
    EXPECT_EQ (whitePixels (wide, { 3, 20, 190, 70 }), 0);

    // Narrower than the name: the letters stack down the region.
    r.setSize (20, 100);
    const auto narrow = qsui::paintComponent (r);
    EXPECT_GT (whitePixels (narrow, { 0, 20, 20, 60 }), 10);
    qsui::saveSnapshot (r, "sample-mapper-region-stacked-name");

    r.setSize (12, 100);
    EXPECT_EQ (whitePixels (qsui::paintComponent (r), { 0, 0, 12, 100 }), 0);
}
} // namespace

namespace
{
/** A view of one second of a file whose frames alternate between +0.9 and -0.9, so that every
    column holding two frames or more draws a band through the middle row. */
class WaveformPictureTest : public ::testing::Test
{
protected:
    static constexpr int width = 400, height = 120, middle = height / 2;

    /** The file, read through streams that count the bytes the view reads. */
    struct CountingSource : juce::InputSource
    {
        // Passes every call on to the file's stream and adds up the bytes read. The counter
        // belongs to the fixture, so all streams of the source add to one total.
        struct Stream : juce::InputStream
        {
            Stream (juce::InputStream* s, std::atomic<juce::int64>& n) : source (s), bytes (n) { }
            juce::int64 getTotalLength() override { return source->getTotalLength(); }
            bool isExhausted() override { return source->isExhausted(); }
            juce::int64 getPosition() override { return source->getPosition(); }
            bool setPosition (juce::int64 position) override { return source->setPosition (position); }

            int read (void* destination, int size) override
            {
                const auto n = source->read (destination, size);
                // Adds the number of bytes returned, not the number asked for, so a short read at
                // the end of the file is counted correctly.
                bytes += n;
                return n;
            }

            std::unique_ptr<juce::InputStream> source;
            std::atomic<juce::int64>& bytes;
        };

        CountingSource (const juce::File& f, std::atomic<juce::int64>& n) : file (f), bytes (n) { }
        // Ownership moves twice: the file's stream is released into the wrapper, and the wrapper
        // goes to the caller, who has to delete it.
        juce::InputStream* createInputStream() override { return new Stream (file.createInputStream().release(), bytes); }
        juce::InputStream* createInputStreamFor (const juce::String&) override { return nullptr; }
        juce::int64 hashCode() const override { return file.hashCode64(); }

        juce::File file;
        std::atomic<juce::int64>& bytes;
    };

    WaveformPictureTest()
    {
        formats.registerBasicFormats();
        view.setSize (width, height);
        const auto file = qstest::makeScratchFolder ("waveform-picture").getChildFile ("alternating.wav");
        // EXPECT and not ASSERT, since the fatal checks return from the function and cannot be
        // used in a constructor.
        EXPECT_TRUE (
            qstest::writeSampleFile (file, 44100.0, 1, 44100, [] (int frame, int) { return frame % 2 == 0 ? 0.9f : -0.9f; }));
        view.setSource (new CountingSource (file, bytesRead));
        view.setSampleRate (44100.0);
        // Knowing the sample rate is not enough: the loop paints the view again and again until
        // white wave pixels really appear, so each test starts with a loaded picture.
        EXPECT_TRUE (qstest::pumpUntil ([&] { return view.showsWaveform() && count ('w') > 0; }));
    }

    // Declared before the view so that it is destroyed after it: the view's source and streams
    // refer to it. It is atomic so that reads on another thread can be counted as well.
    std::atomic<juce::int64> bytesRead { 0 };

    /** The pixels of a row, 'w' for the waveform after the start (white), 'g' for the part before
        it (grey), '.' for anything else. */
    static juce::String pixelRow (const juce::Image& image, int y, int columns = width)
    {
        juce::String row;

        for (int x = 0; x < columns; ++x)
        {
            const auto c = image.getPixelAt (x, y);
            // Allows for blending: white needs red and green above 230, and grey lies within 19 of
            // 128.
            const bool white = c.getRed() > 230 && c.getGreen() > 230;
            const bool grey = std::abs (c.getRed() - 128) < 20 && std::abs (c.getGreen() - 128) < 20;
            row << (white ? "w" : grey ? "g" : ".");
        }

        return row;
    }

    /** The columns the wave is drawn in, left of the zoom buttons' strip. */
    int waveWidth() const { return view.getWaveArea().getWidth(); }

    juce::String middleRow() { return pixelRow (qsui::paintComponent (view), middle, waveWidth()); }

    /** The pixels of that kind left of the zoom buttons and above the scroll bar. */
    int count (juce::juce_wchar kind)
    {
        const auto image = qsui::paintComponent (view);
        int n = 0;

        // The bottom 20 rows are left out so that the scroll bar's colours are not taken for the
        // wave.
        for (int y = 0; y < height - 20; ++y)
        {
            const auto row = pixelRow (image, y, waveWidth());

            for (int x = 0; x < row.length(); ++x)
                n += row[x] == kind ? 1 : 0;
        }

        return n;
    }

    void zoomIn (int clicks)
    {
        // Each click halves the time shown, so five of them leave 1/32 of the second.
        for (int i = 0; i < clicks; ++i)
            click (view.horizontalZoomInButton);
    }

    juce::AudioFormatManager formats;
    QSWaveformComponent view { formats };
};

TEST_F (WaveformPictureTest, AStartMarkerOutsideTheZoomedInTimeLeavesOnePartOverTheWholeView)
{
    // Five halvings: 1378 frames around the file's middle, 21361..22739, over the wave's columns.
    zoomIn (5);
    // 1378 frames over at most 400 columns are more than three a column, enough for the
    // alternating wave to cross the middle row everywhere. Any gap in the row would then come from
    // how the two parts are drawn.
    EXPECT_NEAR (view.getViewRange().getLength(), 1.0f / 32.0f, 1.0e-5f);

    struct Case
    {
        int start;
        const char* picture;
    };

    // Inside, the marker's white line stands between the two parts.
    const Case cases[] = { { 0, "all after" }, { 44000, "all before" }, { 22050, "split" } };

    for (const auto& c : cases)
    {
        view.setSampleStart (c.start);
        const auto row = middleRow();

        if (c.start == 0)
            EXPECT_EQ (row, juce::String::repeatedString ("w", waveWidth())) << c.picture;
        else if (c.start == 44000)
            EXPECT_EQ (row, juce::String::repeatedString ("g", waveWidth())) << c.picture;
        else
        {
            const auto range = view.getViewRange();
            // Frame 22050 is at 0.5 seconds. The view is centred there, so the marker falls in the
            // middle of the wave's columns.
            const auto marker = (int) ((0.5f - range.getStart()) / range.getLength() * waveWidth());
            // Columns marker - 1 to marker + 1 are left unchecked, which makes room for the
            // marker's line and for rounding.
            EXPECT_EQ (row.substring (0, marker - 1), juce::String::repeatedString ("g", marker - 1)) << c.picture;
            EXPECT_EQ (row.substring (marker + 2), juce::String::repeatedString ("w", waveWidth() - marker - 2)) << c.picture;
        }
    }

    // Zoomed in as far as the buttons go, the file is still there and the marker far outside.
    zoomIn (40);
    EXPECT_TRUE (view.showsWaveform());
    EXPECT_GE (view.getViewRange().getLength() * 44100.0f, (float) QSWaveformComponent::minimumVisibleFrames);
    // Zooming stops where another halving would go below the minimum, so the visible length ends
    // between one and two times that minimum.
    EXPECT_LT (view.getViewRange().getLength() * 44100.0f, 2.0f * QSWaveformComponent::minimumVisibleFrames);
    view.setSampleStart (0);
    EXPECT_EQ (count ('g'), 0);
    EXPECT_GT (count ('w'), 0);

    // Zoomed in this far the view reads the frames it shows from the file; a paint reads those,
    // not the half second between the marker and the view.
    bytesRead = 0;
    qsui::paintComponent (view);
    // The counter was set to 0 just before this paint, so neither loading the file nor the earlier
    // zooming adds to the total.
    EXPECT_LT (bytesRead.load(), 64 * 1024);
}
} // namespace

namespace
{
/** Counts how often it is painted: a child spread over the view is painted with every repaint
    of the view. */
struct PaintCounter : juce::Component
{
    void paint (juce::Graphics&) override { ++paints; }
    int paints = 0;
};

/** The columns of the view's top row tinted by the loop region (the waveform covers the rows
    below). */
juce::Range<int> loopColumns (juce::Component& view)
{
    const auto image = qsui::paintComponent (view);
    int first = -1, last = -1;

    // Row 2 lies above the wave. A pixel counts as tinted when its green is more than 40 above its
    // red; only the first and last such columns are kept, so a gap between them would go
    // unnoticed.
    for (int x = 0; x < image.getWidth(); ++x)
        if (const auto c = image.getPixelAt (x, 2); c.getGreen() > c.getRed() + 40)
        {
            first = first < 0 ? x : first;
            last = x;
        }

    // The end is one past the last tinted column, and without a tint the range is empty.
    return first < 0 ? juce::Range<int>() : juce::Range<int> (first, last + 1);
}

TEST_F (WaveformPictureTest, LoopPointsMovedWhileNotLoopingRepaintNothingAndAreDrawnOnceTheLoopIsOn)
{
    PaintCounter counter;
    counter.setInterceptsMouseClicks (false, false);
    view.addAndMakeVisible (counter);
    counter.setBounds (view.getLocalBounds());
    // Repaints reach paint() only for a component shown in a window, so the view needs one of its
    // own before paints can be counted.
    view.addToDesktop (0);
    view.setVisible (true);
    ASSERT_TRUE (qstest::pumpUntil ([&] { return counter.paints > 0; }));
    // Lets repaints left over from opening the window finish, otherwise they would be counted as
    // caused by the loop points.
    qstest::pumpFor (300);

    // A quarter to half of the second.
    const int w = view.getWaveArea().getWidth();
    const auto before = counter.paints;
    view.setLoopStart (11025);
    view.setLoopEnd (22050);
    qstest::pumpFor (200);
    // Both points were set while looping is off, so the count must not have moved at all, even
    // after the message loop has run.
    EXPECT_EQ (counter.paints, before);
    EXPECT_TRUE (loopColumns (view).isEmpty());

    view.setLooping (true);
    EXPECT_TRUE (qstest::pumpUntil ([&] { return counter.paints > before; }));
    // Frames 11025 and 22050 are a quarter and a half of the second. With a wave 370 columns wide
    // the tint would cover columns 92 to 185: the start is rounded down, the end rounded up and
    // included.
    EXPECT_EQ (loopColumns (view), juce::Range<int> ((int) (w * 0.25), (int) std::ceil (w * 0.5) + 1));

    // Looping, a moved end repaints at once.
    const auto looping = counter.paints;
    view.setLoopEnd (33075);
    EXPECT_TRUE (qstest::pumpUntil ([&] { return counter.paints > looping; }));
    EXPECT_EQ (loopColumns (view), juce::Range<int> ((int) (w * 0.25), (int) std::ceil (w * 0.75) + 1));
    // Moved only after the last check, to have a start marker in the saved picture too.
    view.setSampleStart (4410);
    qsui::saveSnapshot (view, "waveform-loop");
    view.removeFromDesktop();
}
} // namespace
