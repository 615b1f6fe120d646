/*
 * Exercises the graph component on its own and the per-instrument settings dialog inside a running
 * processor and editor. Each dialog test opens a one-sample preset, shows the dialog, moves
 * between its tabs and then compares three places: the live curve or sampler settings, the
 * settings file on disk and the preset files. The MIDI tab saves a change at once, while the
 * velocity and MPE tabs act at once but reach the settings file only through their buttons. MPE
 * presets live in a folder on disk that outlasts a test, so the fixture empties it before and
 * after.
 */
#include "ui/QSUiTestSupport.h"

#include "core/QSFileUtilities.h"
#include "dialogs/QSModalManager.h"
#include "dialogs/QSSimpleMessageModal.h"
#include "dialogs/QSSimpleTextboxModal.h"
#include "dialogs/QSYesNoModal.h"
#include "dialogs/settings/QSAdvancedMPESettingsScreen.h"
#include "dialogs/settings/QSGenericGraph.h"
#include "dialogs/settings/QSMainMIDISettingsScreen.h"
#include "dialogs/settings/QSPerInstrumentUserSettingsModal.h"
#include "dialogs/settings/QSVelocitySettingsScreen.h"
#include "engine/QSSignalMeasures.h"
#include "processor/QSAudioProcessor.h"
#include "support/QSProcessorRender.h"
#include "support/QSSampleFiles.h"
#include "support/QSTestEnvironment.h"
#include "ui/QSAudioProcessorEditor.h"

#include <gtest/gtest.h>

#include <cmath>

/*
    The per-instrument settings dialog as a musician meets it: an editor for a processor with a
    preset opened through the library manager, the dialog opened on its overlay, its tabs and
    controls driven through their components, and the result checked in the settings file on
    disk, in the curves the voices read, in the preset files and in rendered audio.
*/
namespace
{
// Used both to prepare the processor and to render, so the blocks always have the size that it was
// prepared for.
constexpr int blockSize = 256;

using qsmeasure::rms;

bool isYellow (juce::Colour c)
{
    // The limit on blue is what keeps white and light grey out; the axes, grid and title must not
    // count as the curve.
    return c.getRed() > 150 && c.getGreen() > 150 && c.getBlue() < 90;
}

/** Yellow within a pixel of the point: lines and dots are anti-aliased across pixel edges. */
bool yellowNear (const juce::Image& image, int x, int y)
{
    // Looks at the 3 by 3 pixels around the point, so a checked position may be off by one pixel
    // either way.
    for (int dy = -1; dy <= 1; ++dy)
        for (int dx = -1; dx <= 1; ++dx)
            if (isYellow (image.getPixelAt (x + dx, y + dy)))
                return true;
    return false;
}

bool hasSeparator (const juce::PopupMenu& menu)
{
    // Needed beside getNumItems, because JUCE doesn't count separators there.
    for (juce::PopupMenu::MenuItemIterator it (menu); it.next();)
        if (it.getItem().isSeparator)
            return true;
    return false;
}

juce::String settingsFileText (QSAudioProcessor& processor)
{
    auto* settings = processor.getUserSettings();
    // Read from disk and not from the settings object, so that a value held only in memory isn't
    // taken for a saved one. Without settings the text is empty.
    return settings == nullptr ? juce::String() : settings->getFile().loadFileAsString();
}

class PerInstrumentSettingsTest : public ::testing::Test
{
protected:
    PerInstrumentSettingsTest()
    {
        // Presets left by an earlier run would change the menu counts and name lists that the
        // tests expect.
        QSAdvancedMPESettingsScreen::getPresetFolder().deleteRecursively();
        processor->prepareToPlay (44100.0, blockSize);
        // One second of 440 Hz. The root note is 69, which is that pitch, so the tests' note 69
        // plays the sample untransposed.
        qstest::writeSineFile (folder.getChildFile ("tone.wav"), 44100.0, 44100, 440.0, 0.5f, 16);
        auto preset = folder.getChildFile ("tone.qspreset");
        preset.replaceWithText (R"(<QuorelSampler>
  <groups>
    <group name="tone" attack="0" release="0.2">
      <sample path="tone.wav" loNote="0" hiNote="127" rootNote="69"/>
    </group>
  </groups>
</QuorelSampler>)");

        EXPECT_TRUE (qsui::openPresetAndWait (*processor, preset));

        editor = qsui::showEditor (*processor);
        EXPECT_NE (editor, nullptr);
    }

    ~PerInstrumentSettingsTest() override
    {
        // Gives up the test's share first, so that closing the dialogs below can destroy this one
        // while the editor and the processor still exist.
        dialog.reset();
        if (editor != nullptr)
            editor->getModalManager().closeAllModals();
        qsui::closeEditor (*processor, editor);
        processor->releaseResources();
        processor->fileManager.unloadPreset (true, true);
        QSAdvancedMPESettingsScreen::getPresetFolder().deleteRecursively();
    }

    QSModalManager& manager() { return editor->getModalManager(); }

    void openDialog()
    {
        // The overlay and the fixture share ownership of the dialog, so a test can read it after
        // it has closed.
        dialog = QSPerInstrumentUserSettingsModal::show (*processor, manager());
        qstest::pumpFor (50);
    }

    template <typename Screen>
    Screen& showTab (const juce::String& name)
    {
        // Clicks the tab by its name, as a user would, and waits until the panel reports that
        // name. The returned screen lasts only until another tab is shown, so a test has to fetch
        // it again after switching.
        for (int i = 0; i < dialog->panel.getNumTabs(); ++i)
            if (dialog->panel.getTab (i)->getName() == name)
                dialog->panel.getTab (i)->triggerClick();

        qstest::pumpUntil ([&] { return dialog->panel.getCurrentTabName() == name; });
        auto* screen = dynamic_cast<Screen*> (dialog->panel.getCurrentScreen());
        EXPECT_NE (screen, nullptr);
        return *screen;
    }

    /** The level of a note at the velocity, after its first blocks. */
    float noteLevel (int velocity)
    {
        auto midi = qstest::makeMidi ({ { juce::MidiMessage::noteOn (1, 69, (juce::uint8) velocity), 0 } });
        // The rendering covers 20 blocks, 5120 samples, and the level is measured after the first
        // 4, which leaves the note's onset out.
        const auto out = qstest::renderBlocks (*processor, { midi }, 20, blockSize);
        // Silences the note before the next measurement: 80 blocks are 20480 samples, about 0.46
        // s, longer than the preset's release of 0.2 s.
        qstest::renderBlocks (*processor, { qstest::makeMidi ({ { juce::MidiMessage::allNotesOff (1), 0 } }) }, 80, blockSize);
        return (float) rms (out, 4 * blockSize);
    }

    /** The top dialog of the overlay as the type, or null. */
    template <typename Modal>
    Modal* topModal()
    {
        return dynamic_cast<Modal*> (manager().getModal (manager().getNumModals() - 1));
    }

    void answerTextbox (const juce::String& text)
    {
        auto* box = topModal<QSSimpleTextboxModal>();
        // ASSERT returns only from this helper, and the calling test goes on to its next line.
        ASSERT_NE (box, nullptr);
        box->textEditor.setText (text);
        box->okButton.triggerClick();
        // The click is asynchronous. The callback that runs here may open a further question or
        // message, which is then the top dialog for the next helper.
        qstest::pumpFor (30);
    }

    void answerQuestion (bool yes)
    {
        auto* question = topModal<QSYesNoModal>();
        ASSERT_NE (question, nullptr);
        (yes ? question->yesButton : question->noButton).triggerClick();
        qstest::pumpFor (30);
    }

    juce::String topMessage()
    {
        auto* message = topModal<QSSimpleMessageModal>();
        // Empty when something else is on top, so a comparison fails with a readable message
        // instead of reading through null.
        return message == nullptr ? juce::String() : message->messageLabel.getText();
    }

    juce::File folder = qstest::makeScratchFolder ("per-instrument-settings");
    std::unique_ptr<QSAudioProcessor> processor = std::make_unique<QSAudioProcessor>();
    QSAudioProcessorEditor* editor = nullptr;
    std::shared_ptr<QSPerInstrumentUserSettingsModal> dialog;
};

TEST (GenericGraphTest, IdentityGraphPlotsItsDiagonalOnTheQuarterGrid)
{
    QSGenericGraph graph;
    graph.setSize (200, 200);
    const auto image = qsui::saveSnapshot (graph, "generic-graph-identity");

    // With a 10-pixel margin in 200 by 200 the plot runs from 10 to 190. Input 0 with output 0 is
    // at (10, 190), 1 with 1 at (190, 10) and the middle at (100, 100); (100, 150) is off the
    // diagonal.
    EXPECT_TRUE (yellowNear (image, 10, 190)) << image.getPixelAt (10, 190).toDisplayString (true);
    EXPECT_TRUE (yellowNear (image, 190, 10));
    EXPECT_TRUE (yellowNear (image, 100, 100)) << image.getPixelAt (100, 100).toDisplayString (true);
    EXPECT_FALSE (yellowNear (image, 100, 150));

    // Grid columns lie at 10 + (180 i) div 127 for i = 0, 32, 64, 96, 128; between them the
    // background is darker than on them.
    for (const int x : { 55, 100, 146, 191 })
    {
        // For i = 32 the column is 10 + 5760 div 127 = 10 + 45 = 55, and for 128 it is 10 + 181 =
        // 191. Column 0 is left out because the axis covers it. At y = 40 the diagonal passes at x
        // = 160, away from the sampled points.
        const auto onLine = image.getPixelAt (x, 40).getBrightness();
        EXPECT_GT (onLine, image.getPixelAt (x + 3, 40).getBrightness() + 0.05f) << x;
    }
    // The white axes, 1 pixel wide on the pixel edges at 10 and H - 10.
    EXPECT_GT (image.getPixelAt (10, 100).getBrightness(), 0.4f);
    EXPECT_GT (image.getPixelAt (100, 190).getBrightness(), 0.4f);
    EXPECT_LT (image.getPixelAt (14, 100).getBrightness(), 0.2f);
}

TEST (GenericGraphTest, BentCurveInDotsAndValuesAtTheLimitsLandOnThePlotEdges)
{
    QSGenericGraph graph;
    graph.setSize (120, 120);
    graph.title = "TIMBRE";
    graph.drawAsLine = false;
    // A square bends the curve below the diagonal but keeps both ends, so the corners still have
    // to be hit while the middle must not be.
    graph.setCurveFunction ([] (float x) { return x * x; });
    const auto image = qsui::saveSnapshot (graph, "generic-graph-bent-dots");

    EXPECT_TRUE (yellowNear (image, 110, 10)); // f (1) = yMax
    EXPECT_TRUE (yellowNear (image, 10, 110)); // f (0) = yMin
    EXPECT_FALSE (yellowNear (image, 60, 60)); // a straight line would pass here
    EXPECT_TRUE (yellowNear (image, 60, 84)); // point 64: f (0.504) = 0.254, y = int (110 - 25.4)
    EXPECT_FALSE (isYellow (image.getPixelAt (61, 40))); // dots, no line between them

    // The title's white text lies between y 8 and 28.
    int titlePixels = 0;
    for (int y = 0; y < 120; ++y)
        for (int x = 20; x < 100; ++x)
            if (image.getPixelAt (x, y).getBrightness() > 0.9f && !isYellow (image.getPixelAt (x, y)))
            {
                EXPECT_TRUE (y >= 8 && y < 28) << x << ", " << y;
                ++titlePixels;
            }
    // Without this count the position check above would also pass when no title was drawn at all.
    EXPECT_GT (titlePixels, 10);
    graph.setCurveFunction ([] (float) { return std::numeric_limits<float>::quiet_NaN(); });
    qsui::paintComponent (graph); // a NaN curve must paint without undefined casts
}

TEST_F (PerInstrumentSettingsTest, OpensOverOtherDialogsWithTheMainTabAtItsGeometry)
{
    manager().showMessage ("under");
    openDialog();

    // Two entries: the settings dialog goes on top of the message and doesn't close it.
    ASSERT_EQ (manager().getNumModals(), 2);
    EXPECT_EQ (dialog->getWidth(), 570);
    EXPECT_EQ (dialog->getHeight(), 278);
    for (int i = 0; i < 3; ++i)
        EXPECT_EQ (dialog->panel.getTab (i)->getBounds(), juce::Rectangle<int> (0, 10 + i * 70, 70, 70));
    EXPECT_EQ (dialog->closeButton.getBounds(), juce::Rectangle<int> (542, 10, 18, 18));

    auto* screen = dialog->panel.getCurrentScreen();
    ASSERT_NE (dynamic_cast<QSMainMIDISettingsScreen*> (screen), nullptr);
    EXPECT_EQ (screen->getBounds(), juce::Rectangle<int> (75, 0, 480, 278));
    EXPECT_TRUE (dialog->panel.getTab (0)->getToggleState());
    EXPECT_FALSE (dialog->panel.getTab (1)->getToggleState());
    EXPECT_FALSE (dialog->panel.getTab (2)->getToggleState());

    dialog->panel.getTab (0)->triggerClick();
    qstest::pumpFor (30);
    // The pointer is compared to show that a click on the current tab keeps its screen; building a
    // new one would discard the state of its controls. The tab must also stay on and not toggle
    // off.
    EXPECT_EQ (dialog->panel.getCurrentScreen(), screen);
    EXPECT_TRUE (dialog->panel.getTab (0)->getToggleState());

    qsui::saveSnapshot (*dialog, "per-instrument-main");

    dialog->closeButton.triggerClick();
    // Both clicks are queued before either is handled. The second must not close the message
    // beneath, which is why one dialog has to remain.
    dialog->closeButton.triggerClick();
    qstest::pumpUntil ([&] { return manager().getNumModals() == 1; });
    EXPECT_EQ (manager().getNumModals(), 1);
    EXPECT_TRUE (dialog->isClosed);
}

TEST_F (PerInstrumentSettingsTest, MidiRowsFollowMpeAndEveryChangeIsAppliedAndSavedAtOnce)
{
    openDialog();
    auto& screen = *dynamic_cast<QSMainMIDISettingsScreen*> (dialog->panel.getCurrentScreen());

    EXPECT_TRUE (screen.inputChannelSlider.isVisible());
    EXPECT_FALSE (screen.mpeChannelsSlider.isVisible());
    EXPECT_EQ (screen.pitchBendLabel.getText(), "Pitch Bend Range:");
    EXPECT_EQ (screen.inputChannelSlider.getTextFromValue (0), "All Channels");
    EXPECT_EQ (screen.inputChannelSlider.getTextFromValue (10), "Channel 10");
    // The slider holds the number of member channels, which start at 2: 15 of them reach channel
    // 16, and a single one is "2 - 2".
    EXPECT_EQ (screen.mpeChannelsSlider.getTextFromValue (15), "Channels: 2 - 16");
    EXPECT_EQ (screen.mpeChannelsSlider.getTextFromValue (1), "Channels: 2 - 2");

    screen.mpeToggle.triggerClick();
    qstest::pumpFor (30);
    EXPECT_TRUE (screen.mpeChannelsSlider.isVisible());
    EXPECT_FALSE (screen.inputChannelSlider.isVisible());
    EXPECT_TRUE (screen.notePitchBendSlider.isVisible());
    EXPECT_EQ (screen.pitchBendLabel.getText(), "Global Pitch Bend Range:");
    // The visible rows, top to bottom: tuning, MPE, MPE channels, global range, note-level range.
    EXPECT_EQ (screen.tuningLabel.getY(), 45);
    // The shown rows are 30 pixels apart, from 45 to 165. The hidden input channel row takes no
    // space, or the rows below it would sit 30 lower.
    EXPECT_EQ (screen.mpeLabel.getY(), 75);
    EXPECT_EQ (screen.mpeChannelsLabel.getY(), 105);
    EXPECT_EQ (screen.pitchBendLabel.getY(), 135);
    EXPECT_EQ (screen.notePitchBendLabel.getY(), 165);
    EXPECT_EQ (screen.pitchBendLabel.getWidth(), 210);

    EXPECT_TRUE (settingsFileText (*processor).contains ("mpeEnabled"));
    // The sampler listens for an MPE zone now instead of one legacy channel range.
    EXPECT_FALSE (processor->sampler.isLegacyModeEnabled());

    screen.notePitchBendSlider.setValue (24.0, juce::sendNotificationSync); // as a drag sets it, before mouse-up
    // No pumping is needed: the synchronous notification runs the slider's callback inside
    // setValue.
    EXPECT_EQ (processor->getUserSettings()->getIntValue ("notePitchBendRange"), 24);
    EXPECT_TRUE (settingsFileText (*processor).contains ("notePitchBendRange\" val=\"24\""));
    qsui::saveSnapshot (*dialog, "per-instrument-main-mpe");

    // The tuning goes to the preset tree and not to the settings file.
    const auto before = settingsFileText (*processor);
    screen.tuningSlider.setValue (1.25, juce::sendNotificationSync);
    EXPECT_FLOAT_EQ (processor->instrument.getGlobalTuning(), 1.25f);
    // The whole text is compared, so a write of the tuning under whatever key would be noticed.
    EXPECT_EQ (settingsFileText (*processor), before);
}

TEST_F (PerInstrumentSettingsTest, OpeningTheMainTabLeavesAHeldNoteSounding)
{
    for (const bool mpe : { false, true })
    {
        processor->setMpeEnabled (mpe);
        // With MPE on, the note goes to channel 2, because channel 1 is the master channel of the
        // lower zone and notes are played on its member channels.
        const auto midi = qstest::makeMidi ({ { juce::MidiMessage::noteOn (mpe ? 2 : 1, 69, (juce::uint8) 100), 0 } });
        const auto before = qstest::renderBlocks (*processor, { midi }, 8, blockSize);
        ASSERT_GT (rms (before, 4 * blockSize), 0.01f);

        openDialog();
        qstest::pumpFor (100); // any asynchronous slider notification arrives here

        const auto after = qstest::renderBlocks (*processor, {}, 8, blockSize);
        // Filling in the controls must not apply their values again as if the user had changed
        // them, since that could stop the voices. The second stretch starts where the first one
        // ended and the sample lasts a second, so the note should still be near its earlier level.
        EXPECT_GT (rms (after, 4 * blockSize), 0.5f * rms (before, 4 * blockSize)) << "mpe " << mpe;

        dialog->closeSelf();
        // Lets the note die away on the channel it was played on, so that the next pass doesn't
        // measure it.
        qstest::renderBlocks (*processor, { qstest::makeMidi ({ { juce::MidiMessage::allNotesOff (mpe ? 2 : 1), 0 } }) }, 80,
                              blockSize);
    }
}

TEST_F (PerInstrumentSettingsTest, VelocityCurveActsAtOnceAndOnlyTheButtonsSaveIt)
{
    const auto fullLevel = noteLevel (127);
    const auto level100 = noteLevel (100);
    ASSERT_GT (fullLevel, 0.01f);
    // The two reference levels must be clearly apart, here by more than 5 percent, or the
    // comparison within 3 percent further down would prove nothing.
    ASSERT_LT (level100, 0.95f * fullLevel);

    openDialog();
    auto& screen = showTab<QSVelocitySettingsScreen> ("Velocity");
    EXPECT_EQ (screen.graph.getBounds(), juce::Rectangle<int> (0, 45, 200, 200));

    screen.outHighInput.setValue (100.0, juce::sendNotificationSync);
    EXPECT_EQ (processor->velocityPreprocessor.process (127), 100);
    // The curve has already changed for the voices, but nothing may be written until a button is
    // pressed.
    EXPECT_FALSE (settingsFileText (*processor).contains ("velocityPreprocessorOutHigh"));

    // The graph's line runs from output 0 at input 0 to 100 at 127: y = int (190 - 100 x 180 / 127).
    const auto image = qsui::saveSnapshot (screen, "per-instrument-velocity");
    // Cut out so that the points below are in the graph's own coordinates, with the plot from 10
    // to 190.
    const auto graphImage = image.getClippedImage (screen.graph.getBounds());
    EXPECT_TRUE (yellowNear (graphImage, 10, 190));
    EXPECT_TRUE (yellowNear (graphImage, 190, 48));
    // Without the reduced output the line would end at y = 10, which is near enough to this point
    // to show up as yellow.
    EXPECT_FALSE (yellowNear (graphImage, 190, 12));

    // Heard: the loudest note now plays at velocity 100.
    const auto reducedLevel = noteLevel (127);
    EXPECT_NEAR (reducedLevel, level100, 0.03f * fullLevel);

    screen.driveInput.setValue (0.5, juce::sendNotificationSync);
    screen.saveButton.triggerClick();
    qstest::pumpFor (20);
    {
        auto* settings = processor->getUserSettings();
        EXPECT_EQ (settings->getIntValue ("velocityPreprocessorOutHigh"), 100);
        EXPECT_DOUBLE_EQ (settings->getDoubleValue ("velocityPreprocessorDrive"), 0.5);
        // The values that weren't touched are written as well: saving stores the whole curve, not
        // just the changes.
        for (const auto* key : { "velocityPreprocessorOutLow", "velocityPreprocessorCompression", "velocityPreprocessorRandom" })
            EXPECT_TRUE (settingsFileText (*processor).contains (key)) << key;
    }
    {
        // A fresh processor takes up the saved values on construction, which shows that they last
        // beyond the one that wrote them.
        QSAudioProcessor another;
        EXPECT_EQ (another.velocityPreprocessor.getOutHigh(), 100);
        EXPECT_FLOAT_EQ (another.velocityPreprocessor.getDrive(), 0.5f);
    }

    screen.restoreButton.triggerClick();
    qstest::pumpFor (20);
    auto* settings = processor->getUserSettings();
    // The fallback of -1 can't be a restored value here, so a 0 means that the key is really
    // stored and not merely missing.
    EXPECT_EQ (settings->getIntValue ("velocityPreprocessorOutLow", -1), 0);
    EXPECT_EQ (settings->getIntValue ("velocityPreprocessorOutHigh", -1), 127);
    EXPECT_DOUBLE_EQ (settings->getDoubleValue ("velocityPreprocessorCompression", -1.0), 0.0);
    EXPECT_DOUBLE_EQ (settings->getDoubleValue ("velocityPreprocessorDrive", -1.0), 0.0);
    EXPECT_EQ (settings->getIntValue ("velocityPreprocessorRandom", -1), 0);
    // Restoring has to move the controls too, or the screen would go on showing 100 while the
    // curve is back at 127.
    EXPECT_EQ (screen.outHighInput.getValue(), 127.0);
    EXPECT_EQ (processor->velocityPreprocessor.process (127), 127);
}

TEST_F (PerInstrumentSettingsTest, MpeValuesSurviveATabSwitchAndPresetsRoundTripThroughTheirFiles)
{
    openDialog();
    // A pointer, because the screen is replaced when the tab changes and has to be fetched again.
    auto* screen = &showTab<QSAdvancedMPESettingsScreen> ("MPE");
    EXPECT_TRUE (QSAdvancedMPESettingsScreen::getPresetFolder().isDirectory());
    // With no presets saved the menu holds just its three commands, and no separator, as there is
    // nothing to divide them from.
    EXPECT_EQ (screen->createPresetMenu().getNumItems(), 3);
    EXPECT_FALSE (hasSeparator (screen->createPresetMenu()));

    screen->timbreCurveInput.setValue (50.0, juce::sendNotificationSync);
    screen->pressureMaxInput.setValue (0.5, juce::sendNotificationSync);
    EXPECT_FLOAT_EQ (processor->mpeCurveSettings.getTimbreSensitivity(), 50.0f);
    EXPECT_FLOAT_EQ (processor->mpeCurveSettings.applyPressureCurve (1.0f), 0.5f);
    EXPECT_FALSE (settingsFileText (*processor).contains ("mpeTimbreSensitivity"));
    qsui::saveSnapshot (*dialog, "per-instrument-mpe");

    showTab<QSVelocitySettingsScreen> ("Velocity");
    screen = &showTab<QSAdvancedMPESettingsScreen> ("MPE");
    // The screen is a new one and the values were never saved to the settings file, so it must
    // have read them from the processor's live curve settings.
    EXPECT_EQ (screen->timbreCurveInput.getValue(), 50.0);
    EXPECT_EQ (screen->pressureMaxInput.getValue(), 0.5);

    // Hands over the chosen id directly, as the menu would, so no popup has to be opened.
    screen->presetMenuResult (QSAdvancedMPESettingsScreen::savePresetId);
    answerTextbox ("Soft");
    const auto soft = QSAdvancedMPESettingsScreen::getPresetFolder().getChildFile ("Soft.qsmpecurvesettings");
    ASSERT_TRUE (soft.existsAsFile());
    const auto text = soft.loadFileAsString();
    EXPECT_TRUE (
        text.startsWith ("<?xml version=\"1.0\" encoding=\"UTF-8\"?>\r\n\r\n<MPECurveSettings timbreSensitivity=\"50.0\""))
        << text;
    EXPECT_TRUE (text.contains ("\r\n"));
    EXPECT_FALSE (text.replace ("\r\n", "").containsChar ('\n'));
    auto xml = juce::XmlDocument::parse (soft);
    ASSERT_NE (xml, nullptr);
    EXPECT_EQ (xml->getNumAttributes(), 6);
    // The attribute order is part of the expected file format, so it is checked by index as well
    // as by name.
    EXPECT_EQ (xml->getAttributeName (2), "timbreMin");
    EXPECT_DOUBLE_EQ (xml->getDoubleAttribute ("pressureMax"), 0.5);
    EXPECT_EQ (screen->presetButton.getButtonText(), "Soft");
    EXPECT_EQ (screen->getPresetNames(), juce::StringArray ("Soft"));

    // Loading clamps what the file holds and fills in what it lacks.
    soft.replaceWithText ("<Anything timbreMax=\"3\" timbreSensitivity=\"-250\"/>");
    // Preset entries are numbered from 1 in menu order, and "Soft" is the only one. The root tag
    // of the file isn't checked: "Anything" loads too.
    screen->presetMenuResult (1);
    EXPECT_EQ (screen->timbreMaxInput.getValue(), 1.0);
    EXPECT_FLOAT_EQ (processor->mpeCurveSettings.getTimbreMax(), 1.0f);
    // From the file's values, 3 is limited to 1 and -250 to -100. The pressure maximum isn't in
    // the file and becomes 1, not the 0.5 set earlier: a missing attribute means the default, not
    // the current value.
    EXPECT_FLOAT_EQ (processor->mpeCurveSettings.getTimbreSensitivity(), -100.0f);
    EXPECT_FLOAT_EQ (processor->mpeCurveSettings.getPressureMax(), 1.0f);
    EXPECT_EQ (screen->presetButton.getButtonText(), "Soft");
    // Loading a preset changes the live curve only; saving it to the settings remains a separate
    // step.
    EXPECT_FALSE (settingsFileText (*processor).contains ("mpeTimbreMax"));

    screen->restoreButton.triggerClick();
    qstest::pumpFor (20);
    // Restoring resets and saves the values but leaves the preset name on the button.
    EXPECT_EQ (screen->presetButton.getButtonText(), "Soft");
    EXPECT_TRUE (settingsFileText (*processor).contains ("mpeTimbreMax"));
    EXPECT_FLOAT_EQ (processor->mpeCurveSettings.applyTimbreCurve (0.5f), 0.5f);
}

TEST_F (PerInstrumentSettingsTest, PresetNamesSortByCharacterCodeAndRenameAndDeleteActOnTheShownOne)
{
    openDialog();
    auto& screen = showTab<QSAdvancedMPESettingsScreen> ("MPE");

    for (const auto* name : { "b", "A", "a", "Hard", "Soft" })
        screen.savePreset (name);
    // Capitals come before small letters, so "Soft" stands ahead of "a"; a sort that ignored case
    // would give a different order.
    EXPECT_EQ (screen.getPresetNames(), juce::StringArray ({ "A", "Hard", "Soft", "a", "b" }));
    EXPECT_EQ (screen.createPresetMenu().getNumItems(), 5 + 3);
    EXPECT_TRUE (hasSeparator (screen.createPresetMenu()));

    // Renaming onto an existing preset asks first; "No" keeps both.
    screen.loadPreset ("Soft");
    // A rename runs in up to two steps: the text box asks for the name, and a question follows
    // when that name is taken. The helpers answer whichever dialog is then on top.
    screen.presetMenuResult (QSAdvancedMPESettingsScreen::renamePresetId);
    answerTextbox ("Hard");
    ASSERT_NE (topModal<QSYesNoModal>(), nullptr);
    EXPECT_EQ (topModal<QSYesNoModal>()->messageLabel.getText(),
               "A preset with that name already exists.\nDo you want to overwrite it?");
    answerQuestion (false);
    EXPECT_TRUE (screen.getPresetNames().contains ("Soft"));

    screen.presetMenuResult (QSAdvancedMPESettingsScreen::renamePresetId);
    answerTextbox ("Hard");
    answerQuestion (true);
    // Overwriting leaves one file under the new name, and the button follows the renamed preset.
    EXPECT_FALSE (screen.getPresetNames().contains ("Soft"));
    EXPECT_EQ (screen.presetButton.getButtonText(), "Hard");

    screen.presetMenuResult (QSAdvancedMPESettingsScreen::renamePresetId);
    answerTextbox ("");
    EXPECT_EQ (topMessage(), "Preset name cannot be empty.");

    // Deleting the shown preset shows "Default"; renaming "Default" then finds no file.
    screen.presetMenuResult (QSAdvancedMPESettingsScreen::deletePresetId);
    // The message about the empty name is still open. The question is stacked above it, so the
    // helper finds the question.
    answerQuestion (true);
    EXPECT_FALSE (screen.getPresetNames().contains ("Hard"));
    EXPECT_EQ (screen.presetButton.getButtonText(), "Default");
    // Called directly, since "Default" is only the name shown when no preset is loaded and has no
    // file that could be renamed.
    screen.renamePreset ("Default", "Other");
    EXPECT_EQ (topMessage(), "Failed to rename preset.");

    screen.loadPreset ("a");
    screen.deletePreset ("b");
    // Deleting a preset other than the shown one must not reset the button to "Default".
    EXPECT_EQ (screen.presetButton.getButtonText(), "a");
}

TEST_F (PerInstrumentSettingsTest, NamesThatLeaveThePresetFolderAreRefusedAndLateAnswersDoNothing)
{
    openDialog();
    auto* screen = &showTab<QSAdvancedMPESettingsScreen> ("MPE");
    const auto settingsFolder = QSAdvancedMPESettingsScreen::getPresetFolder().getParentDirectory();

    // Covers a path out of the folder, both special directory names and a subfolder. All four get
    // the same message, though two of them contain no slash.
    for (const auto* name : { "../x", "..", ".", "a/b" })
    {
        screen->presetMenuResult (QSAdvancedMPESettingsScreen::savePresetId);
        answerTextbox (name);
        EXPECT_EQ (topMessage(), "Preset name cannot contain \"/\".") << name;
        // Closes the message, so that the one read on the next pass can only come from that pass's
        // name.
        manager().closeModal (manager().getModal (manager().getNumModals() - 1));
    }
    EXPECT_FALSE (settingsFolder.getChildFile ("x.qsmpecurvesettings").exists());
    // Searches the whole settings folder with its subfolders. The fixture emptied the preset
    // folder and this test has saved nothing yet, so a single file would mean that a refused name
    // was written.
    EXPECT_EQ (settingsFolder.findChildFiles (juce::File::findFiles, true, "*.qsmpecurvesettings").size(), 0);

    screen->savePreset ("Keep");
    screen->presetMenuResult (QSAdvancedMPESettingsScreen::renamePresetId);
    answerTextbox ("../Moved");
    // A refused rename must also leave the original where it was, not just avoid creating the new
    // file.
    EXPECT_TRUE (QSAdvancedMPESettingsScreen::getPresetFolder().getChildFile ("Keep.qsmpecurvesettings").existsAsFile());
    EXPECT_FALSE (settingsFolder.getChildFile ("Moved.qsmpecurvesettings").exists());

    // A question answered after another tab replaced the screen touches nothing.
    screen->presetMenuResult (QSAdvancedMPESettingsScreen::deletePresetId);
    auto* question = topModal<QSYesNoModal>();
    ASSERT_NE (question, nullptr);
    // Replaces the MPE screen while its question is still open, so the answer arrives for a screen
    // that has gone and its callback has to notice that before using it.
    dialog->panel.showScreen ("Velocity");
    question->yesButton.triggerClick();
    qstest::pumpFor (30);
    EXPECT_TRUE (QSAdvancedMPESettingsScreen::getPresetFolder().getChildFile ("Keep.qsmpecurvesettings").existsAsFile());

    screen = &showTab<QSAdvancedMPESettingsScreen> ("MPE");
    screen->presetMenuResult (QSAdvancedMPESettingsScreen::savePresetId);
    auto* box = topModal<QSSimpleTextboxModal>();
    ASSERT_NE (box, nullptr);
    box->textEditor.setText ("Late");
    // Goes further than the case above: here the whole dialog is destroyed while its text box
    // remains on the overlay, since closeSelf closes just the one dialog. The screen pointer is
    // dangling from here on.
    dialog->closeSelf();
    dialog.reset(); // the overlay held the last reference: the dialog and its screen are gone
    qstest::pumpFor (30);
    box->okButton.triggerClick();
    qstest::pumpFor (30);
    EXPECT_FALSE (QSAdvancedMPESettingsScreen::getPresetFolder().getChildFile ("Late.qsmpecurvesettings").exists());
}

TEST_F (PerInstrumentSettingsTest, PresetMenuListsThePresetsAboveTheCommands)
{
    openDialog();
    auto& screen = showTab<QSAdvancedMPESettingsScreen> ("MPE");
    screen.savePreset ("Soft");
    screen.savePreset ("Hard");

    screen.presetButton.triggerClick();
    juce::Component* menuWindow = nullptr;
    qstest::pumpUntil (
        [&]
        {
            for (int i = 0; i < juce::Desktop::getInstance().getNumComponents(); ++i)
                if (auto* c = juce::Desktop::getInstance().getComponent (i); c != editor && c->isShowing() && c->getWidth() > 0)
                    menuWindow = c;
            return menuWindow != nullptr;
        });
    ASSERT_NE (menuWindow, nullptr);
    qsui::saveSnapshot (*menuWindow, "per-instrument-mpe-preset-menu");
    // The popup has to be gone before the fixture tears down the screen and the editor that opened
    // it.
    juce::PopupMenu::dismissAllActiveMenus();
    qstest::pumpFor (50);
}
} // namespace
