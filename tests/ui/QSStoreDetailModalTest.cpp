#include "QSUiTestSupport.h"

#include "core/QSFileUtilities.h"
#include "dialogs/QSModalManager.h"
#include "dialogs/QSSimpleMessageModal.h"
#include "dialogs/QSSpecifySampleLibraryLocationModal.h"
#include "dialogs/QSYesNoModal.h"
#include "processor/QSAudioProcessor.h"
#include "processor/QSProcessorSettings.h"
#include "store/QSStoreLibraryTestSupport.h"
#include "store/QSVersionChecker.h"
#include "ui/QSAudioProcessorEditor.h"
#include "ui/QSMainViewScreen.h"
#include "ui/browser/QSLibraryBrowser.h"
#include "ui/store/QSLoginModal.h"
#include "ui/store/QSSampleStoreBrowser.h"
#include "ui/store/QSSampleStoreLibraryDetailModal.h"

#include <gtest/gtest.h>

/*
    A store product's dialog as a musician meets it, in an editor window whose store is the
    tests' own server: what its button offers in each state and where a click leads, the download
    with its progress bar up to the library playing, updates, the "..." menu's delete and reveal,
    and the notifications of other products' downloads.
*/
namespace
{
using Detail = QSSampleStoreLibraryDetailModal;

/** What the store client says when the store gives no download link. */
constexpr const char* noDownloadUrlText = "Unable to find a download URL for this sample library.";

using qsui::topMessage;
using qsui::topModal;

bool isShown (QSModalManager& modals, QSModal* modal)
{
    for (int i = 0; i < modals.getNumModals(); ++i)
        if (modals.getModal (i) == modal)
            return true;

    return false;
}

/** The ids and texts of a menu's items, separators left out. */
juce::StringArray menuItems (const juce::PopupMenu& menu)
{
    juce::StringArray items;

    for (juce::PopupMenu::MenuItemIterator it (menu); it.next();)
        if (!it.getItem().isSeparator)
            items.add (juce::String (it.getItem().itemID) + " " + it.getItem().text);

    return items;
}

QSDatabaseSampleLibrary installedAt (const juce::File& folder)
{
    QSDatabaseSampleLibrary library;
    library.fileUrl = juce::URL (folder);
    library.name = folder.getFileNameWithoutExtension();
    return library;
}

/** A product as the catalog describes it; installed, it has one library at the folder. */
struct ProductState
{
    juce::String price = "$0.00";
    bool purchased = false;
    bool patronsOnly = false;
    bool installed = false;
    juce::String downloaded = "1.0.0";
    juce::String latest = "1.0.0";
    juce::String url = "https://store.example/products/strings";
};

std::shared_ptr<QSStoreProduct> makeProduct (const ProductState& state, const juce::String& id = "41")
{
    auto product = std::make_shared<QSStoreProduct> (id);
    product->title = "Strings";
    product->publisherName = "Quorel";
    product->price = state.price;
    product->priceRaw = (float) state.price.retainCharacters ("0123456789.").getDoubleValue();
    product->purchased = state.purchased;
    product->forPatronsOnly = state.patronsOnly;
    product->latestVersion = QSVersion::fromString (state.latest);
    product->downloadedVersion = QSVersion::fromString (state.downloaded);
    product->url = state.url;

    if (state.installed)
        product->sampleLibraries.add (installedAt (qstest::getSandboxFolder().getChildFile ("nowhere/Strings.qsbundle")));

    return product;
}

class StoreDetailTest : public ::testing::Test
{
protected:
    StoreDetailTest()
    {
        // Tests of one process share the catalog file: each starts without an earlier one's
        // products and libraries, on a processor that read the emptied catalog.
        for (const auto& row : processor->database.getAllProducts())
            processor->database.deleteProduct (row.productId);

        for (const auto& row : processor->database.getAllSampleLibraries())
            processor->database.deleteSampleLibrary (row.sampleLibraryId);

        processor = std::make_unique<QSAudioProcessor>();
        processor->prepareToPlay (qstest::libraryTestRate, qstest::libraryTestBlockSize);
        settings().setValue (QSSettingKeys::storeSiteAddress, store.getAddress());
        settings().removeValue (Detail::patronPageAddressKey);
        processor->fileManager.setSampleLibraryDirectory (library.getFullPathName(), {});

        // An earlier test's sign-in is stored in the settings its process shares, and a new
        // processor reads itself as signed in only once it checked: every test starts signed out.
        online().logout();

        online().addListener (&recorder);
        openEditor();
    }

    ~StoreDetailTest() override
    {
        online().removeListener (&recorder);
        qsui::closeEditor (*processor, editor);
        dialog.reset();
        processor->releaseResources();
        processor->fileManager.unloadPreset (true, true);
    }

    /** Ends the session and starts the program again on the same home folder. */
    void restart()
    {
        online().removeListener (&recorder);
        qsui::closeEditor (*processor, editor);
        dialog.reset();
        processor->releaseResources();
        processor->fileManager.unloadPreset (true, true);
        processor.reset();

        processor = std::make_unique<QSAudioProcessor>();
        processor->prepareToPlay (qstest::libraryTestRate, qstest::libraryTestBlockSize);
        settings().setValue (QSSettingKeys::storeSiteAddress, store.getAddress());
        online().addListener (&recorder);
        openEditor();
    }

    /** Opens the editor and lets its start-up step pass. A moment after it opens, the editor asks
        for the versions document and puts up its start-up dialogs, which replace every dialog
        stacked then: a test that has made the library folder missing by that time would find the
        location question in place of its own dialogs. */
    void openEditor()
    {
        const auto asked = store.requestsTo (QSVersionChecker::versionsDocumentPath).size();
        editor = qsui::showEditor (*processor);
        EXPECT_TRUE (
            qstest::pumpUntil ([&] { return store.requestsTo (QSVersionChecker::versionsDocumentPath).size() > asked; }, 10000));
    }

    juce::PropertiesFile& settings() { return *processor->getUserSettings(); }
    QSOnlineManager& online() { return processor->onlineManager; }
    QSModalManager& modals() { return editor->getModalManager(); }

    /** BROWSE. Opening the view checks the login and asks for the catalog and the purchases; both
        replies are awaited unless the test looks at the view before them, so that a late one is
        not taken for the reply to the test's own request (its catalog would replace the test's). */
    QSLibraryBrowser& browse (bool awaitStartupReplies = true)
    {
        const auto replies = [this] { return recorder.catalogUpdates + recorder.serverErrors.size(); };
        const auto before = replies();
        editor->getMainScreen().browseButton.triggerClick();
        EXPECT_TRUE (qstest::pumpUntil ([this] { return editor->getLibraryBrowser() != nullptr && processor->currentView == 2; }));

        if (awaitStartupReplies)
        {
            EXPECT_TRUE (qstest::pumpUntil ([&] { return replies() >= before + 2; }, 20000));
        }

        return *editor->getLibraryBrowser();
    }

    /** Opens the product's dialog as the store page does: 550 x 300 over the other dialogs. */
    Detail& open (std::shared_ptr<QSStoreProduct> product, QSLibraryBrowser* browser = nullptr)
    {
        dialog = std::make_shared<Detail> (*processor, browser, std::move (product));
        modals().showModal (dialog, Detail::width, Detail::height, true);
        return *dialog;
    }

    void click (juce::Button& button)
    {
        button.triggerClick();
        qstest::pumpFor (30);
    }

    void signIn()
    {
        online().login (qstest::accountEmail, qstest::accountPassword);
        ASSERT_TRUE (qstest::pumpUntil ([this] { return online().isLoggedIn(); }, 20000));
    }

    void applyCatalog (const juce::StringArray& objects)
    {
        store.answer ("/store/product_catalog.json", 200, "[" + objects.joinIntoString (", ") + "]");
        const auto before = recorder.catalogUpdates;
        online().requestCatalog();
        ASSERT_TRUE (qstest::pumpUntil ([&] { return recorder.catalogUpdates > before; }, 20000));
    }

    /** Serves an archive of one library of that name, its preset playing the frequency. */
    void offerLibrary (int productId, const juce::String& name, double frequency, double trickle = 0.0, int padding = 0)
    {
        const auto source = qstest::makeScratchFolder ("archive-source");
        qstest::writeLibraryFolder (source.getChildFile (name), { { name, frequency } });

        // Stored uncompressed, the padding makes a transfer that a trickle keeps running.
        if (padding > 0)
        {
            juce::MemoryBlock noise ((size_t) padding);
            juce::Random random (7);
            random.fillBitsRandomly (noise.getData(), noise.getSize());
            source.getChildFile (name).getChildFile ("padding.bin").replaceWithData (noise.getData(), noise.getSize());
        }

        const auto archive = qstest::makeScratchFolder ("archives").getChildFile (name + juce::String (frequency) + ".zip");
        qstest::zipFolder (source, archive, padding > 0 ? 0 : 9);
        const auto path = "/files/" + archive.getFileName();
        ASSERT_TRUE (store.server.serveFile (path, archive, 200, false, trickle));
        store.answer ("/store/api/products/" + juce::String (productId) + "/download-url", 200,
                      "{\"url\": \"" + store.getAddress() + path + "\"}");
    }

    int downloadUrlRequests (int productId)
    {
        return (int) store.requestsTo ("/store/api/products/" + juce::String (productId) + "/download-url").size();
    }

    /** Loads a library of no product, as a user opens one. */
    void playOther()
    {
        const auto other = qstest::makeScratchFolder ("other").getChildFile ("Other");
        qstest::writeLibraryFolder (other, { { "Other", 220.0 } });
        ASSERT_TRUE (processor->fileManager.openFile (juce::URL (other), false, false, QSLoadOrigin::user).success);
        ASSERT_TRUE (qsui::waitForLoad (*processor));
    }

    bool waitForDownloadEnd (Detail& shown) { return qstest::pumpUntil ([&] { return !shown.isDownloading(); }, 30000); }

    double playedFrequency() { return qstest::playedFrequency (*processor); }

    qstest::TestStore store;
    juce::File library = qstest::makeScratchFolder ("store-library");
    std::unique_ptr<QSAudioProcessor> processor = std::make_unique<QSAudioProcessor>();
    QSAudioProcessorEditor* editor = nullptr;
    qstest::StoreRecorder recorder;
    qsui::RecordingDesktop desktop;
    std::shared_ptr<Detail> dialog;
};

//==============================================================================
struct ActionTextCase
{
    const char* name;
    ProductState state;
    const char* text;
};

TEST_F (StoreDetailTest, TheActionButtonOffersTheStepThatFitsTheProductsState)
{
    const std::vector<ActionTextCase> cases {
        { "free, not installed", {}, "GET" },
        { "purchased, not installed", { "$12.00", true }, "DOWNLOAD" },
        { "paid, not purchased", { "$12.00" }, "$12.00" },
        { "installed and current", { "$0.00", false, false, true, "1.0.0", "1.0.0" }, "LOAD" },
        { "installed 1.2.3, catalog 1.10.0", { "$0.00", false, false, true, "1.2.3", "1.10.0" }, "UPDATE TO v1.10.0" },
        { "installed 0.0.0, catalog 2.0.0", { "$0.00", false, false, true, "0.0.0", "2.0.0" }, "LOAD" },
        { "patrons only, not a patron", { "$0.00", false, true }, "BECOME A PATRON" },
        { "patrons only, needing an update", { "$0.00", false, true, true, "1.0.0", "1.1.0" }, "BECOME A PATRON" },
        // Before the purchases reply an owned library reads as not purchased: installed and
        // current, it is the account's, and loads.
        { "paid, installed, purchases unknown", { "$12.00", false, false, true }, "LOAD" },
        { "patrons only, installed, patron unknown", { "$0.00", false, true, true }, "LOAD" },
    };

    for (const auto& c : cases)
    {
        auto& shown = open (makeProduct (c.state));
        EXPECT_EQ (shown.actionButton.getButtonText(), juce::String (c.text)) << c.name;
        modals().closeAllModals();
    }
}

/** Where a click on the action button leads. */
enum class Outcome
{
    locationDialog,
    loginDialog,
    download,
    purchaseMessage,
    patronMessage,
    load
};

struct ClickCase
{
    const char* name;
    ProductState state;
    bool signedIn;
    bool folderUsable;
    Outcome outcome;
    /** The address the browser is handed; empty for none. */
    const char* openedUrl = "";
};

TEST_F (StoreDetailTest, AClickOnTheActionButtonTakesTheStepItsTextOffers)
{
    const ProductState free;
    const ProductState owned { "$12.00", true };
    const ProductState outdated { "$0.00", false, false, true, "1.2.3", "1.10.0" };
    const ProductState paidInstalled { "$12.00", false, false, true };
    ProductState paid { "$12.00" };
    ProductState paidElsewhere = paid;
    paidElsewhere.url = "file:///etc/passwd";
    ProductState paidInClear = paid;
    paidInClear.url = "http://store.example/products/strings";

    const std::vector<ClickCase> cases {
        { "free, no library folder", free, true, false, Outcome::locationDialog },
        { "update, no library folder", outdated, true, false, Outcome::locationDialog },
        { "free, signed out", free, false, true, Outcome::loginDialog },
        { "update, signed out", outdated, false, true, Outcome::loginDialog },
        { "free, signed in", free, true, true, Outcome::download },
        { "purchased, signed in", owned, true, true, Outcome::download },
        { "update, signed in", outdated, true, true, Outcome::download },
        { "paid", paid, true, true, Outcome::purchaseMessage, "https://store.example/products/strings" },
        { "paid, a file address", paidElsewhere, true, true, Outcome::purchaseMessage },
        { "paid, plain http across the network", paidInClear, true, true, Outcome::purchaseMessage },
        { "patrons only, signed out", { "$0.00", false, true }, false, true, Outcome::patronMessage },
        { "paid, installed, purchases unknown", paidInstalled, false, false, Outcome::load },
    };

    // The store refuses the download link (no address set), a moment after the request as over a
    // network: a refusal within the click's own pump would end the download before it is looked at.
    store.answer ("/store/api/products/41/download-url", 404, "not set", {}, false, 0.5);

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);

        if (c.signedIn && !online().isLoggedIn())
            signIn();
        else if (!c.signedIn && online().isLoggedIn())
            online().logout();

        if (c.folderUsable)
        {
            processor->fileManager.setSampleLibraryDirectory (library.getFullPathName(), {});
        }
        else
        {
            settings().setValue (QSFileManager::libraryFolderSettingKey, library.getChildFile ("gone").getFullPathName());
            processor->fileManager.loadSampleLibraryDirectorySetting();
        }

        desktop.urls.clear();
        const auto requestsBefore = downloadUrlRequests (41);
        auto& shown = open (makeProduct (c.state));
        click (shown.actionButton);

        const bool downloading = shown.isDownloading();

        switch (c.outcome)
        {
            case Outcome::locationDialog:
                ASSERT_NE (topModal<QSSpecifySampleLibraryLocationModal> (modals()), nullptr);
                EXPECT_EQ (topModal<QSSpecifySampleLibraryLocationModal> (modals())->getWidth(), 320);
                EXPECT_EQ (topModal<QSSpecifySampleLibraryLocationModal> (modals())->getHeight(), 200);
                EXPECT_TRUE (isShown (modals(), &shown));
                break;
            case Outcome::loginDialog:
                ASSERT_NE (topModal<QSLoginModal> (modals()), nullptr);
                EXPECT_EQ (topModal<QSLoginModal> (modals())->getWidth(), 400);
                EXPECT_EQ (topModal<QSLoginModal> (modals())->getHeight(), modals().getHeight() < 180 ? 150 : 180);
                EXPECT_FALSE (topModal<QSLoginModal> (modals())->isInWelcomeFlow());
                EXPECT_TRUE (isShown (modals(), &shown));
                break;
            case Outcome::download:
                EXPECT_TRUE (downloading);
                EXPECT_TRUE (shown.progressBar.isVisible());
                EXPECT_FALSE (shown.actionButton.isVisible());
                // No link is offered: the store refuses, and the dialog shows why and offers the step again.
                EXPECT_TRUE (qstest::pumpUntil ([&] { return downloadUrlRequests (41) > requestsBefore; }));
                EXPECT_TRUE (waitForDownloadEnd (shown));
                EXPECT_TRUE (topMessage (modals()).startsWith (noDownloadUrlText)) << topMessage (modals());
                EXPECT_TRUE (shown.actionButton.isVisible());
                break;
            case Outcome::purchaseMessage:
                EXPECT_EQ (topMessage (modals()), Detail::purchaseMessage);
                break;
            case Outcome::patronMessage:
                EXPECT_EQ (topMessage (modals()), Detail::patronMessage);
                ASSERT_NE (topModal<QSSimpleMessageModal> (modals()), nullptr);
                EXPECT_EQ (topModal<QSSimpleMessageModal> (modals())->getWidth(), 320);
                EXPECT_EQ (topModal<QSSimpleMessageModal> (modals())->getHeight(), 250);
                break;
            case Outcome::load:
                EXPECT_FALSE (isShown (modals(), &shown));
                EXPECT_EQ (modals().getNumModals(), 0);
                break;
        }

        if (c.outcome != Outcome::download)
        {
            EXPECT_FALSE (downloading);
            qstest::pumpFor (50);
            EXPECT_EQ (downloadUrlRequests (41), requestsBefore);
        }

        EXPECT_EQ (desktop.urls, c.openedUrl[0] == 0 ? juce::StringArray() : juce::StringArray (c.openedUrl));
        modals().closeAllModals();
    }
}

TEST_F (StoreDetailTest, TheMenuOpensAtItsButton)
{
    auto& shown = open (makeProduct ({ "$0.00", false, false, true }));
    qstest::pumpFor (30);
    click (shown.menuButton);
    ASSERT_TRUE (qstest::pumpUntil ([] { return juce::Component::getCurrentlyModalComponent() != nullptr; }, 3000));
    auto* menu = juce::Component::getCurrentlyModalComponent();
    ASSERT_NE (menu, nullptr);
    ASSERT_TRUE (qstest::pumpUntil ([&] { return menu->isShowing() && menu->getHeight() > 0; }, 3000));

    const auto button = shown.menuButton.getScreenBounds();
    const auto placed = menu->getScreenBounds();
    const auto dialog = shown.getScreenBounds();
    qsui::savePicture (qsui::captureScreen (dialog.getUnion (placed)), "store-detail-menu-open");

    // Below the button (or above it, where the screen ends), overlapping it across: not at the
    // dialog's bottom-left corner.
    const bool below = std::abs (placed.getY() - button.getBottom()) <= 12;
    const bool above = std::abs (placed.getBottom() - button.getY()) <= 12;
    EXPECT_TRUE (below || above) << "menu " << placed.toString() << ", button " << button.toString();
    EXPECT_LT (placed.getX(), button.getRight()) << placed.toString();
    EXPECT_GT (placed.getRight(), button.getX()) << placed.toString();
    EXPECT_LT (placed.getY(), dialog.getBottom() - 100) << placed.toString();

    menu->keyPressed (juce::KeyPress (juce::KeyPress::escapeKey));
    EXPECT_TRUE (qstest::pumpUntil ([] { return juce::Component::getCurrentlyModalComponent() == nullptr; }, 3000));
}

/** How the user answers the library-location question that a download stopped at, and the
    product whose download it is. */
struct LocationAnswerCase
{
    const char* name;
    bool useDefault;
    int productId;
    const char* title;
    double frequency;
};

TEST_F (StoreDetailTest, ADownloadStoppedAtTheLocationQuestionGoesOnOnceAFolderIsChosen)
{
    const LocationAnswerCase cases[] = { { "a folder chosen", false, 1, "Strings", 440.0 },
                                         { "the default folder", true, 2, "Winds", 330.0 } };

    auto& browser = browse();
    applyCatalog ({ qstest::catalogProduct (1, "Strings", "1.0.0"), qstest::catalogProduct (2, "Winds", "1.0.0") });
    signIn();
    auto choosers = std::make_unique<qsui::AnsweringChoosers>();
    auto& answering = *choosers;
    editor->setFileChoosers (std::move (choosers));

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        offerLibrary (c.productId, c.title, c.frequency);
        const auto chosen = c.useDefault ? getDefaultSampleLibraryFolder() : qstest::makeScratchFolder ("chosen-library");
        const auto bundle = chosen.getChildFile (juce::String (c.title) + ".qsbundle");
        bundle.deleteRecursively();
        answering.answer = { chosen };

        settings().setValue (QSFileManager::libraryFolderSettingKey, library.getChildFile ("gone").getFullPathName());
        processor->fileManager.loadSampleLibraryDirectorySetting();
        const auto requestsBefore = downloadUrlRequests (c.productId);
        const auto finishedBefore = recorder.finishedDownloads.size();

        const auto product = online().getProductById (juce::String (c.productId));
        ASSERT_NE (product, nullptr);
        auto& shown = open (product, &browser);
        ASSERT_EQ (shown.actionButton.getButtonText(), "GET");
        click (shown.actionButton);

        auto* question = topModal<QSSpecifySampleLibraryLocationModal> (modals());
        ASSERT_NE (question, nullptr);
        EXPECT_FALSE (shown.isDownloading());
        EXPECT_EQ (question->defaultFolderLabel.getText(), juce::String (QSSpecifySampleLibraryLocationModal::defaultFolderPrefix)
                                                               + getDefaultSampleLibraryFolder().getFullPathName());
        qsui::saveSnapshot (*editor, juce::String ("store-download-location-question-") + (c.useDefault ? "default" : "chosen"));
        click (c.useDefault ? question->useDefaultButton : question->chooseButton);

        // No second click: the download runs, installs into the folder and plays.
        EXPECT_EQ (topModal<QSSpecifySampleLibraryLocationModal> (modals()), nullptr);
        ASSERT_TRUE (qstest::pumpUntil ([&] { return recorder.finishedDownloads.size() > finishedBefore; }, 30000));
        EXPECT_TRUE (waitForDownloadEnd (shown));
        EXPECT_TRUE (recorder.finishedDownloads.back().success) << recorder.finishedDownloads.back().message;
        EXPECT_EQ (downloadUrlRequests (c.productId), requestsBefore + 1);
        EXPECT_EQ (processor->fileManager.getLibraryFolderPath(), chosen.getFullPathName());
        EXPECT_TRUE (bundle.getChildFile (juce::String (c.title) + ".qspreset").existsAsFile());
        ASSERT_TRUE (qsui::waitForLoad (*processor));
        EXPECT_NEAR (playedFrequency(), c.frequency, 1.0);
        processor->fileManager.unloadPreset (true, true);
    }
}

TEST_F (StoreDetailTest, ThePatronMessagesOkOpensTheSetPatronPageAndClosesTheProductDialog)
{
    settings().setValue (Detail::patronPageAddressKey, "https://patrons.example/quorel");
    auto& shown = open (makeProduct ({ "$0.00", false, true }));
    click (shown.actionButton);

    auto* message = topModal<QSSimpleMessageModal> (modals());
    ASSERT_NE (message, nullptr);
    click (message->button);

    EXPECT_EQ (desktop.urls, juce::StringArray ("https://patrons.example/quorel"));
    EXPECT_FALSE (isShown (modals(), &shown));
    EXPECT_EQ (topModal<QSSimpleMessageModal> (modals()), message);

    // Unset, the placeholder page; an address of another kind opens nothing.
    settings().removeValue (Detail::patronPageAddressKey);
    click (open (makeProduct ({ "$0.00", false, true })).actionButton);
    click (topModal<QSSimpleMessageModal> (modals())->button);
    settings().setValue (Detail::patronPageAddressKey, "file:///bin/sh");
    click (open (makeProduct ({ "$0.00", false, true })).actionButton);
    click (topModal<QSSimpleMessageModal> (modals())->button);
    EXPECT_EQ (desktop.urls, juce::StringArray ({ "https://patrons.example/quorel", Detail::defaultPatronPageAddress }));
}

TEST_F (StoreDetailTest, TheMenuOffersTheStepsTheProductsStateLeaves)
{
    const juce::String reveal = juce::String (Detail::revealItem) + " Reveal in File Manager";
    const juce::String remove = juce::String (Detail::deleteItem) + " Delete Sample Library...";
    const juce::String load = juce::String (Detail::loadItem) + " Load Sample Library...";

    EXPECT_EQ (menuItems (open (makeProduct ({})).buildMenu()), juce::StringArray ({ "7 Buy Product...", "2 Go to Website Listing" }));
    EXPECT_EQ (menuItems (open (makeProduct ({ "$12.00", true })).buildMenu()), juce::StringArray ("7 Download Sample Library..."));
    EXPECT_EQ (menuItems (open (makeProduct ({ "$0.00", false, false, true })).buildMenu()), (juce::StringArray { load, reveal, remove }));
    EXPECT_EQ (menuItems (open (makeProduct ({ "$0.00", false, false, true, "1.2.3", "1.10.0" })).buildMenu()),
               (juce::StringArray { "6 Update to v1.10.0", load, reveal, remove }));

    // "Buy Product..." is a click of the action button; the listing opens the product's page.
    auto& paid = open (makeProduct ({ "$12.00" }));
    paid.handleMenuResult (Detail::actionItem);
    qstest::pumpFor (30);
    EXPECT_EQ (topMessage (modals()), Detail::purchaseMessage);
    paid.handleMenuResult (Detail::websiteItem);
    EXPECT_EQ (desktop.urls, juce::StringArray ({ "https://store.example/products/strings", "https://store.example/products/strings" }));
    modals().closeAllModals();

    // A library folder or bundle shows in the folder that holds it; a plain folder opens itself;
    // a path that is gone shows nothing.
    const auto bundle = library.getChildFile ("Strings.qsbundle");
    qstest::writeLibraryFolder (bundle, { { "Strings", 440.0 } });
    const auto plain = library.getChildFile ("Loose");
    plain.getChildFile ("Samples").createDirectory();

    for (const auto& folder : { bundle, plain, library.getChildFile ("Gone") })
    {
        auto product = makeProduct ({});
        product->sampleLibraries.add (installedAt (folder));
        open (product).handleMenuResult (Detail::revealItem);
    }

    EXPECT_EQ (desktop.revealed, juce::Array<juce::File> ({ bundle }));
    EXPECT_EQ (desktop.openedFolders, juce::Array<juce::File> ({ plain }));
}

TEST_F (StoreDetailTest, AFreeLibraryDownloadsInstallsLoadsAndUpdatesThroughTheDialog)
{
    auto& browser = browse();
    applyCatalog ({ qstest::catalogProduct (1, "Strings", "1.2.3", ", \"short_description\": \"Bowed and plucked\"") });
    signIn();
    offerLibrary (1, "Strings", 440.0, 0.2, 300 * 1024);

    const auto product = online().getProductById ("1");
    ASSERT_NE (product, nullptr);
    auto& shown = open (product, &browser);
    EXPECT_EQ (shown.actionButton.getButtonText(), "GET");
    click (shown.actionButton);

    ASSERT_TRUE (shown.isDownloading());
    EXPECT_TRUE (shown.progressBar.isVisible());
    EXPECT_FALSE (shown.actionButton.isVisible());
    EXPECT_EQ (shown.progressBar.getBounds(), shown.actionButton.getBounds());
    qsui::saveSnapshot (shown, "store-detail-downloading");

    // An overlay click during the download leaves the dialog and its download be.
    modals().mouseDown (qsui::mouseEvent (modals(), { 3.0f, 3.0f }, juce::ModifierKeys::leftButtonModifier));
    EXPECT_TRUE (isShown (modals(), &shown));
    EXPECT_TRUE (shown.isDownloading());

    ASSERT_TRUE (waitForDownloadEnd (shown));
    EXPECT_FALSE (isShown (modals(), &shown));
    EXPECT_EQ (processor->currentView, 1);
    ASSERT_TRUE (qsui::waitForLoad (*processor));
    EXPECT_NEAR (playedFrequency(), 440.0, 1.0);
    EXPECT_EQ (product->sampleLibraries.size(), 1);

    // The loaded product is not deleted.
    auto& installed = open (product, &browser);
    EXPECT_EQ (installed.actionButton.getButtonText(), "LOAD");
    installed.handleMenuResult (Detail::deleteItem);
    auto* question = topModal<QSYesNoModal> (modals());
    ASSERT_NE (question, nullptr);
    EXPECT_EQ (question->messageLabel.getText(), Detail::deleteQuestion);
    EXPECT_EQ (question->getWidth(), 300);
    EXPECT_EQ (question->getHeight(), 150);
    click (question->yesButton);
    EXPECT_EQ (topMessage (modals()), Detail::deleteLoadedMessage);
    EXPECT_TRUE (library.getChildFile ("Strings.qsbundle").isDirectory());
    modals().closeAllModals();

    // A newer catalog version downloads as an update: unused (another instrument plays), the
    // old version goes.
    playOther();
    applyCatalog ({ qstest::catalogProduct (1, "Strings", "1.10.0") });
    offerLibrary (1, "Strings", 660.0);
    auto& outdated = open (product, &browser);
    EXPECT_EQ (outdated.actionButton.getButtonText(), "UPDATE TO v1.10.0");
    click (outdated.actionButton);
    ASSERT_TRUE (waitForDownloadEnd (outdated));
    ASSERT_TRUE (recorder.finishedDownloads.back().success) << recorder.finishedDownloads.back().message;
    ASSERT_TRUE (qsui::waitForLoad (*processor)) << modals().getNumModals() << " " << topMessage (modals())
                                                 << processor->database.getSampleLibrariesForProduct ("1").size();
    EXPECT_NEAR (playedFrequency(), 660.0, 1.0);
    const auto rows = processor->database.getSampleLibrariesForProduct ("1");
    ASSERT_EQ (rows.size(), 1);
    EXPECT_EQ (rows[0].version.toString(), "1.10.0");

    // Deleted once something else plays: gone from disk, and the dialog offers it again.
    playOther();
    auto& current = open (product, &browser);
    EXPECT_EQ (current.actionButton.getButtonText(), "LOAD");
    current.handleMenuResult (Detail::deleteItem);
    click (topModal<QSYesNoModal> (modals())->yesButton);
    EXPECT_FALSE (library.getChildFile ("Strings.qsbundle").exists());
    EXPECT_TRUE (product->sampleLibraries.isEmpty());
    EXPECT_EQ (current.actionButton.getButtonText(), "GET");
}

TEST_F (StoreDetailTest, ClosingDuringADownloadCancelsOnlyThatProductsDownloadAndOtherProductsChangeNothing)
{
    applyCatalog ({ qstest::catalogProduct (1, "Strings", "1.0.0"), qstest::catalogProduct (2, "Brass", "1.0.0"),
                   qstest::catalogProduct (3, "Winds", "1.0.0") });
    signIn();
    offerLibrary (1, "Strings", 440.0, 0.5, 640 * 1024);
    offerLibrary (2, "Brass", 330.0, 0.5, 640 * 1024);
    offerLibrary (3, "Winds", 550.0);

    // Another product's download runs, and this dialog's own.
    online().requestDownloadUrl ("2", false);
    auto& shown = open (online().getProductById ("1"));
    click (shown.actionButton);
    ASSERT_TRUE (qstest::pumpUntil ([this] { return online().getNumPendingDownloads() == 2; }, 20000));

    // A third product arrives, installs and ends while this dialog waits: nothing changes here.
    const auto before = recorder.finishedDownloads.size();
    online().requestDownloadUrl ("3", false);
    ASSERT_TRUE (qstest::pumpUntil ([&] { return recorder.finishedDownloads.size() > before; }, 20000));
    ASSERT_TRUE (recorder.finishedDownloads.back().success);
    ASSERT_FALSE (recorder.progress.empty());
    EXPECT_TRUE (shown.isDownloading());
    EXPECT_TRUE (shown.progressBar.isVisible());
    EXPECT_TRUE (isShown (modals(), &shown));
    EXPECT_EQ (modals().getNumModals(), 1);
    EXPECT_EQ (processor->currentView, 1);
    EXPECT_LT (shown.getProgress(), 1.0);

    // The back button closes the dialog and cancels its download alone.
    click (shown.backButton);
    EXPECT_FALSE (isShown (modals(), &shown));
    EXPECT_FALSE (shown.isDownloading());
    EXPECT_EQ (online().getNumPendingDownloads(), 1);
    ASSERT_TRUE (qstest::pumpUntil ([&] { return online().getNumPendingDownloads() == 0; }, 30000));
    EXPECT_TRUE (library.getChildFile ("Brass.qsbundle").isDirectory());
    EXPECT_FALSE (library.getChildFile ("Strings.qsbundle").exists());

    for (const auto& finished : recorder.finishedDownloads)
        EXPECT_NE (finished.productId, "1");
}

TEST_F (StoreDetailTest, AProgressOutsideZeroToOneShowsTheBarBusy)
{
    // The link's answer keeps the download waiting, so that no transfer reports meanwhile.
    signIn();
    ASSERT_TRUE (store.server.setAnswer ("/store/api/products/1/download-url", 200, "{}", 20.0));
    auto& shown = open (makeProduct ({}, "1"));
    shown.setBounds (0, 0, Detail::width, Detail::height);
    click (shown.actionButton);
    ASSERT_TRUE (shown.isDownloading());

    // How many pixels of a row near the bar's bottom edge (below its percentage text), in its
    // right half short of the rounded end, show something other than the empty bar. The half is
    // wider than one period of the busy stripes. The bar takes a new value on its own timer, so
    // each look waits for the bar to show what is expected rather than for a fixed time, which a
    // loaded machine may not give the timer.
    const auto rightHalfFill = [&]
    {
        const auto image = qsui::paintComponent (shown.progressBar);
        const auto empty = shown.progressBar.findColour (juce::ProgressBar::backgroundColourId);
        const int y = image.getHeight() - 4;
        int count = 0;

        for (int x = image.getWidth() / 2; x < image.getWidth() - image.getHeight(); ++x)
            count += image.getPixelAt (x, y).getARGB() != empty.getARGB() ? 1 : 0;

        return count;
    };

    for (const double busy : { -1.0, std::numeric_limits<double>::quiet_NaN(), std::numeric_limits<double>::infinity(), 1.5 })
    {
        // From a quarter, whose right half is empty, so that each value is seen on its own.
        shown.downloadProgressChanged ("1", 0.25);
        EXPECT_TRUE (qstest::pumpUntil ([&] { return rightHalfFill() == 0; }, 10000)) << busy;

        shown.downloadProgressChanged ("1", busy);
        EXPECT_EQ (shown.getProgress(), -1.0) << busy;
        EXPECT_TRUE (qstest::pumpUntil ([&] { return rightHalfFill() > 0; }, 10000)) << busy;
    }

    shown.downloadProgressChanged ("1", 0.5);
    EXPECT_EQ (shown.getProgress(), 0.5);
    // Another product's progress is not this dialog's.
    shown.downloadProgressChanged ("2", 0.9);
    EXPECT_EQ (shown.getProgress(), 0.5);
}

TEST_F (StoreDetailTest, ARefusedRequestEndsTheDownloadItStarted)
{
    // A product id the store client refuses reports the end at once, during the request.
    signIn();
    auto& shown = open (makeProduct ({}, "not-a-number"));
    click (shown.actionButton);
    EXPECT_FALSE (shown.isDownloading());
    EXPECT_TRUE (shown.actionButton.isVisible());
    EXPECT_FALSE (shown.progressBar.isVisible());
    EXPECT_TRUE (shown.canBeDismissedByBackgroundClick());
    EXPECT_TRUE (topMessage (modals()).startsWith (noDownloadUrlText)) << topMessage (modals());
}

TEST_F (StoreDetailTest, TheDialogShowsTheProductsCoverAndTexts)
{
    auto product = makeProduct ({ "$12.00" });
    product->shortDescription = "Bowed and plucked strings, recorded close.";
    product->longDescription = "Four sections, three dynamics and every articulation a string player reaches for.";
    // A cover wider than the half it is shown in keeps its proportions.
    juce::Image picture (juce::Image::RGB, 400, 300, true);
    {
        juce::Graphics g (picture);
        g.fillAll (juce::Colour (0xff304870));
        g.setColour (juce::Colour (0xffe0a040));
        g.fillEllipse (120.0f, 70.0f, 160.0f, 160.0f);
    }
    const auto coverFile = qstest::makeScratchFolder ("covers").getChildFile ("strings.png");
    {
        juce::FileOutputStream out (coverFile);
        ASSERT_TRUE (juce::PNGImageFormat().writeImageToStream (picture, out));
    }
    ASSERT_TRUE (store.server.serveFile ("/covers/strings.png", coverFile));
    product->thumbnailUrl = store.getAddress() + "/covers/strings.png";
    ASSERT_TRUE (product->loadThumbnailImage (product->thumbnailUrl).isValid());

    auto& shown = open (product);
    EXPECT_EQ (shown.cover.getImage().getWidth(), 400);
    EXPECT_EQ (shown.titleLabel.getText(), "STRINGS");
    EXPECT_EQ (shown.publisherLabel.getText(), "QUOREL");
    EXPECT_EQ (shown.shortDescriptionLabel.getText(), product->shortDescription);
    EXPECT_EQ (shown.longDescription.getText(), product->longDescription);
    EXPECT_EQ (shown.getBounds().getWidth(), 550);
    EXPECT_EQ (shown.getBounds().getHeight(), 300);

    // Each half of the content row is half its width less 5.
    EXPECT_EQ (shown.cover.getBounds(), juce::Rectangle<int> (10, 46, 260, 244));
    EXPECT_EQ (shown.actionButton.getBounds(), juce::Rectangle<int> (280, 162, 260, 36));
    EXPECT_EQ (shown.menuButton.getBounds(), juce::Rectangle<int> (494, 10, 46, 36));
    qsui::saveSnapshot (shown, "store-detail");
}

TEST_F (StoreDetailTest, AClickOnATileOpensItsProductsDialogOverTheOthersAndThePageKeepsTheLastOne)
{
    auto& page = browse().getStorePage();
    applyCatalog ({ qstest::catalogProduct (1, "Strings", "1.0.0", ", \"release_date\": 200"),
                    qstest::catalogProduct (2, "Brass", "1.0.0", ", \"release_date\": 100") });
    ASSERT_TRUE (qstest::pumpUntil ([&] { return page.getGrid().getTile (1) != nullptr; }));
    modals().showMessage ("beneath");

    const auto press = [&] (int index)
    {
        auto& tile = *page.getGrid().getTile (index);
        const auto down = qsui::mouseEvent (tile, tile.getLocalBounds().getCentre().toFloat(), juce::ModifierKeys::leftButtonModifier);
        tile.mouseDown (down);
        tile.mouseUp (down);
        return page.getDetailModal();
    };

    // Newest first: tile 0 is the product released last.
    const auto first = press (0);
    ASSERT_NE (first, nullptr);
    EXPECT_EQ (first->getProduct()->id, "1");
    EXPECT_EQ (topModal<Detail> (modals()), first.get());
    EXPECT_EQ (first->getWidth(), Detail::width);
    EXPECT_EQ (first->getHeight(), Detail::height);
    EXPECT_EQ (modals().getNumModals(), 2);

    click (first->backButton);
    EXPECT_FALSE (isShown (modals(), first.get()));
    EXPECT_EQ (page.getDetailModal(), first);
    EXPECT_EQ (topMessage (modals()), "beneath");

    const auto second = press (1);
    ASSERT_NE (second, nullptr);
    EXPECT_NE (second, first);
    EXPECT_EQ (second->getProduct()->id, "2");
    EXPECT_EQ (topModal<Detail> (modals()), second.get());
    EXPECT_EQ (first.use_count(), 1);
}

TEST_F (StoreDetailTest, EndToEndAFreeLibraryFromTheStorePageSignsInDownloadsInstallsAndPlays)
{
    const auto cover = qstest::makeScratchFolder ("covers").getChildFile ("strings.png");
    const auto png = qstest::makePng (juce::Colour (0xff2a6f97), 96);
    ASSERT_TRUE (cover.replaceWithData (png.getData(), png.getSize()));
    ASSERT_TRUE (store.server.serveFile ("/covers/strings.png", cover));
    const auto strings = qstest::catalogProduct (1, "Strings", "1.0.0",
                                                 ", \"short_description\": \"Bowed and plucked\", \"long_description\": "
                                                 "\"Four sections and every articulation.\", \"thumbnail\": \""
                                                     + store.getAddress() + "/covers/strings.png\"");

    // An earlier session saw the catalog; this one's catalog reply is slow to come.
    applyCatalog ({ strings });
    restart();
    ASSERT_FALSE (online().isLoggedIn());
    ASSERT_TRUE (store.server.setAnswer ("/store/product_catalog.json", 200, "[" + strings + "]", 3.0));
    offerLibrary (1, "Strings", 440.0, 0.1, 256 * 1024);

    auto& page = browse (false).getStorePage();
    auto& grid = page.getGrid();
    ASSERT_EQ (grid.getShownProducts().size(), 1);
    EXPECT_EQ (grid.getShownProducts()[0]->title, "Strings");
    ASSERT_NE (grid.getTile (0), nullptr);
    EXPECT_EQ (grid.statusLine.getText(), "You are not currently logged in.");
    qstest::pumpFor (50);
    qsui::saveSnapshot (*editor->getLibraryBrowser(), "store-end-to-end-grid");

    // The free product's dialog offers GET; signed out, GET asks for the account.
    auto& tile = *grid.getTile (0);
    const auto down = qsui::mouseEvent (tile, tile.getLocalBounds().getCentre().toFloat(), juce::ModifierKeys::leftButtonModifier);
    tile.mouseDown (down);
    tile.mouseUp (down);
    const auto shown = page.getDetailModal();
    ASSERT_NE (shown, nullptr);
    EXPECT_EQ (topModal<Detail> (modals()), shown.get());
    EXPECT_EQ (shown->actionButton.getButtonText(), "GET");
    EXPECT_EQ (shown->cover.getImage().getWidth(), 96);
    qsui::saveSnapshot (*shown, "store-end-to-end-detail");
    click (shown->actionButton);

    auto* login = topModal<QSLoginModal> (modals());
    ASSERT_NE (login, nullptr);
    click (login->step1Panel.yesButton);
    ASSERT_EQ (login->getCurrentPage(), QSLoginModal::loginPage);
    auto& form = *login->loginPanel;
    form.emailEditor.setText (qstest::accountEmail);
    form.passwordEditor.setText (qstest::accountPassword);
    qsui::saveSnapshot (*login, "store-end-to-end-login");
    form.passwordEditor.grabKeyboardFocus();
    form.passwordEditor.keyPressed (juce::KeyPress (juce::KeyPress::returnKey));

    // Signed in, the login dialog goes and the status line names the account.
    ASSERT_TRUE (qstest::pumpUntil ([&] { return online().isLoggedIn() && topModal<Detail> (modals()) == shown.get(); }, 20000));
    EXPECT_EQ (grid.statusLine.getText(), juce::String ("You are currently logged in as ") + qstest::accountEmail);
    EXPECT_EQ (shown->actionButton.getButtonText(), "GET");

    // GET again: the progress bar, then the library installed, the main view and the note.
    click (shown->actionButton);
    ASSERT_TRUE (shown->isDownloading());
    EXPECT_TRUE (shown->progressBar.isShowing());
    ASSERT_TRUE (waitForDownloadEnd (*shown));
    ASSERT_TRUE (recorder.finishedDownloads.back().success) << recorder.finishedDownloads.back().message;
    EXPECT_TRUE (library.getChildFile ("Strings.qsbundle").getChildFile ("Strings.qspreset").existsAsFile());
    EXPECT_FALSE (isShown (modals(), shown.get()));
    EXPECT_EQ (processor->currentView, 1);
    EXPECT_TRUE (editor->getMainScreen().isShowing());
    ASSERT_TRUE (qsui::waitForLoad (*processor));
    EXPECT_NEAR (playedFrequency(), 440.0, 1.0);
}
} // namespace
