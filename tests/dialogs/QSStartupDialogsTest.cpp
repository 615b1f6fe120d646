#include "QSDialogTestSupport.h"

#include "core/QSFileUtilities.h"
#include "core/QSSettingsStore.h"
#include "dialogs/QSSpecifySampleLibraryLocationModal.h"
#include "dialogs/QSWelcomeModal.h"
#include "processor/QSProcessorSettings.h"
#include "store/QSStoreTestSupport.h"
#include "ui/QSMainViewScreen.h"
#include "ui/store/QSLoginModal.h"

/*
    The first start and the library-location question as a user meets them: the processor reads
    the settings file when it is made, and its editor's start-up shows the welcome, its sign-in
    step (against the tests' own store), its library-location step, or the location question,
    answered through the editor's folder chooser.
*/
namespace
{
/** The settings of a user who has never started the program; the settled user returns after. */
class StartupDialogsTest : public ::testing::Test
{
protected:
    StartupDialogsTest() { writeSettings (false, {}); }

    ~StartupDialogsTest() override
    {
        if (processor != nullptr)
            processor->onlineManager.logout();

        closeEditor();
        processor.reset();
        qsui::settleUser();
    }

    /** Set rather than removed: the settings store answers a missing key from its fallback. */
    static void writeSettings (bool welcomeShown, const juce::String& libraryFolder)
    {
        QSSettingsStore store (QSAudioProcessor::settingsFileName);
        store.getUserSettings()->setValue (QSAudioProcessorEditor::welcomeShownKey, welcomeShown);
        store.getUserSettings()->setValue (QSFileManager::libraryFolderSettingKey, libraryFolder);
        store.saveIfNeeded();
    }

    /** A processor made now, as a host makes one, with its editor shown and its choosers answered. */
    QSAudioProcessorEditor& startProcessorWithEditor()
    {
        closeEditor();
        processor = std::make_unique<QSAudioProcessor>();
        processor->getUserSettings()->setValue (QSSettingKeys::storeSiteAddress, store.getAddress());
        editor = qsui::showEditor (*processor);
        EXPECT_NE (editor, nullptr);
        auto made = std::make_unique<qsui::AnsweringChoosers>();
        choosers = made.get();
        editor->setFileChoosers (std::move (made));
        return *editor;
    }

    void closeEditor()
    {
        if (processor != nullptr)
            qsui::closeEditor (*processor, editor);
    }

    QSModalManager& overlay() { return editor->getModalManager(); }

    template <typename T>
    T* waitForTopDialog()
    {
        T* found = nullptr;
        qstest::pumpUntil (
            [&]
            {
                const auto count = overlay().getNumModals();
                found = count > 0 ? dynamic_cast<T*> (overlay().getModal (count - 1)) : nullptr;
                return found != nullptr;
            });
        return found;
    }

    void clickBeside()
    {
        overlay().mouseDown (
            qsui::mouseEvent (overlay(), { 3.0f, 3.0f }, juce::ModifierKeys (juce::ModifierKeys::leftButtonModifier)));
    }

    juce::PropertiesFile& settings() { return *processor->getUserSettings(); }

    /** A first start up to the welcome's sign-in step, past "NEXT"; null when it did not come. */
    QSLoginModal* startAndPassTheWelcome()
    {
        startProcessorWithEditor();
        auto* welcome = waitForTopDialog<QSWelcomeModal>();

        if (welcome == nullptr)
            return nullptr;

        welcome->nextButton.triggerClick();
        return waitForTopDialog<QSLoginModal>();
    }

    /** The welcome's sign-in step answered as the user answers it: "YES", the account, Return. */
    void signInThrough (QSLoginModal& login)
    {
        login.step1Panel.yesButton.triggerClick();
        ASSERT_TRUE (qstest::pumpUntil ([&] { return login.loginPanel->isVisible(); }));
        login.loginPanel->emailEditor.setText (qstest::accountEmail);
        login.loginPanel->passwordEditor.setText (qstest::accountPassword);
        login.loginPanel->passwordEditor.keyPressed (juce::KeyPress (juce::KeyPress::returnKey));
    }

    qstest::TestStore store;

    std::unique_ptr<QSAudioProcessor> processor;
    QSAudioProcessorEditor* editor = nullptr;
    qsui::AnsweringChoosers* choosers = nullptr;
};

TEST_F (StartupDialogsTest, FirstStartWelcomesOnceThenAsksForTheFolderAndKeepsTheOneChosen)
{
    startProcessorWithEditor();

    auto* welcome = waitForTopDialog<QSWelcomeModal>();
    ASSERT_NE (welcome, nullptr);
    EXPECT_EQ (welcome->getWidth(), 320);
    EXPECT_EQ (welcome->getHeight(), 300);
    EXPECT_TRUE (welcome->messageLabel.getText().startsWith ("Welcome to Quorel Samples.\n\n"));
    EXPECT_TRUE (
        welcome->messageLabel.getText().contains (juce::CharPointer_UTF8 ("samples \xe2\x80\x93 both free and paid - with")));

    // Stored when shown, so that a program closed before "NEXT" has greeted the user.
    EXPECT_TRUE (settings().getBoolValue (QSAudioProcessorEditor::welcomeShownKey, false));
    EXPECT_TRUE (QSSettingsStore (QSAudioProcessor::settingsFileName)
                     .getUserSettings()
                     ->getBoolValue (QSAudioProcessorEditor::welcomeShownKey, false));
    qsui::saveSnapshot (*editor, "welcome-dialog");

    clickBeside();
    ASSERT_EQ (overlay().getNumModals(), 1);
    EXPECT_EQ (overlay().getModal (0), welcome);

    // "NEXT" leads to the store sign-in as the first step, 180 high over the 375 of the overlay.
    welcome->nextButton.triggerClick();
    auto* login = waitForTopDialog<QSLoginModal>();
    ASSERT_NE (login, nullptr);
    EXPECT_EQ (overlay().getNumModals(), 1);
    EXPECT_EQ (login->step1Panel.titleLabel.getText(), "WELCOME - STEP 1/2");
    EXPECT_EQ (login->getWidth(), 400);
    EXPECT_EQ (login->getHeight(), 180);
    signInThrough (*login);

    // Signed in, the library location follows as the second step, at the sign-in's size.
    auto* step = waitForTopDialog<QSSpecifySampleLibraryLocationModal>();
    ASSERT_NE (step, nullptr);
    EXPECT_TRUE (processor->onlineManager.isLoggedIn());
    EXPECT_EQ (overlay().getNumModals(), 1);
    EXPECT_EQ (step->titleLabel.getText(), "WELCOME - STEP 2/2");
    EXPECT_EQ (step->messageLabel.getText(), QSSpecifySampleLibraryLocationModal::chooseFolderMessage);
    EXPECT_EQ (step->getWidth(), 400);
    EXPECT_EQ (step->getHeight(), 180);
    qsui::saveSnapshot (*editor, "library-location-welcome-step");

    // A cancelled chooser changes nothing.
    step->chooseButton.triggerClick();
    ASSERT_TRUE (qstest::pumpUntil ([&] { return choosers->requests.size() == 1; }));
    const auto request = choosers->requests.getFirst();
    EXPECT_EQ (request.title, "Select your sample library location...");
    EXPECT_EQ (request.initialFileOrFolder, getDefaultSampleLibraryFolder());
    EXPECT_EQ (request.patterns, "*");
    EXPECT_NE (request.flags & juce::FileBrowserComponent::canSelectDirectories, 0);
    EXPECT_EQ (request.flags & juce::FileBrowserComponent::canSelectFiles, 0);
    EXPECT_FALSE (step->isClosed);
    EXPECT_EQ (processor->fileManager.getLoadingState().libraryFolderStatus.load(), QSFileManager::libraryFolderNotConfigured);

    const auto chosen = qstest::makeScratchFolder ("My Libraries");
    choosers->answer = { chosen };
    step->chooseButton.triggerClick();
    ASSERT_TRUE (qstest::pumpUntil ([&] { return overlay().getNumModals() == 0; }));
    EXPECT_EQ (settings().getValue (QSFileManager::libraryFolderSettingKey), chosen.getFullPathName());
    EXPECT_EQ (settings().getValue (QSFileManager::libraryUrlSettingKey), juce::URL (chosen).toString (false));
    EXPECT_EQ (processor->fileManager.getLoadingState().libraryFolderStatus.load(), QSFileManager::libraryFolderUsable);
    EXPECT_EQ (processor->fileManager.getLibraryFolderPath(), chosen.getFullPathName());

    // A second editor greets no more and asks nothing.
    closeEditor();
    editor = qsui::showEditor (*processor);
    ASSERT_NE (editor, nullptr);
    qstest::pumpFor (400);
    EXPECT_EQ (overlay().getNumModals(), 0);

    // The chosen folder deleted: the next processor's editor asks again.
    ASSERT_TRUE (chosen.deleteRecursively());
    startProcessorWithEditor();
    auto* again = waitForTopDialog<QSSpecifySampleLibraryLocationModal>();
    ASSERT_NE (again, nullptr);
    EXPECT_EQ (again->titleLabel.getText(), "LIBRARY LOCATION");
    EXPECT_EQ (again->messageLabel.getText(), QSSpecifySampleLibraryLocationModal::missingFolderMessage);
    EXPECT_EQ (again->getWidth(), 320);
    EXPECT_EQ (again->getHeight(), 240);
    qsui::saveSnapshot (*editor, "library-location-missing-folder");

    // A click beside it closes it and stores nothing.
    clickBeside();
    EXPECT_EQ (overlay().getNumModals(), 0);
    EXPECT_EQ (settings().getValue (QSFileManager::libraryFolderSettingKey), chosen.getFullPathName());
    EXPECT_EQ (processor->fileManager.getLoadingState().libraryFolderStatus.load(), QSFileManager::libraryFolderMissing);
}

TEST_F (StartupDialogsTest, AfterTheWelcomeAnUnsetFolderIsAskedForAndAUsableOneIsNot)
{
    writeSettings (true, {});
    startProcessorWithEditor();
    auto* location = waitForTopDialog<QSSpecifySampleLibraryLocationModal>();
    ASSERT_NE (location, nullptr);
    EXPECT_EQ (location->titleLabel.getText(), "LIBRARY LOCATION");
    EXPECT_EQ (location->messageLabel.getText(),
               "Before you can start using Quorel Sampler, you must choose a location for your instrument library.");
    qsui::saveSnapshot (*editor, "library-location-not-set");

    writeSettings (true, qstest::makeScratchFolder ("Usable").getFullPathName());
    startProcessorWithEditor();
    qstest::pumpFor (400);
    EXPECT_EQ (overlay().getNumModals(), 0);
}

TEST_F (StartupDialogsTest, WelcomeWithAUsableFolderEndsWithTheSignIn)
{
    // A folder already set (a settings file carried over): the greeting and the sign-in alone.
    writeSettings (false, qstest::makeScratchFolder ("Carried").getFullPathName());
    auto* login = startAndPassTheWelcome();
    ASSERT_NE (login, nullptr);
    EXPECT_TRUE (login->isInWelcomeFlow());
    signInThrough (*login);
    ASSERT_TRUE (qstest::pumpUntil ([&] { return overlay().getNumModals() == 0; }, 10000));
    EXPECT_TRUE (processor->onlineManager.isLoggedIn());
    qstest::pumpFor (200);
    EXPECT_EQ (overlay().getNumModals(), 0);
}

TEST_F (StartupDialogsTest, AWelcomeLeftByAClickBesideItStillAsksForTheFolderAndKeepsTheLoginInTheMenu)
{
    auto* login = startAndPassTheWelcome();
    ASSERT_NE (login, nullptr);
    ASSERT_TRUE (login->isInWelcomeFlow());

    // The sign-in skipped by a click beside it: the folder question follows, as the second step.
    clickBeside();
    auto* step = waitForTopDialog<QSSpecifySampleLibraryLocationModal>();
    ASSERT_NE (step, nullptr);
    EXPECT_EQ (overlay().getNumModals(), 1);
    EXPECT_TRUE (overlay().isVisible());
    EXPECT_EQ (step->titleLabel.getText(), "WELCOME - STEP 2/2");
    EXPECT_EQ (step->getWidth(), 400);
    EXPECT_EQ (step->getHeight(), 180);

    // It names the default folder and offers it.
    const auto defaultFolder = getDefaultSampleLibraryFolder();
    EXPECT_EQ (step->defaultFolderLabel.getText(),
               juce::String (QSSpecifySampleLibraryLocationModal::defaultFolderPrefix) + defaultFolder.getFullPathName());
    EXPECT_TRUE (step->useDefaultButton.isShowing());
    qsui::saveSnapshot (*editor, "library-location-after-skipped-sign-in");

    // Left by a click beside it as well: nothing stored, and the FILE... menu still signs in.
    clickBeside();
    EXPECT_EQ (overlay().getNumModals(), 0);
    EXPECT_FALSE (overlay().isVisible());
    EXPECT_EQ (processor->fileManager.getLoadingState().libraryFolderStatus.load(), QSFileManager::libraryFolderNotConfigured);

    auto& screen = editor->getMainScreen();
    int loginId = 0;
    for (juce::PopupMenu::MenuItemIterator it (screen.getOptionsMenu().menu, true); it.next();)
        if (it.getItem().text == "Login...")
            loginId = it.getItem().itemID;
    ASSERT_GT (loginId, 0);
    screen.handleOptionsMenuResult (loginId);
    auto* menuLogin = waitForTopDialog<QSLoginModal>();
    ASSERT_NE (menuLogin, nullptr);
    EXPECT_FALSE (menuLogin->isInWelcomeFlow());
    clickBeside();
    qstest::pumpFor (50);
    EXPECT_EQ (overlay().getNumModals(), 0);

    // The next start asks again; "Use Default" stores the folder it names.
    startProcessorWithEditor();
    auto* again = waitForTopDialog<QSSpecifySampleLibraryLocationModal>();
    ASSERT_NE (again, nullptr);
    EXPECT_EQ (again->titleLabel.getText(), "LIBRARY LOCATION");
    again->useDefaultButton.triggerClick();
    ASSERT_TRUE (qstest::pumpUntil ([&] { return overlay().getNumModals() == 0; }));
    EXPECT_EQ (settings().getValue (QSFileManager::libraryFolderSettingKey), defaultFolder.getFullPathName());
    EXPECT_EQ (processor->fileManager.getLoadingState().libraryFolderStatus.load(), QSFileManager::libraryFolderUsable);
    EXPECT_TRUE (defaultFolder.isDirectory());
    EXPECT_TRUE (choosers->requests.isEmpty());
}

struct LocationSizeCase
{
    int width, height;
};

TEST_F (StartupDialogsTest, TheLocationQuestionsPartsFitEachSizeItIsShownAt)
{
    writeSettings (true, {});
    startProcessorWithEditor();
    auto* question = waitForTopDialog<QSSpecifySampleLibraryLocationModal>();
    ASSERT_NE (question, nullptr);

    // At the editor's start, over a download, and as the welcome's step at both sign-in heights.
    for (const auto& c : { LocationSizeCase { 320, 240 }, LocationSizeCase { 320, 200 }, LocationSizeCase { 400, 180 },
                           LocationSizeCase { 400, 150 } })
    {
        SCOPED_TRACE (juce::String (c.width) + " x " + juce::String (c.height));
        question->setSize (c.width, c.height);
        const juce::Component* parts[] = { &question->titleLabel, &question->messageLabel, &question->defaultFolderLabel,
                                           &question->useDefaultButton, &question->chooseButton };

        for (size_t i = 0; i < std::size (parts); ++i)
        {
            EXPECT_TRUE (question->getLocalBounds().contains (parts[i]->getBounds())) << parts[i]->getBounds().toString();
            EXPECT_GE (parts[i]->getHeight(), 25) << i;

            for (size_t j = i + 1; j < std::size (parts); ++j)
                EXPECT_FALSE (parts[i]->getBounds().intersects (parts[j]->getBounds())) << i << " and " << j;
        }
    }

    question->setSize (320, 240);
    qsui::saveSnapshot (*editor, "library-location-default-offered");
}
} // namespace
