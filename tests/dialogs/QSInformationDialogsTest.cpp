/*
 * Opens three information dialogs over a live editor and checks what they show, where their parts
 * lie and how two of them close. The fixture loads a small preset into a processor and shows a
 * 1000 by 500 editor, and the tests put dialogs on that editor's modal manager. Keys passed
 * straight to a dialog act within the call, while button clicks arrive through the message loop
 * and must be pumped for. A dialog that is examined after closing is held by the test's own shared
 * pointer.
 */
#include "ui/QSUiTestSupport.h"

#include "core/QSLogger.h"
#include "dialogs/QSAboutBoxModal.h"
#include "dialogs/QSCodeViewerModal.h"
#include "dialogs/QSConsoleLogModal.h"
#include "dialogs/QSModalManager.h"
#include "processor/QSAudioProcessor.h"
#include "support/QSSampleFiles.h"
#include "support/QSTestEnvironment.h"
#include "ui/QSAudioProcessorEditor.h"
#include "ui/QSMainViewScreen.h"

#include <gtest/gtest.h>

/*
    The console, the about box and the XML viewer as the user opens them: from the editor of a
    processor with a preset opened through the library manager, on its overlay, then typed at,
    closed by their keys and buttons, and photographed.
*/
namespace
{
class InformationDialogsTest : public ::testing::Test
{
protected:
    // The processor already exists here, since member initialisers run before this body. Failures
    // are reported with EXPECT because GoogleTest's ASSERT macros return from the function, which
    // a constructor doesn't allow.
    InformationDialogsTest()
    {
        const auto folder = qstest::makeScratchFolder ("info-dialogs");
        qstest::writeSineFile (folder.getChildFile ("tone.wav"), 44100.0, 4410, 440.0, 0.5f, 16);
        preset = folder.getChildFile ("Viewer.qspreset");
        preset.replaceWithText (R"(<QuorelSampler>
  <ui width="812" height="375"><tab><labeled-knob label="Cutoff" x="10" y="10"/></tab></ui>
  <groups volume="0dB"><group><sample path="tone.wav" loNote="60" hiNote="72" rootNote="69"/></group></groups>
</QuorelSampler>)");

        processor->fileManager.openFile (juce::URL (preset), false, false, QSLoadOrigin::user);
        EXPECT_TRUE (qsui::waitForLoad (*processor));

        editor = qsui::showEditor (*processor);
        editor->setSize (1000, 500);
    }

    ~InformationDialogsTest() override
    {
        // The editor goes first, while its processor still has the preset loaded; the processor
        // itself is destroyed after this body, with the members.
        qsui::closeEditor (*processor, editor);
        processor->fileManager.unloadPreset (true, true);
    }

    QSModalManager& modals() { return editor->getModalManager(); }

    template <typename Dialog>
    Dialog* top()
    {
        // The last entry is the topmost dialog. The count is tested first so that an empty stack
        // gives null instead of asking for index -1; a top dialog of another type gives null too.
        return modals().getNumModals() > 0 ? dynamic_cast<Dialog*> (modals().getModal (modals().getNumModals() - 1)) : nullptr;
    }

    juce::File preset;
    std::unique_ptr<QSAudioProcessor> processor = std::make_unique<QSAudioProcessor>();
    QSAudioProcessorEditor* editor = nullptr;
};

TEST_F (InformationDialogsTest, TheXmlViewerShowsThePresetReadOnlyAndEscapeOrF11CloseIt)
{
    // This message is here to be replaced: without it, a count of 1 below would not show that the
    // viewer closes what was open.
    modals().showMessage ("an earlier dialog");
    editor->showPresetXml();

    ASSERT_EQ (modals().getNumModals(), 1) << "the viewer closes the other dialogs";
    auto* viewer = top<QSCodeViewerModal>();
    ASSERT_NE (viewer, nullptr);
    EXPECT_EQ (viewer->getBounds().getWidth(), 1000 - 40);
    EXPECT_EQ (viewer->getBounds().getHeight(), 500 - 40);
    // The viewer is 960 by 460. The text starts below a 36-pixel row with 7 pixels above and below
    // it (7 + 36 + 7 = 50), and its height of 460 - 57 = 403 ends at 453, leaving 7 at the bottom.
    EXPECT_EQ (viewer->editor.getBounds(), juce::Rectangle<int> (7, 50, 960 - 14, 460 - 57));
    EXPECT_EQ (viewer->closeButton.getBounds(), juce::Rectangle<int> (7, 7, 46, 36));
    EXPECT_EQ (viewer->titleLabel.getBounds(), juce::Rectangle<int> ((960 - 200) / 2, 7, 200, 36));

    const auto text = viewer->document.getAllContent();
    EXPECT_TRUE (text.startsWith ("<?xml version=\"1.0\" encoding=\"UTF-8\"?>\r\n")) << text.substring (0, 60);
    EXPECT_TRUE (text.contains ("<labeled-knob")) << text;
    EXPECT_TRUE (text.contains ("\r\n")) << "the lines end in CR LF";
    // With the CR LF pairs taken out, a line feed that is left would be a bare one, so this rules
    // out mixed line endings.
    EXPECT_FALSE (text.replace ("\r\n", "").contains ("\n"));
    EXPECT_FALSE (text.contains ("_samplePath")) << "no host-state attributes";
    EXPECT_EQ (viewer->document.getNewLineCharacters(), "\r\n");
    EXPECT_TRUE (viewer->editor.isReadOnly());
    // Filling the viewer must not count as an edit: there is nothing to undo back to an empty
    // text, and the document isn't marked as changed.
    EXPECT_FALSE (viewer->document.getUndoManager().canUndo());
    EXPECT_FALSE (viewer->document.hasChangedSinceSavePoint());
    EXPECT_FLOAT_EQ (viewer->editor.getFont().getHeight(), 18.0f);
    EXPECT_EQ (viewer->editor.findColour (juce::CodeEditorComponent::backgroundColourId).getARGB(), 0xff3c3c3cu);

    const auto scheme = viewer->editor.getColourScheme();
    ASSERT_EQ (scheme.types.size(), 11);
    EXPECT_EQ (scheme.types[0].name, "Error");
    EXPECT_EQ (scheme.types[7].name, "String");
    EXPECT_EQ (scheme.types[7].colour.getARGB(), 0xffbc45ddu);
    EXPECT_EQ (scheme.types[10].name, "Preprocessor Text");

    qstest::pumpFor (100);
    qsui::saveSnapshot (*editor, "xml-viewer");

    // Typing into the text changes nothing, and other keys are left to the editor inside.
    viewer->editor.grabKeyboardFocus();
    viewer->editor.insertTextAtCaret ("typed");
    viewer->editor.keyPressed (juce::KeyPress ('x', {}, 'x'));
    viewer->editor.keyPressed (juce::KeyPress (juce::KeyPress::deleteKey));
    EXPECT_EQ (viewer->document.getAllContent(), text);
    EXPECT_FALSE (viewer->keyPressed (juce::KeyPress ('a', {}, 'a')));

    const juce::KeyPress closers[] = { juce::KeyPress (juce::KeyPress::escapeKey), juce::KeyPress (juce::KeyPress::F11Key) };

    for (const auto& key : closers)
    {
        // On the first pass the viewer from above is still open and is replaced, so the count is 1
        // before either key and 0 after it. The dialog is looked up anew each time because the
        // earlier pointer may no longer be valid.
        editor->showPresetXml();
        ASSERT_NE (top<QSCodeViewerModal>(), nullptr);
        EXPECT_TRUE (top<QSCodeViewerModal>()->keyPressed (key)) << key.getTextDescription();
        EXPECT_EQ (modals().getNumModals(), 0) << key.getTextDescription();
    }

    editor->showPresetXml();
    top<QSCodeViewerModal>()->closeButton.triggerClick();
    // triggerClick only posts a message, so the dialog closes once the loop runs; the wait gives
    // up after 2000 ms and the check below then fails.
    qstest::pumpUntil ([&] { return modals().getNumModals() == 0; }, 2000);
    EXPECT_EQ (modals().getNumModals(), 0);
}

TEST_F (InformationDialogsTest, TheConsoleShowsTheLogAsItWasWhenOpened)
{
    QSLogger::getInstance()->log (400, "a line before the console opened");
    // The order matters: one line is logged before the console is built and one after it is shown,
    // so the text tells a copy taken at opening from a live view.
    auto console = std::make_shared<QSConsoleLogModal>();
    modals().showModal (console, 980, 480, true);
    QSLogger::getInstance()->log (400, "a line after the console opened");

    EXPECT_TRUE (console->logView.getText().contains ("a line before the console opened"));
    EXPECT_FALSE (console->logView.getText().contains ("a line after the console opened"));
    EXPECT_TRUE (console->logView.isReadOnly());
    EXPECT_TRUE (console->logView.isMultiLine());
    EXPECT_EQ (console->logView.getName(), "log");
    EXPECT_EQ (console->titleLabel.getText(), "CONSOLE");

    // A row of 36 under a 10-pixel margin: the close button, the centred title, then the log.
    EXPECT_EQ (console->closeButton.getBounds(), juce::Rectangle<int> (10, 10, 46, 36));
    // The title starts 5 pixels after the close button (10 + 46 + 5 = 61) and is 858 wide, so its
    // middle is 61 + 429 = 490, half of the dialog's 980.
    EXPECT_EQ (console->titleLabel.getBounds(), juce::Rectangle<int> (61, 10, 980 - 20 - 46 - 46 - 10, 36));
    EXPECT_EQ (console->logView.getBounds(), juce::Rectangle<int> (10, 46, 960, 480 - 56));
    qstest::pumpFor (100);
    qsui::saveSnapshot (*editor, "console");

    console->closeButton.triggerClick();
    qstest::pumpUntil ([&] { return modals().getNumModals() == 0; }, 2000);
    EXPECT_EQ (modals().getNumModals(), 0);
    // Readable after closing because the test still shares ownership of the console.
    EXPECT_TRUE (console->isClosed);

    // Never shown, only constructed: the log text is already in the view by then.
    auto reopened = std::make_shared<QSConsoleLogModal>();
    EXPECT_TRUE (reopened->logView.getText().contains ("a line after the console opened"));
}

TEST_F (InformationDialogsTest, TheAboutBoxNamesTheVersionAndTheCredits)
{
    auto about = std::make_shared<QSAboutBoxModal>();
    modals().showModal (about, 300, 190, true);

    EXPECT_EQ (about->nameLabel.getText(), "Quorel Sampler");
    // A literal, so it has to be changed together with the product's version.
    EXPECT_EQ (about->versionLabel.getText(), "Version 1.15.5");
    EXPECT_TRUE (about->creditsLabel.getText().contains ("Work Sans"));
    EXPECT_EQ (about->nameLabel.getBounds(), juce::Rectangle<int> (10, 10, 280, 40));
    EXPECT_EQ (about->versionLabel.getBounds(), juce::Rectangle<int> (10, 50, 280, 30));
    EXPECT_EQ (about->creditsLabel.getBounds(), juce::Rectangle<int> (10, 80, 280, 100));

    const auto picture = qsui::saveSnapshot (*about, "about-box");
    // The credits end at y = 180 and the dialog at 190, so this point in the bottom margin has
    // only the background under it, with no text to disturb the colour.
    const auto grey = picture.getPixelAt (150, 185);
    EXPECT_NEAR (grey.getRed(), 0x55, 2) << "its own grey";
    EXPECT_NEAR (grey.getBlue(), 0x55, 2);
    EXPECT_EQ (grey.getAlpha(), 0xff) << "nothing beneath shows through";
}
} // namespace
