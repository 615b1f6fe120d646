/*
 * Drives the library browser through an audio processor and its editor over a scratch folder, and
 * compares the tree rows, dialogs, files on disk, database records and loaded preset with one
 * another. The fixture builds the folder and points the file manager at it; browse() must then run
 * before files(), modals(), rows() or row(), because they reach through the editor pointer it
 * sets. Button clicks, index scans and loads finish through the message loop and are waited for,
 * while direct calls on the browser are checked as soon as they return. The last test needs no
 * editor and drives the preset chooser by itself.
 */
#include "QSUiTestSupport.h"

#include "core/QSDesktopServices.h"
#include "core/QSFileUtilities.h"
#include "dialogs/QSModalManager.h"
#include "dialogs/QSSimpleMessageModal.h"
#include "dialogs/QSSimpleTextboxModal.h"
#include "dialogs/QSYesNoModal.h"
#include "dialogs/choosers/QSChooseLibraryPresetModal.h"
#include "library/QSLibraryInfo.h"
#include "processor/QSAudioProcessor.h"
#include "support/QSSampleFiles.h"
#include "support/QSTestEnvironment.h"
#include "ui/QSAudioProcessorEditor.h"
#include "ui/QSMainViewScreen.h"
#include "ui/browser/QSLibraryBrowser.h"

#include <gtest/gtest.h>

#include <cstdlib>

/*
    The library browser as a musician meets it: an editor over a library folder that holds plain
    folders, a bundle with two presets and a cover, a folder library, an archive, a zip, a hidden
    folder and a loose preset; BROWSE, the FILE BROWSER tab, then searching, choosing, renaming,
    moving, deleting and revealing through the rows and dialogs the user would use.
*/
namespace juce
{
/** Test failures print the rows, not the array's bytes. */
inline void PrintTo (const StringArray& texts, std::ostream* out)
{
    *out << "[" << texts.joinIntoString (" | ") << "]";
}
} // namespace juce

namespace
{
const juce::String presetText = R"(<QuorelSampler>
  <ui width="812" height="375"/>
  <groups>
    <group name="tone" attack="0" release="0.01">
      <sample path="tone.wav" loNote="0" hiNote="127" rootNote="69"/>
    </group>
  </groups>
</QuorelSampler>)";

// Presets in one folder share a single tone.wav, which a second call writes again with the same
// content.
void writePreset (const juce::File& file)
{
    // Both writes below need the folder. This also creates missing parents, so makeLibrary can
    // name a path such as Drums/Kit/Snare.qspreset without building the levels first.
    file.getParentDirectory().createDirectory();
    qstest::writeSineFile (file.getSiblingFile ("tone.wav"), 44100.0, 2205, 440.0, 0.5f, 16);
    file.replaceWithText (presetText);
}

// Draws a real PNG, so that the detail pane has a cover it can decode. The target folder must
// exist already, since a FileOutputStream creates the file but not its parent; makeLibrary calls
// this after writing the bundle's presets.
void writeCover (const juce::File& file)
{
    juce::Image image (juce::Image::RGB, 80, 60, true);
    juce::Graphics g (image);
    g.fillAll (juce::Colour (0xff3050a0));
    g.setColour (juce::Colours::orange);
    g.fillEllipse (20.0f, 10.0f, 40.0f, 40.0f);
    juce::FileOutputStream out (file);
    juce::PNGImageFormat().writeImageToStream (image, out);
}

/** The tree lays out its rows through the message loop: they are given that turn first. */
void snapshot (juce::Component& component, const juce::String& name)
{
    qstest::pumpFor (50);
    qsui::saveSnapshot (component, name);
}

using qsui::topMessage;
using qsui::topModal;

// GoogleTest builds a new fixture for each test, so one test's renames, moves and deletions happen
// in its own scratch library and are not seen by the next.
class LibraryBrowserTest : public ::testing::Test
{
protected:
    LibraryBrowserTest()
    {
        processor->prepareToPlay (44100.0, 256);
        // The tree is complete before the file manager learns of the folder, so nothing has to be
        // refreshed for these first files to appear.
        makeLibrary();
        processor->fileManager.setSampleLibraryDirectory (library.getFullPathName(), {});
    }

    // The editor is closed first because it works on the processor, which is a member and so still
    // exists throughout this body.
    ~LibraryBrowserTest() override
    {
        qsui::closeEditor (*processor, editor);
        processor->releaseResources();
        processor->fileManager.unloadPreset (true, true);
    }

    void makeLibrary()
    {
        writePreset (library.getChildFile ("Drums/Kit/Snare.qspreset"));
        writePreset (library.getChildFile ("Drums/Kit9/Tom.qspreset"));
        // These empty folders carry the names of the two under Drums, so that dropping Drums' pair
        // on Other meets a clash for both.
        library.getChildFile ("Other/Kit").createDirectory();
        library.getChildFile ("Other/Kit9").createDirectory();

        const auto strings = library.getChildFile ("Strings.qsbundle");
        writePreset (strings.getChildFile ("Pizzicato.qspreset"));
        writePreset (strings.getChildFile ("Legato.qspreset"));
        writeCover (strings.getChildFile ("cover.png"));
        strings.getChildFile (libraryInfoFileName)
            .replaceWithText (R"(<QuorelSamplerLibraryInfo name="Strings" coverArt="cover.png"/>)");

        // The folder has no bundle suffix: the info file inside is what makes the tree list it as
        // "Piano [Sample Library]" and not as a plain folder.
        writePreset (library.getChildFile ("Piano/Grand.qspreset"));
        library.getChildFile ("Piano")
            .getChildFile (libraryInfoFileName)
            .replaceWithText (R"(<QuorelSamplerLibraryInfo name="Piano"/>)");

        // The content is plain text, yet the row still reads "Old [Sample Library]", so listing
        // goes by the file name. The zip and the hidden folder below must stay out of the rows.
        library.getChildFile ("Old.qslibrary").replaceWithText ("an archive");
        library.getChildFile ("x.zip").replaceWithText ("not a library");
        writePreset (library.getChildFile (".hidden/Secret.qspreset"));
        writePreset (library.getChildFile ("Loose.qspreset"));
    }

    // The returned reference is good only as long as the editor it came from; a test that closes
    // and reopens the editor must fetch the browser again.
    QSLibraryBrowser& browse()
    {
        editor = qsui::showEditor (*processor);
        EXPECT_NE (editor, nullptr);
        // triggerClick posts the click to the message loop instead of running it here, so the
        // browser is awaited before it is used.
        editor->getMainScreen().browseButton.triggerClick();
        EXPECT_TRUE (qstest::pumpUntil ([this] { return editor->getLibraryBrowser() != nullptr; }));
        auto& shown = *editor->getLibraryBrowser();
        shown.tabs.setCurrentTabIndex (1);
        return shown;
    }

    QSFileBrowser& files() { return editor->getLibraryBrowser()->getFileBrowser(); }
    QSModalManager& modals() { return editor->getModalManager(); }

    /** The rows the tree shows, top to bottom, one leading space per level below the top. */
    juce::StringArray rows()
    {
        juce::StringArray texts;
        auto& tree = files().tree;

        for (int i = 0; i < tree.getNumRowsInTree(); ++i)
        {
            if (auto* item = dynamic_cast<QSFileBrowserTreeViewItem*> (tree.getItemOnRow (i)))
            {
                juce::String indent;

                // Adds a space for each ancestor that itself has a parent, which leaves out the
                // root. For Kit under Drums, Drums has the root above it and gives one space, then
                // the root ends the loop: " Kit". Drums itself gets none.
                for (auto* parent = item->getParentItem(); parent != nullptr && parent->getParentItem() != nullptr;
                     parent = parent->getParentItem())
                    indent << " ";

                texts.add (indent + item->displayName);
            }
        }

        return texts;
    }

    // Returns the first match from the top, or null. Rows inside closed folders are not in the
    // tree's row list, so open() the parent first; with Drums and Other both open, "Kit" means the
    // one under Drums. The tree owns the item, so fetch it again after an action that rebuilds
    // rows.
    QSFileBrowserTreeViewItem* row (const juce::String& text)
    {
        auto& tree = files().tree;

        for (int i = 0; i < tree.getNumRowsInTree(); ++i)
            if (auto* item = dynamic_cast<QSFileBrowserTreeViewItem*> (tree.getItemOnRow (i)))
                if (item->displayName == text)
                    return item;

        return nullptr;
    }

    // A failed ASSERT leaves this helper but not the test that called it, which then runs on.
    void open (const juce::String& text)
    {
        auto* item = row (text);
        ASSERT_NE (item, nullptr) << text;
        item->setOpen (true);
    }

    void search (const juce::String& text)
    {
        // Passing true notifies the box's listeners as typing would; Return is what then commits
        // the text as the search.
        files().searchBox.setText (text, true);
        files().searchBox.keyPressed (juce::KeyPress (juce::KeyPress::returnKey));
        // The text box tells its listeners of Return through the message loop.
        EXPECT_TRUE (qstest::pumpUntil ([this, text] { return files().getSearchText() == text; }));
        // When the same text is searched twice, the wait above is satisfied at once, because
        // getSearchText() already matches. This extra turn lets the Return message arrive, so an
        // unwanted reaction would show in the rows.
        qstest::pumpFor (20);
    }

    /** Rescans through the options menu and waits for the index to hold the bundle. */
    void rescan()
    {
        files().handleOptionsResult (1);
        // The index fills while the message loop runs, so the query is repeated until it finds
        // exactly one library. Tests that search need this first, or they could read an index
        // without the bundle.
        ASSERT_TRUE (qstest::pumpUntil (
            [this]
            {
                return processor->database
                           .search ("Strings", QSDatabaseSearchIndexFile::kindSampleLibrary, library.getFullPathName())
                           .size()
                       == 1;
            },
            10000));
    }

    /** Types into the text dialog on top and presses OK. */
    void answerTextbox (const juce::String& text)
    {
        auto* box = topModal<QSSimpleTextboxModal> (modals());
        ASSERT_NE (box, nullptr);
        box->textEditor.setText (text, false);
        // The click is handled later in the message loop. Returning only after the dialog has left
        // the top, or the wait has run out, lets callers check the disk and the rows straight
        // away.
        box->okButton.triggerClick();
        qstest::pumpUntil ([this] { return topModal<QSSimpleTextboxModal> (modals()) == nullptr; });
    }

    void answerYes()
    {
        auto* question = topModal<QSYesNoModal> (modals());
        ASSERT_NE (question, nullptr);
        // Posted like the OK click in answerTextbox, hence the wait for the question to go before
        // callers look at the outcome.
        question->yesButton.triggerClick();
        qstest::pumpUntil ([this] { return topModal<QSYesNoModal> (modals()) == nullptr; });
    }

    bool waitForLoad() { return qsui::waitForLoad (*processor); }

    // Members are initialised in this order, so the scratch folder exists before the constructor
    // body fills it.
    juce::File library = qstest::makeScratchFolder ("lib");
    std::unique_ptr<QSAudioProcessor> processor = std::make_unique<QSAudioProcessor>();
    // Null until browse() runs. The pointer frees nothing by itself: closeEditor has to be called,
    // as the destructor does, and as the first test does before it shows a second editor.
    QSAudioProcessorEditor* editor = nullptr;
};
} // namespace

TEST_F (LibraryBrowserTest, ListsFoldersThenLibrariesAndPresetsAndRegistersEachInTheCatalog)
{
    auto& first = browse();
    // View 2 is the browser and view 1 the main screen, as the return through the back button
    // further down shows.
    EXPECT_EQ (processor->currentView, 2);
    EXPECT_TRUE (first.isShowing());
    EXPECT_EQ (first.getBounds(), editor->getLocalBounds());
    EXPECT_EQ (first.tabs.getTabNames(), juce::StringArray ({ "SAMPLE STORE", "FILE BROWSER" }));

    // Folders come first by name; libraries and presets follow in one list sorted together, so
    // Loose stands before Old. Neither x.zip nor .hidden has a row.
    EXPECT_EQ (rows(), juce::StringArray ({ "Drums", "Other", "Loose [Preset]", "Old [Sample Library]", "Piano [Sample Library]",
                                            "Strings [Sample Library]" }));

    // A record that exists has an id above 0, while a lookup that finds none gives -1, as the
    // delete test checks. Listing the rows was enough to register these; no rescan has run here.
    for (const auto* name : { "Old.qslibrary", "Piano", "Strings.qsbundle" })
        EXPECT_GT (processor->database.findSampleLibraryByUrl (juce::URL (library.getChildFile (name))).sampleLibraryId, 0)
            << name;

    EXPECT_GT (processor->database.findPresetByUrl (juce::URL (library.getChildFile ("Loose.qspreset"))).presetId, 0);

    // A library lists its presets as the disk lists them; a folder lists its sub-folders.
    open ("Strings [Sample Library]");
    open ("Drums");
    // The order of presets inside the bundle is not fixed, so single rows are looked for instead
    // of comparing the whole list. The leading space in each text is the indent rows() adds for
    // one level.
    const auto shown = rows();
    EXPECT_TRUE (shown.contains (" Kit") && shown.contains (" Kit9")) << shown.joinIntoString ("|").toRawUTF8();
    EXPECT_TRUE (shown.contains (" Legato [Preset]") && shown.contains (" Pizzicato [Preset]"));
    snapshot (first, "library-browser-file-tab");

    first.tabs.setCurrentTabIndex (0);
    snapshot (first, "library-browser-store-tab");

    // In the browser the window takes any ratio; an editor made again opens in it.
    EXPECT_EQ (editor->getConstrainer()->getFixedAspectRatio(), 0.0);
    // The processor still holds view 2, so the next editor opens in the browser without a click on
    // BROWSE. The reference named first must not be used after this.
    qsui::closeEditor (*processor, editor);
    editor = qsui::showEditor (*processor);
    ASSERT_NE (editor->getLibraryBrowser(), nullptr);
    EXPECT_TRUE (editor->getLibraryBrowser()->isShowing());
    // Drums and Strings were opened in the old tree; the new one starts closed, which leaves the
    // six top rows.
    EXPECT_EQ (rows().size(), 6);

    // Back returns to the main screen at the stored main-view size.
    auto& browser = *editor->getLibraryBrowser();
    browser.tabs.setCurrentTabIndex (1);
    browser.backButton.triggerClick();
    ASSERT_TRUE (qstest::pumpUntil ([this] { return processor->currentView == 1; }));
    // Going back hides the browser and detaches it from its parent but does not destroy it, so the
    // reference can still be read.
    EXPECT_FALSE (browser.isVisible());
    EXPECT_EQ (browser.getParentComponent(), nullptr);
    EXPECT_TRUE (editor->getMainScreen().isShowing());
    EXPECT_EQ (editor->getWidth(), processor->lastMainViewWidth);
}

TEST_F (LibraryBrowserTest, SearchesOnReturnOnlyAndShowsTheFoundLibrary)
{
    browse();
    // The search reads the index, so the bundle must be in it before the first query.
    rescan();
    const auto all = rows();

    files().searchBox.setText ("str", true);
    EXPECT_EQ (rows(), all) << "typing alone searches nothing";

    search ("str");
    // "str" finds "Strings" whatever the case, and the match replaces the folder listing, so the
    // other five top rows are gone.
    EXPECT_EQ (rows(), juce::StringArray ({ "Strings [Sample Library]" }));
    snapshot (*editor->getLibraryBrowser(), "library-browser-search");

    // The same text again does nothing; an empty text shows everything.
    search ("str");
    EXPECT_EQ (rows(), juce::StringArray ({ "Strings [Sample Library]" }));
    search ("");
    EXPECT_EQ (rows(), all);
}

TEST_F (LibraryBrowserTest, DetailPaneLoadsThroughThePresetChooserAndReturnsToTheMainScreen)
{
    auto& browser = browse();
    auto* strings = row ("Strings [Sample Library]");
    ASSERT_NE (strings, nullptr);
    // The second argument first deselects everything else. The pane follows the selection within
    // the call, so it is checked without pumping.
    strings->setSelected (true, true);

    auto& detail = files().detail;
    EXPECT_TRUE (detail.isVisible());
    EXPECT_EQ (files().getShownLibraryPath(), library.getChildFile ("Strings.qsbundle").getFullPathName());
    EXPECT_EQ (detail.title.getText(), "Strings");
    EXPECT_TRUE (detail.pathLabel.getText().startsWith ("FILE PATH\n"));
    EXPECT_TRUE (detail.cover.getImage().isValid());
    // The pane starts at the middle of the file browser, which leaves the left half to the tree.
    EXPECT_EQ (detail.getX(), files().getWidth() / 2);
    snapshot (browser, "library-browser-detail");

    // Deselecting hides the pane again.
    strings->setSelected (false, true);
    EXPECT_FALSE (detail.isVisible());
    strings->setSelected (true, true);

    detail.loadButton.triggerClick();
    ASSERT_TRUE (qstest::pumpUntil ([this] { return topModal<QSChooseLibraryPresetModal> (modals()) != nullptr; }));
    auto* chooser = topModal<QSChooseLibraryPresetModal> (modals());
    // The view has already changed to the main screen while the chooser is open, before a preset
    // is picked.
    EXPECT_EQ (processor->currentView, 1);
    EXPECT_EQ (chooser->getBounds().getWidth(), 320);
    EXPECT_EQ (chooser->getBounds().getHeight(), 300);
    EXPECT_EQ (chooser->getRowText (0), "Legato");
    EXPECT_EQ (chooser->getRowText (1), "Pizzicato");
    snapshot (*editor, "choose-preset");

    chooser->list.selectRow (1);
    // Calling the handler directly skips the list's own mouse handling, so the row is selected by
    // hand above. The chooser loads the selected row, here row 1, Pizzicato.
    chooser->listBoxItemClicked (1, qsui::mouseEvent (chooser->list, { 10.0f, 30.0f }, juce::ModifierKeys::leftButtonModifier));
    ASSERT_TRUE (waitForLoad());
    EXPECT_EQ (processor->fileManager.getCurrentPresetUrl().getLocalFile(),
               library.getChildFile ("Strings.qsbundle/Pizzicato.qspreset"));
    EXPECT_EQ (processor->fileManager.getCurrentLibraryUrl().getLocalFile(), library.getChildFile ("Strings.qsbundle"));
    // The chooser closed; what the overlay may show now is the load's own progress.
    for (int i = 0; i < modals().getNumModals(); ++i)
        EXPECT_EQ (dynamic_cast<QSChooseLibraryPresetModal*> (modals().getModal (i)), nullptr);

    EXPECT_TRUE (editor->getMainScreen().isShowing());
}

TEST_F (LibraryBrowserTest, RenamesKeepOneNameInTheFolderAndNeverReplace)
{
    browse();
    // Taken before the rename, to prove afterwards that the same record was updated and not
    // replaced by a new one with another id.
    const auto stringsId =
        processor->database.findSampleLibraryByUrl (juce::URL (library.getChildFile ("Strings.qsbundle"))).sampleLibraryId;

    files().renameItem (row ("Strings [Sample Library]"));
    // Only the visible name is typed; the suffix stays, so the folder becomes Bows.qsbundle.
    answerTextbox ("Bows");
    const auto bows = library.getChildFile ("Bows.qsbundle");
    EXPECT_TRUE (bows.isDirectory());
    EXPECT_FALSE (library.getChildFile ("Strings.qsbundle").exists());
    juce::String name, productId;
    juce::URL cover;
    QSVersion version;
    // The info file is read back from disk, so the new name is checked apart from the database.
    // Its cover entry is a relative file name, which has to resolve inside the renamed folder.
    QSLibraryInfo::readLibraryInfo (bows, name, productId, cover, version);
    EXPECT_EQ (name, "Bows");
    EXPECT_EQ (cover.getLocalFile(), bows.getChildFile ("cover.png"));
    const auto record = processor->database.findSampleLibraryByUrl (juce::URL (bows));
    EXPECT_EQ (record.sampleLibraryId, stringsId);
    EXPECT_EQ (record.name, "Bows");
    EXPECT_EQ (record.coverArtUrl.getLocalFile(), bows.getChildFile ("cover.png")) << "the cover moved with its folder";
    auto* renamed = row ("Bows [Sample Library]");
    ASSERT_NE (renamed, nullptr);
    renamed->setSelected (true, true);
    EXPECT_EQ (files().detail.title.getText(), "Bows");
    EXPECT_TRUE (files().detail.cover.getImage().isValid());
    files().tree.clearSelectedItems();

    // A name that is taken, or that is no single file name, changes nothing.
    open ("Drums");
    const auto drums = library.getChildFile ("Drums");
    struct Case
    {
        const char* text;
        bool saysTaken;
    };

    // "Kit" already exists in Drums and brings up the message. "a/b" would reach into another
    // folder, ".." would name the library folder and "." Drums itself; these three are refused
    // with no message, so the expected text is empty.
    for (const auto& c : { Case { "Kit", true }, Case { "a/b", false }, Case { "..", false }, Case { ".", false } })
    {
        // Looked up anew in each round, which also proves that the refused rename left the row in
        // place.
        auto* kit9 = row ("Kit9");
        ASSERT_NE (kit9, nullptr) << c.text;
        files().renameItem (kit9);
        answerTextbox (c.text);
        EXPECT_TRUE (drums.getChildFile ("Kit9/Tom.qspreset").existsAsFile()) << c.text;
        EXPECT_TRUE (drums.getChildFile ("Kit/Snare.qspreset").existsAsFile()) << c.text;
        EXPECT_FALSE (library.getChildFile ("b").exists() || drums.getChildFile ("a").exists()) << c.text;
        EXPECT_EQ (topMessage (modals()), c.saysTaken ? QSFileBrowser::nameTakenMessage : "") << c.text;
        // Clears the message, so that the next round's text dialog is the one on top.
        modals().closeAllModals();
    }
}

TEST_F (LibraryBrowserTest, DroppedFoldersTakeFreeNamesAndBothFoldersShowTheirNewContents)
{
    browse();
    open ("Drums");
    open ("Other");
    auto& tree = files().tree;
    row ("Kit")->setSelected (true, true);
    // False keeps the earlier selection, so both rows are selected; true would have dropped Kit.
    row ("Kit9")->setSelected (true, false);
    ASSERT_EQ (tree.getNumSelectedItems(), 2);

    // Drums' own rows are the first Kit and Kit9 in the tree: they are what is selected.
    auto* other = row ("Other");
    const juce::DragAndDropTarget::SourceDetails drag ("Folder", &tree, {});
    // The drag's description decides: a plain folder takes "Folder", while a library row refuses
    // it and the folder refuses "Preset".
    EXPECT_TRUE (other->isInterestedInDragSource (drag));
    EXPECT_FALSE (row ("Strings [Sample Library]")->isInterestedInDragSource (drag));
    EXPECT_FALSE (other->isInterestedInDragSource ({ "Preset", &tree, {} }));
    // The drop acts on the tree's selected rows, not on anything carried in the drag details.
    other->itemDropped (drag, 0);

    const auto target = library.getChildFile ("Other");
    // A taken name gets the first free number. Kit becomes Kit2, but Kit9 ends in a digit and
    // becomes Kit9_2, since Kit92 would read as another number. The folders already in Other stay
    // as they are.
    EXPECT_TRUE (target.getChildFile ("Kit2/Snare.qspreset").existsAsFile());
    EXPECT_TRUE (target.getChildFile ("Kit9_2/Tom.qspreset").existsAsFile());
    EXPECT_TRUE (target.getChildFile ("Kit").isDirectory() && target.getChildFile ("Kit9").isDirectory());
    EXPECT_FALSE (library.getChildFile ("Drums/Kit").exists() || library.getChildFile ("Drums/Kit9").exists());
    EXPECT_EQ (rows(), juce::StringArray ({ "Drums", "Other", " Kit", " Kit2", " Kit9", " Kit9_2", "Loose [Preset]",
                                            "Old [Sample Library]", "Piano [Sample Library]", "Strings [Sample Library]" }));
}

TEST_F (LibraryBrowserTest, RefusesToDeleteTheLoadedLibraryAndDeletesAnother)
{
    // Loaded before the browser opens, so that Piano is the current library when its deletion is
    // requested.
    ASSERT_TRUE (
        processor->fileManager.openFile (juce::URL (library.getChildFile ("Piano")), false, false, QSLoadOrigin::user).success);
    ASSERT_TRUE (waitForLoad());
    browse();

    files().deleteItem (row ("Piano [Sample Library]"));
    auto* question = topModal<QSYesNoModal> (modals());
    ASSERT_NE (question, nullptr);
    EXPECT_EQ (question->messageLabel.getText(), "Are you sure you want to delete\nthe \"Piano\" sample library?");
    EXPECT_EQ (question->getWidth(), 300);
    EXPECT_EQ (question->getHeight(), 200);
    // The refusal comes after the answer: the question is asked for the loaded library too, and
    // Yes then leads to the message, with the files untouched.
    answerYes();
    EXPECT_EQ (topMessage (modals()), QSFileBrowser::loadedLibraryMessage);
    EXPECT_TRUE (library.getChildFile ("Piano/Grand.qspreset").existsAsFile());
    modals().closeAllModals();

    const auto old = library.getChildFile ("Old.qslibrary");
    // Proves that the record is there beforehand, so the -1 below means it was removed together
    // with the file.
    ASSERT_GT (processor->database.findSampleLibraryByUrl (juce::URL (old)).sampleLibraryId, 0);
    files().deleteItem (row ("Old [Sample Library]"));
    answerYes();
    EXPECT_FALSE (old.exists());
    EXPECT_EQ (processor->database.findSampleLibraryByUrl (juce::URL (old)).sampleLibraryId, -1);
    EXPECT_EQ (row ("Old [Sample Library]"), nullptr);
    EXPECT_NE (row ("Piano [Sample Library]"), nullptr);
}

TEST_F (LibraryBrowserTest, StarClicksToggleTheFavouriteButAClickThatOpensTheMenuDoesNot)
{
    browse();
    auto* loose = row ("Loose [Preset]");
    ASSERT_NE (loose, nullptr);
    auto& tree = files().tree;
    // The point (7, 8) lies on the star of the row and (40, 8), used at the end, beside it. The
    // click goes straight to the item, so only its own handling is exercised.
    const auto star = [&] (juce::ModifierKeys mods) { loose->itemClicked (qsui::mouseEvent (tree, { 7.0f, 8.0f }, mods)); };

    star (juce::ModifierKeys::leftButtonModifier);
    EXPECT_TRUE (loose->presetRecord.isFavorite);
    // The row keeps its own copy of the record, so the copy and the stored one are both checked.
    EXPECT_TRUE (processor->database.getPreset (loose->catalogId).isFavorite);

    star (juce::ModifierKeys (juce::ModifierKeys::leftButtonModifier | juce::ModifierKeys::ctrlModifier));
    EXPECT_TRUE (loose->presetRecord.isFavorite) << "the Ctrl+click opened the menu and toggled nothing";
    // Returns true only if a menu was open, so this also proves that the Ctrl+click opened one,
    // and it closes that menu before the next click.
    EXPECT_TRUE (juce::PopupMenu::dismissAllActiveMenus());

    star (juce::ModifierKeys::leftButtonModifier);
    EXPECT_FALSE (loose->presetRecord.isFavorite);

    // Beside the star a click only selects.
    loose->itemClicked (qsui::mouseEvent (tree, { 40.0f, 8.0f }, juce::ModifierKeys::leftButtonModifier));
    EXPECT_FALSE (loose->presetRecord.isFavorite);
}

TEST_F (LibraryBrowserTest, ContextMenusOfferWhatEachRowAllows)
{
    auto& browser = browse();
    // Made after the tree was listed, hence the refresh. An empty folder is needed to see Delete
    // enabled, because Drums has content and offers it disabled.
    library.getChildFile ("Empty").createDirectory();
    files().refresh (&files().getRootItem());

    // Flattens a menu to its texts in order, leaving out separators and marking disabled entries,
    // so one comparison covers order, wording and state.
    const auto items = [] (const juce::PopupMenu& menu)
    {
        juce::StringArray texts;

        for (juce::PopupMenu::MenuItemIterator it (menu); it.next();)
            if (!it.getItem().isSeparator)
                texts.add (it.getItem().text + (it.getItem().isEnabled ? "" : " (disabled)"));

        return texts;
    };

    EXPECT_EQ (
        items (row ("Strings [Sample Library]")->createContextMenu()),
        juce::StringArray ({ "Load Sample Library...", "Mark as Favorite", "Rename Sample Library...", "Delete Sample Library...",
                             "Turn this sample library into a folder", "Reveal in Explorer" }));
    // Old is a single file and not a folder, and its menu lacks the entry that turns a library
    // into a folder.
    EXPECT_EQ (items (row ("Old [Sample Library]")->createContextMenu()),
               juce::StringArray ({ "Load Sample Library...", "Mark as Favorite", "Rename Sample Library...",
                                    "Delete Sample Library...", "Reveal in Explorer" }));
    EXPECT_EQ (items (row ("Loose [Preset]")->createContextMenu()),
               juce::StringArray ({ "Load Preset...", "Mark as Favorite", "Reveal in Explorer" }));
    EXPECT_EQ (items (row ("Drums")->createContextMenu()),
               juce::StringArray ({ "Rename Folder...", "Delete Folder... (disabled)", "Mark this folder as a sample library",
                                    "Reveal in Explorer" }));
    EXPECT_EQ (items (row ("Empty")->createContextMenu()),
               juce::StringArray (
                   { "Rename Folder...", "Delete Folder...", "Mark this folder as a sample library", "Reveal in Explorer" }));
    EXPECT_EQ (files().getRootItem().createContextMenu().getNumItems(), 0);

    // The real menu at the row, photographed.
    auto* strings = row ("Strings [Sample Library]");
    strings->setSelected (true, true);
    strings->showContextMenu (&files().tree);
    // The menu is shown through the message loop and its window becomes the modal component, which
    // is how the test gets hold of it for the snapshot.
    ASSERT_TRUE (qstest::pumpUntil ([] { return juce::Component::getCurrentlyModalComponent() != nullptr; }));
    snapshot (*juce::Component::getCurrentlyModalComponent(), "library-browser-context-menu");
    EXPECT_TRUE (juce::PopupMenu::dismissAllActiveMenus());
    snapshot (browser, "library-browser-with-selection");
}

TEST_F (LibraryBrowserTest, TurningALibraryIntoAFolderAndBackKeepsTheCatalogInStep)
{
    browse();
    // Drops the bundle suffix, the info file and the catalog record, but keeps the presets. No
    // dialog is involved, so the result is checked at once.
    files().turnSampleLibraryIntoFolder (row ("Strings [Sample Library]"));
    const auto plain = library.getChildFile ("Strings");
    EXPECT_TRUE (plain.getChildFile ("Legato.qspreset").existsAsFile());
    EXPECT_FALSE (plain.getChildFile (libraryInfoFileName).exists());
    EXPECT_EQ (processor->database.findSampleLibraryByUrl (juce::URL (library.getChildFile ("Strings.qsbundle"))).sampleLibraryId,
               -1);
    ASSERT_NE (row ("Strings"), nullptr);

    // The row is fetched under its new name, since the old text no longer exists in the tree.
    // Marking the folder puts back the suffix and the info file.
    files().markFolderAsSampleLibrary (row ("Strings"));
    const auto bundle = library.getChildFile ("Strings.qsbundle");
    EXPECT_TRUE (bundle.getChildFile (libraryInfoFileName).existsAsFile());
    EXPECT_GT (processor->database.findSampleLibraryByUrl (juce::URL (bundle)).sampleLibraryId, 0);
    // Exactly one hit without a rescan: the conversion itself keeps the search index current and
    // leaves no duplicate.
    EXPECT_EQ (
        processor->database.search ("Strings", QSDatabaseSearchIndexFile::kindSampleLibrary, library.getFullPathName()).size(),
        1);
    EXPECT_NE (row ("Strings [Sample Library]"), nullptr);
}

TEST_F (LibraryBrowserTest, NewFoldersLieInsideTheirParent)
{
    browse();
    struct Case
    {
        const char* text;
        const char* made;
    };

    // A null second field marks a text that must create nothing. File::getChildFile follows ".."
    // and takes an absolute path as it stands, so both of those texts would land outside the
    // library if simply joined to it; the checks after the loop look in those two places.
    for (const auto& c : { Case { "Brass", "Brass" }, Case { "Winds/Reeds", "Winds/Reeds" }, Case { "../Outside", nullptr },
                           Case { "/tmp/qs-absolute-folder", nullptr } })
    {
        // With nothing selected the new folder goes into the top library folder, which is where
        // the results are looked for.
        files().tree.clearSelectedItems();
        files().buttonClicked (&files().newFolderButton);
        answerTextbox (c.text);

        if (c.made != nullptr)
        {
            EXPECT_TRUE (library.getChildFile (c.made).isDirectory()) << c.text;
        }
    }

    EXPECT_FALSE (library.getSiblingFile ("Outside").exists());
    EXPECT_FALSE (juce::File ("/tmp/qs-absolute-folder").exists());
    EXPECT_NE (row ("Brass"), nullptr);
}

TEST_F (LibraryBrowserTest, RevealAndShowFolderHandTheNameToTheDesktopAsOneArgument)
{
    // A stand-in xdg-open first on PATH records its arguments, one per line.
    const auto bin = qstest::makeScratchFolder ("bin");
    const auto record = bin.getChildFile ("arguments.txt");
    const auto opener = bin.getChildFile ("xdg-open");
    // The script appends, so two openings leave their lines in one file. The line ending is given
    // because replaceWithText writes carriage returns by default, and one after /bin/sh would keep
    // the script from starting.
    opener.replaceWithText ("#!/bin/sh\nfor a in \"$@\"; do printf '%s\\n' \"$a\" >> '" + record.getFullPathName() + "'; done\n",
                            false, false, "\n");
    opener.setExecutePermission (true);
    // Copied into a String before setenv, which may invalidate the text getenv points to.
    const juce::String oldPath (std::getenv ("PATH"));
    setenv ("PATH", (bin.getFullPathName() + ":" + oldPath).toRawUTF8(), 1);

    // The name is shell syntax that would run touch if it passed through a shell, leaving a file
    // named pwned. It also contains a space, so a split argument would show up as two recorded
    // lines instead of one.
    const auto odd = library.getChildFile ("$(touch pwned)");
    odd.createDirectory();
    browse();
    auto* item = row ("$(touch pwned)");
    ASSERT_NE (item, nullptr);
    item->handleMenuResult (QSFileBrowserTreeViewItem::menuReveal);
    // The opener is a separate process, so its record is awaited. Having the first line before the
    // second opening also fixes the order compared below.
    EXPECT_TRUE (qstest::pumpUntil ([&] { return record.existsAsFile(); }, 10000));

    files().handleOptionsResult (2);
    EXPECT_TRUE (
        qstest::pumpUntil ([&] { return juce::StringArray::fromLines (record.loadFileAsString().trim()).size() == 2; }, 10000));
    // Restored only once both openings are recorded, since the opener is found through PATH. The
    // variable belongs to the whole process and would otherwise carry into later tests.
    setenv ("PATH", oldPath.toRawUTF8(), 1);

    EXPECT_EQ (juce::StringArray::fromLines (record.loadFileAsString().trim()),
               juce::StringArray (juce::String (odd.getFullPathName()), juce::String (library.getFullPathName())));
    EXPECT_FALSE (juce::File::getCurrentWorkingDirectory().getChildFile ("pwned").exists());
    EXPECT_FALSE (library.getChildFile ("pwned").exists());
}

TEST_F (LibraryBrowserTest, FollowsTheLibraryFolderSetting)
{
    browse();
    const auto elsewhere = qstest::makeScratchFolder ("elsewhere");
    writePreset (elsewhere.getChildFile ("Choir/Aah.qspreset"));
    writePreset (elsewhere.getChildFile ("Solo.qspreset"));

    processor->fileManager.setSampleLibraryDirectory (elsewhere.getFullPathName(), {});
    // The open browser follows the new setting within the call, without a rescan or a new editor.
    EXPECT_EQ (rows(), juce::StringArray (juce::String ("Choir"), juce::String ("Solo [Preset]")));
    EXPECT_EQ (files().getRootItem().path, elsewhere.getFullPathName());
}

TEST_F (LibraryBrowserTest, AFailedLoadSaysSoAndStaysInTheBrowser)
{
    auto& browser = browse();
    // Its URL names a file that does not exist, so the result of a load depends on the path passed
    // beside it: Loose.qspreset exists and loads, Missing.qspreset does not.
    QSDatabasePreset stale;
    stale.presetId = 7;
    stale.fileUrl = juce::URL (library.getChildFile ("Gone.qspreset"));

    // A stale URL falls back to the row's path.
    browser.presetLoadRequested (library.getChildFile ("Loose.qspreset").getFullPathName(), stale);
    ASSERT_TRUE (waitForLoad());
    EXPECT_EQ (processor->fileManager.getCurrentPresetUrl().getLocalFile(), library.getChildFile ("Loose.qspreset"));
    EXPECT_EQ (processor->currentView, 1);

    // The successful load has left the browser, so it is shown again to see that a failed one
    // stays in view 2.
    editor->showView (2, false);
    browser.presetLoadRequested (library.getChildFile ("Missing.qspreset").getFullPathName(), stale);
    EXPECT_EQ (topMessage (modals()), QSLibraryBrowser::loadFailedMessage);
    EXPECT_EQ (processor->currentView, 2);
    EXPECT_TRUE (browser.isShowing());

    // Back while the main view is already stored only hides the browser.
    modals().closeAllModals();
    // Set directly, without showView, so that the browser is still visible when closeToMainView
    // finds view 1 already stored.
    processor->currentView = 1;
    browser.closeToMainView();
    EXPECT_FALSE (browser.isVisible());
}

TEST (LibraryChoosers, ListPresetsByPathAndLoadTheChosenOneWithTheSortedList)
{
    auto processor = std::make_unique<QSAudioProcessor>();
    processor->prepareToPlay (44100.0, 256);
    const auto folder = qstest::makeScratchFolder ("chooser");
    juce::Array<juce::URL> urls;

    // Given out of order, with names that test the label: only the last extension is cut, so
    // Grand.Soft.qspreset reads "Grand.Soft", and Plain has none to cut.
    for (const auto* name : { "b.qspreset", "Grand.Soft.qspreset", "A.qspreset", "Plain" })
    {
        writePreset (folder.getChildFile (name));
        urls.add (juce::URL (folder.getChildFile (name)));
    }

    QSChooseLibraryPresetModal chooser (*processor, urls, {});
    chooser.setSize (320, 300);
    ASSERT_EQ (chooser.getNumRows(), 4);
    juce::StringArray texts;

    // Runs one past the four rows on purpose; the row beyond the end must give an empty text.
    for (int i = 0; i <= 4; ++i)
        texts.add (chooser.getRowText (i));

    // The order is case-sensitive: capitals sort before small letters, which puts "b" after
    // "Plain".
    EXPECT_EQ (texts, juce::StringArray ({ "A", "Grand.Soft", "Plain", "b", "" }));
    EXPECT_EQ (chooser.title.getText(), "CHOOSE PRESET");
    // The title is centred: (320 - 178) / 2 = 71.
    EXPECT_EQ (chooser.title.getBounds(), juce::Rectangle<int> (71, 10, 178, 25));

    // A click with nothing selected chooses nothing.
    const auto click = qsui::mouseEvent (chooser.list, { 10.0f, 10.0f }, juce::ModifierKeys::leftButtonModifier);
    chooser.listBoxItemClicked (0, click);
    EXPECT_TRUE (processor->fileManager.getCurrentPresetUrl().isEmpty());

    chooser.list.selectRow (2);
    // The click names row 0 while row 2 is selected, and Plain is what loads: the selection
    // decides, not the row number passed in.
    chooser.listBoxItemClicked (0, click);
    ASSERT_TRUE (qsui::waitForLoad (*processor));
    const auto plain = juce::URL (folder.getChildFile ("Plain"));
    EXPECT_EQ (processor->fileManager.getCurrentPresetUrl(), plain);
    // Without a library URL the chosen preset stands for its library.
    EXPECT_EQ (processor->fileManager.getCurrentLibraryUrl(), plain);
    // The file manager receives all four presets in the chooser's sorted order, not in the order
    // of urls, where b.qspreset came first.
    const auto& list = processor->fileManager.getLibraryPresetList();
    ASSERT_EQ (list.size(), 4);
    EXPECT_EQ (list[0].getLocalFile().getFileName(), "A.qspreset");
    EXPECT_EQ (list[3].getLocalFile().getFileName(), "b.qspreset");
    processor->fileManager.unloadPreset (true, true);
    processor->releaseResources();
}
