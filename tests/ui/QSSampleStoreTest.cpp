#include "QSUiTestSupport.h"

#include "core/TaskRunner.h"
#include "processor/QSAudioProcessor.h"
#include "processor/QSProcessorSettings.h"
#include "store/QSOnlineManager.h"
#include "store/QSStoreTestSupport.h"
#include "support/QSTestEnvironment.h"
#include "ui/QSAudioProcessorEditor.h"
#include "ui/QSMainViewScreen.h"
#include "ui/browser/QSLibraryBrowser.h"
#include "ui/store/QSLoginModal.h"
#include "ui/store/QSSampleStoreBrowser.h"
#include "ui/store/QSSampleStoreLibraryDetailModal.h"

#include <BinaryData.h>
#include <gtest/gtest.h>

#include <limits>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

/*
    The store page as a musician meets it: BROWSE in an editor window whose store is the tests'
    own server, the products the catalog database already holds, then the catalog, sign-in and
    purchases replies, and what the page shows of each product; sorting through the SORT menu,
    searching with Return, and the tiles' places at the widths a window may have.
*/
namespace
{
using Grid = QSSampleStoreTileGrid;

/** A cover picture of its own colour with a light disc, so that tiles tell apart in a screenshot. */
juce::Image makeCover (juce::Colour colour)
{
    juce::Image image (juce::Image::RGB, 120, 120, true);
    juce::Graphics g (image);
    g.fillAll (colour);
    g.setColour (colour.brighter (0.8f));
    g.fillEllipse (30.0f, 30.0f, 60.0f, 60.0f);
    return image;
}

juce::MemoryBlock pngBytes (const juce::Image& image)
{
    juce::MemoryBlock bytes;
    juce::MemoryOutputStream out (bytes, false);
    juce::PNGImageFormat().writeImageToStream (image, out);
    out.flush();
    return bytes;
}

/** One catalog object; extra is appended inside the braces (", \"key\": value"). */
juce::String catalogEntry (int id, const juce::String& title, const juce::String& price, double priceRaw,
                           const juce::String& publisher, int releaseSeconds, const juce::String& extra = {})
{
    return "{\"id\": " + juce::String (id) + ", \"title\": \"" + title + "\", \"price\": \"" + price + "\", \"price_raw\": "
           + juce::String (priceRaw) + ", \"publisher_name\": \"" + publisher + "\", \"publisher_id\": 7, \"release_date\": "
           + juce::String (releaseSeconds) + ", \"version\": \"1.3.0\"" + extra + "}";
}

struct CatalogCounter : QSOnlineManager::Listener
{
    int updates = 0;
    int errors = 0;
    juce::StringArray errorTexts;
    void catalogUpdated() override { ++updates; }
    void serverErrorOccurred (juce::String message) override
    {
        ++errors;
        errorTexts.add (message);
    }

    /** Every request of the catalog or purchases ends in one of the two notifications. */
    int replies() const { return updates + errors; }
};

/** Which embedded picture an image component shows: a name, for messages that people read. */
juce::String iconName (const juce::ImageComponent& component)
{
    if (!component.isVisible())
        return "none";

    const auto shown = component.getImage();

    const struct
    {
        const char* name;
        const void* data;
        int size;
    } icons[] = {
        { "update", BinaryData::available_update_png, BinaryData::available_update_pngSize },
        { "check", BinaryData::check_circle_solid_png, BinaryData::check_circle_solid_pngSize },
        { "download", BinaryData::download_solid_png, BinaryData::download_solid_pngSize },
        { "gift", BinaryData::gift_icon_black_png, BinaryData::gift_icon_black_pngSize },
    };

    for (const auto& icon : icons)
        if (shown == juce::ImageCache::getFromMemory (icon.data, icon.size))
            return icon.name;

    return "other";
}

/** A loopback port bound and never listened on: a connection to it is refused at once. */
struct ClosedPort
{
    ClosedPort()
    {
        handle = ::socket (AF_INET, SOCK_STREAM, 0);
        sockaddr_in address {};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl (INADDR_LOOPBACK);
        socklen_t length = sizeof (address);

        if (handle >= 0 && ::bind (handle, reinterpret_cast<sockaddr*> (&address), sizeof (address)) == 0
            && ::getsockname (handle, reinterpret_cast<sockaddr*> (&address), &length) == 0)
            port = ntohs (address.sin_port);
    }

    ~ClosedPort()
    {
        if (handle >= 0)
            ::close (handle);
    }

    int handle = -1;
    int port = 0;
};

class StorePageTest : public ::testing::Test
{
protected:
    StorePageTest()
    {
        processor = std::make_unique<QSAudioProcessor>();

        // Tests of one process share its home folder and so the catalog database.
        for (const auto& row : processor->database.getAllProducts())
            processor->database.deleteProduct (row.productId);

        for (const auto& row : processor->database.getAllSampleLibraries())
            processor->database.deleteSampleLibrary (row.sampleLibraryId);

        // An earlier test's sign-in is stored in the shared settings: every test starts signed out.
        processor->onlineManager.logout();

        // The first processor read the products before they were deleted: start again without them.
        restart();
    }

    ~StorePageTest() override
    {
        qsui::closeEditor (*processor, editor);
        processor->onlineManager.removeListener (&counter);
    }

    void useStore()
    {
        processor->getUserSettings()->setValue (QSSettingKeys::storeSiteAddress, store.getAddress());
        processor->onlineManager.addListener (&counter);
    }

    /** A new processor, as at the next start: it reads the products from the catalog database. */
    void restart()
    {
        if (editor != nullptr)
            qsui::closeEditor (*processor, editor);

        processor->onlineManager.removeListener (&counter);
        processor.reset();
        processor = std::make_unique<QSAudioProcessor>();
        useStore();
    }

    /** BROWSE on the main screen, then the SAMPLE STORE tab. */
    QSSampleStoreBrowser& browse()
    {
        editor = qsui::showEditor (*processor);
        EXPECT_NE (editor, nullptr);
        editor->setSize (860, 640);
        const auto before = counter.replies();
        editor->getMainScreen().browseButton.triggerClick();
        EXPECT_TRUE (qstest::pumpUntil ([this] { return editor->getLibraryBrowser() != nullptr; }));
        editor->getLibraryBrowser()->tabs.setCurrentTabIndex (0);

        // Opening the view checks the login and asks for the catalog and the purchases. Both
        // replies are awaited here: one that came late would be taken for the reply to a test's
        // own refresh, and its catalog (the server's empty default) would replace the test's.
        EXPECT_TRUE (qstest::pumpUntil ([&] { return counter.replies() >= before + 2; }, 20000));
        return page();
    }

    QSSampleStoreBrowser& page() { return editor->getLibraryBrowser()->getStorePage(); }
    Grid& grid() { return page().getGrid(); }

    /** Serves a generated cover and gives its address. */
    juce::String serveCover (const juce::String& name, juce::Colour colour)
    {
        const auto bytes = pngBytes (makeCover (colour));
        const auto file = qstest::makeScratchFolder ("covers").getChildFile (name);
        file.replaceWithData (bytes.getData(), bytes.getSize());
        EXPECT_TRUE (store.server.serveFile ("/img/" + name, file));
        return store.getAddress() + "/img/" + name;
    }

    /** Answers the catalog and purchases, presses the refresh button and waits for both replies. */
    void refreshWith (const juce::StringArray& catalog, const juce::String& purchases = {})
    {
        if (!catalog.isEmpty())
            store.answer ("/store/product_catalog.json", 200, "[" + catalog.joinIntoString (", ") + "]");
        if (purchases.isNotEmpty())
            store.answer ("/store/api/products/purchased", 200, purchases);

        const auto before = counter.updates;
        grid().refreshButton.triggerClick();
        const int replies = processor->onlineManager.isLoggedIn() ? 2 : 1;
        ASSERT_TRUE (qstest::pumpUntil ([&] { return counter.updates >= before + replies; }, 20000));
        qstest::pumpFor (50);
    }

    void logIn()
    {
        const auto before = counter.updates;
        processor->onlineManager.login (qstest::accountEmail, qstest::accountPassword);
        ASSERT_TRUE (
            qstest::pumpUntil ([&] { return processor->onlineManager.isLoggedIn() && counter.updates >= before + 2; }, 20000));
        qstest::pumpFor (50);
    }

    /** The tiles' titles in order, joined by " | ". */
    juce::String shownTitles()
    {
        juce::StringArray titles;
        for (int i = 0; i < grid().getNumTiles(); ++i)
            titles.add (grid().getTile (i)->titleLabel.getText());
        return titles.joinIntoString (" | ");
    }

    QSTileGrid::Tile* tileOf (const juce::String& title)
    {
        for (int i = 0; i < grid().getNumTiles(); ++i)
            if (grid().getTile (i)->titleLabel.getText() == title)
                return grid().getTile (i);
        return nullptr;
    }

    void pressKey (juce::Component& component, int key) { component.keyPressed (juce::KeyPress (key)); }

    /** The texts of the FILE... menu as the main screen has built it now. */
    juce::StringArray fileMenuTexts()
    {
        juce::StringArray texts;

        for (juce::PopupMenu::MenuItemIterator it (editor->getMainScreen().getOptionsMenu().menu, true); it.next();)
            if (!it.getItem().isSeparator)
                texts.add (it.getItem().text);

        return texts;
    }

    /** Chooses the FILE... menu's item of that text, as a click on it does. */
    void chooseFromFileMenu (const juce::String& text)
    {
        for (juce::PopupMenu::MenuItemIterator it (editor->getMainScreen().getOptionsMenu().menu, true); it.next();)
            if (it.getItem().text == text)
            {
                editor->getMainScreen().handleOptionsMenuResult (it.getItem().itemID);
                return;
            }

        ADD_FAILURE() << "no item " << text;
    }

    /** Clicks the tile as a user does and returns the dialog the page opened for it. */
    std::shared_ptr<QSSampleStoreLibraryDetailModal> clickTile (QSTileGrid::Tile& tile)
    {
        const auto down = qsui::mouseEvent (tile, tile.getLocalBounds().getCentre().toFloat(), juce::ModifierKeys::leftButtonModifier);
        tile.mouseDown (down);
        tile.mouseUp (down);
        return page().getDetailModal();
    }

    /** Adds a product of an earlier run to the catalog database, installed when a folder is given. */
    void storeProductRow (int id, const juce::String& title, float price, const juce::File& installedFolder = {})
    {
        processor->database.addOrUpdateProduct (id, title, {}, QSVersion (1, 3, 0), installedFolder == juce::File() ? QSVersion() : QSVersion (1, 3, 0),
                                                {}, {}, price, "Quorel", 7, 1700000000000LL - id, {}, false, {}, false);

        if (installedFolder != juce::File())
        {
            installedFolder.createDirectory();
            processor->database.addOrUpdateSampleLibraryRecord (installedFolder.getFileName(), juce::URL (installedFolder),
                                                                juce::String (id), {}, {}, {});
        }
    }

    /** SORT, then Down as often as the item's place in the menu and Return (0: Escape). */
    void chooseSortItem (int place)
    {
        grid().sortButton.triggerClick();
        ASSERT_TRUE (qstest::pumpUntil ([] { return juce::Component::getCurrentlyModalComponent() != nullptr; }, 10000));
        auto* menu = juce::Component::getCurrentlyModalComponent();

        for (int i = 0; i < place; ++i)
            pressKey (*menu, juce::KeyPress::downKey);

        pressKey (*menu, place > 0 ? juce::KeyPress::returnKey : juce::KeyPress::escapeKey);
        ASSERT_TRUE (qstest::pumpUntil ([] { return juce::Component::getCurrentlyModalComponent() == nullptr; }, 10000));
        qstest::pumpFor (20);
    }

    /** Types into the search box and presses Return, which reaches the grid through the message loop. */
    void search (const juce::String& text)
    {
        grid().searchBox.setText (text, true);
        pressKey (grid().searchBox, juce::KeyPress::returnKey);
        qstest::pumpFor (50);
    }

    qstest::TestStore store;
    CatalogCounter counter;
    std::unique_ptr<QSAudioProcessor> processor;
    QSAudioProcessorEditor* editor = nullptr;
};

//==============================================================================
TEST_F (StorePageTest, TheLibraryViewShowsTheStoredProductsBeforeAnyReply)
{
    ASSERT_TRUE (store.started);

    // Two products of an earlier run, with their covers' copies on disk.
    const struct
    {
        int id;
        const char* name;
        float price;
        juce::uint32 colour;
    } stored[] = { { 31, "Stored Keys", 0.0f, 0xff2a6f97 }, { 32, "Stored Strings", 12.5f, 0xff9a3b3b } };

    for (const auto& row : stored)
    {
        const auto address = "https://covers.example.org/" + juce::String (row.id) + ".png";
        const auto bytes = pngBytes (makeCover (juce::Colour (row.colour)));
        const auto copy = QSStoreProduct::getThumbnailFile (address);
        copy.getParentDirectory().createDirectory();
        ASSERT_TRUE (copy.replaceWithData (bytes.getData(), bytes.getSize()));
        ASSERT_EQ (processor->database.addOrUpdateProduct (row.id, row.name, juce::URL (address), QSVersion (1, 0, 0), {}, {}, {},
                                                           row.price, "Quorel", 7, 1700000000000LL - row.id, {}, false, {},
                                                           false),
                   row.id);
    }

    restart();

    // No reply comes: the catalog request's connection is closed unanswered.
    store.answer ("/store/product_catalog.json", 200, "[]", {}, true);

    auto& shown = browse();
    EXPECT_TRUE (shown.isShowing());
    ASSERT_EQ (shownTitles(), "Stored Keys | Stored Strings");
    EXPECT_EQ (grid().getTile (0)->badgeLabel.getText(), "FREE");
    EXPECT_EQ (grid().getTile (1)->badgeLabel.getText(), "$12.50");
    // A connection closed unanswered is a store out of reach, and the page says so.
    EXPECT_EQ (grid().statusLine.getText(), Grid::unreachableText);

    // Placed and drawn with their covers, not waiting for a layout that a reply would bring.
    const auto* first = grid().getTile (0);
    EXPECT_EQ (first->getPosition(), juce::Point<int> (20, 20));
    EXPECT_GT (first->getWidth(), 100);
    qstest::pumpFor (300);
    EXPECT_EQ (counter.updates, 0);
    const auto shot = qsui::saveSnapshot (*editor, "store-page-stored-products");
    const auto corner = editor->getLocalPoint (first, juce::Point<int> (8, 8));
    EXPECT_EQ (shot.getPixelAt (corner.x, corner.y).withAlpha ((juce::uint8) 0xff), juce::Colour (stored[0].colour));

    // A catalog that adds a product to the same row changes no size, and still places the tile.
    ASSERT_GE (grid().getNumColumns(), 3);
    const auto heightBefore = grid().getContainer().getHeight();
    refreshWith ({ catalogEntry (31, "Stored Keys", "$0.00", 0, "Quorel", 3),
                   catalogEntry (32, "Stored Strings", "$12.50", 12.5, "Quorel", 2),
                   catalogEntry (33, "New Bells", "$1.00", 1, "Quorel", 1) });
    ASSERT_EQ (shownTitles(), "Stored Keys | Stored Strings | New Bells");
    EXPECT_EQ (grid().getContainer().getHeight(), heightBefore);
    const int size = grid().getTileSize();
    EXPECT_EQ (grid().getTile (2)->getBounds(), juce::Rectangle<int> (20 + 2 * (size + 20), 20, size, size + 40));
}

TEST_F (StorePageTest, BadgesAndIconsFollowEachProductsStateThroughCatalogSignInAndPurchases)
{
    ASSERT_TRUE (store.started);

    // Installed products: rows of an earlier run with their downloaded versions and libraries.
    const struct
    {
        int id;
        const char* downloaded;
    } installed[] = { { 43, "1.2.3" }, { 44, "0.9.0" }, { 45, "1.3.0" }, { 46, "1.3.0" } };

    for (const auto& row : installed)
    {
        processor->database.addOrUpdateProduct (row.id, "Installed " + juce::String (row.id), {}, QSVersion (1, 3, 0),
                                                QSVersion::fromString (row.downloaded), {}, {}, 1.0f, "Quorel", 7, 1, {}, false,
                                                {}, false);
        const auto folder = qstest::makeScratchFolder ("installed").getChildFile ("Lib" + juce::String (row.id));
        folder.createDirectory();
        processor->database.addOrUpdateSampleLibraryRecord ("Lib" + juce::String (row.id), juce::URL (folder),
                                                            juce::String (row.id), {}, {}, {});
    }

    restart();
    browse();

    const auto patronOnly = juce::String (", \"for_patrons_only\": true");
    refreshWith ({ catalogEntry (41, "Free Keys", "$0.00", 0, "Quorel", 100,
                                 ", \"thumbnail\": \"" + serveCover ("41.png", juce::Colours::teal) + "\""),
                   catalogEntry (42, "Paid Strings", "$19.99", 19.99, "Quorel", 99,
                                 ", \"thumbnail\": \"" + serveCover ("42.png", juce::Colours::darkorange) + "\""),
                   catalogEntry (43, "Old Organ", "$5.00", 5, "Quorel", 98,
                                 ", \"thumbnail\": \"" + serveCover ("43.png", juce::Colours::purple) + "\""),
                   catalogEntry (44, "Early Bells", "$5.00", 5, "Quorel", 97),
                   catalogEntry (45, "Current Choir", "$0.00", 0, "Quorel", 96),
                   catalogEntry (46, "Patron Pads", "$9.00", 9, "Quorel", 95, patronOnly),
                   catalogEntry (47, "Patron Gift", "$0.00", 0, "Quorel", 94, patronOnly),
                   catalogEntry (48, "Unbought Brass", "$29.00", 29, "Quorel", 93) });

    struct StateCase
    {
        const char* title;
        const char* badge;
        const char* overlay;
        const char* status;
    };

    const auto check = [this] (const char* stage, std::initializer_list<StateCase> cases)
    {
        for (const auto& c : cases)
        {
            SCOPED_TRACE (juce::String (stage) + ": " + c.title);
            const auto* tile = tileOf (c.title);
            ASSERT_NE (tile, nullptr);
            EXPECT_EQ (tile->badgeLabel.getText(), c.badge);
            EXPECT_EQ (iconName (tile->overlayImage), c.overlay);
            EXPECT_EQ (iconName (tile->statusImage), c.status);
        }
    };

    // Signed out: nothing is purchased and no account is a patron.
    check ("signed out", { { "Free Keys", "FREE", "none", "none" },
                           { "Paid Strings", "$19.99", "none", "none" },
                           { "Old Organ", "$5.00", "none", "update" },
                           { "Early Bells", "$5.00", "none", "check" },
                           { "Current Choir", "FREE", "none", "check" },
                           { "Patron Pads", "", "gift", "none" },
                           { "Patron Gift", "", "gift", "none" },
                           { "Unbought Brass", "$29.00", "none", "none" } });

    store.answer ("/store/api/products/purchased", 200, "{\"is_patron\": false, \"purchases\": [\"42\", \"47\"]}");
    logIn();
    check ("purchased, not a patron", { { "Paid Strings", "$19.99", "none", "download" },
                                        { "Patron Pads", "", "gift", "none" },
                                        { "Patron Gift", "", "gift", "none" },
                                        { "Unbought Brass", "$29.00", "none", "none" } });

    refreshWith ({}, "{\"is_patron\": true, \"purchases\": [\"42\", \"47\"]}");
    EXPECT_TRUE (processor->onlineManager.isPatron());
    check ("a patron", { { "Patron Pads", "", "gift", "check" },
                         { "Patron Gift", "", "gift", "download" },
                         { "Old Organ", "$5.00", "none", "update" } });

    qsui::saveSnapshot (*editor, "store-page-states");

    // The detail dialog's change to a product reaches its tile through the library browser.
    auto product = processor->onlineManager.getProductById ("48");
    ASSERT_NE (product, nullptr);
    product->sampleLibraries.add (QSDatabaseSampleLibrary());
    EXPECT_EQ (iconName (tileOf ("Unbought Brass")->statusImage), "none");
    editor->getLibraryBrowser()->updateStoreTile ("48");
    EXPECT_EQ (iconName (tileOf ("Unbought Brass")->statusImage), "check");

    // A product the search hides has no tile to refresh: the shown ones stay as they were.
    search ("organ");
    ASSERT_EQ (shownTitles(), "Old Organ");
    processor->onlineManager.getProductById ("43")->title = "Renamed";
    editor->getLibraryBrowser()->updateStoreTile ("48");
    EXPECT_EQ (shownTitles(), "Old Organ");
}

TEST_F (StorePageTest, OfflineAnInstalledProductKeepsItsMarkAndLoadsAndThePageSaysTheStoreCannotBeReached)
{
    ASSERT_TRUE (store.started);
    storeProductRow (51, "Installed Keys", 0.0f, qstest::makeScratchFolder ("installed").getChildFile ("Keys"));
    storeProductRow (52, "Paid Strings", 19.99f);
    restart();

    // A loopback port bound by nobody listening: every request is refused at once, as with the
    // network down.
    const ClosedPort closedPort;
    ASSERT_GT (closedPort.port, 0);
    processor->getUserSettings()->setValue (QSSettingKeys::storeSiteAddress,
                                            "http://127.0.0.1:" + juce::String (closedPort.port));

    browse();
    EXPECT_TRUE (counter.errorTexts.contains (QSOnlineManager::cannotConnectText)) << counter.errorTexts.joinIntoString ("; ");
    EXPECT_EQ (counter.updates, 0);
    EXPECT_EQ (grid().statusLine.getText(), Grid::unreachableText);

    // The installed state is the catalog database's: the mark stays and the dialog loads.
    auto* installed = tileOf ("Installed Keys");
    ASSERT_NE (installed, nullptr);
    EXPECT_EQ (iconName (installed->statusImage), "check");
    EXPECT_EQ (iconName (tileOf ("Paid Strings")->statusImage), "none");
    qsui::captureShown (*editor, "store-page-offline");

    const auto detail = clickTile (*installed);
    ASSERT_NE (detail, nullptr);
    EXPECT_EQ (detail->actionButton.getButtonText(), QSSampleStoreLibraryDetailModal::loadText);
    editor->getModalManager().closeAllModals();

    // The sign-in says what the channel says, and the page still says the store is out of reach.
    auto login = QSLoginModal::show (*processor, editor->getModalManager(), false);
    login->step1Panel.yesButton.triggerClick();
    login->loginPanel->emailEditor.setText (qstest::accountEmail);
    login->loginPanel->passwordEditor.setText (qstest::accountPassword);
    login->loginPanel->loginButton.triggerClick();
    ASSERT_TRUE (qstest::pumpUntil ([&] { return qsui::topMessage (editor->getModalManager()).isNotEmpty(); }, 10000));
    EXPECT_EQ (qsui::topMessage (editor->getModalManager()), QSOnlineManager::cannotConnectText);
    EXPECT_EQ (grid().statusLine.getText(), Grid::unreachableText);

    // Back in reach, a reply puts the sign-in state back on the line.
    editor->getModalManager().closeAllModals();
    processor->getUserSettings()->setValue (QSSettingKeys::storeSiteAddress, store.getAddress());
    refreshWith ({ catalogEntry (51, "Installed Keys", "$0.00", 0, "Quorel", 2) });
    EXPECT_EQ (grid().statusLine.getText(), Grid::loggedOutText);
}

TEST_F (StorePageTest, ASignOutTakesTheDownloadOffersAndARestartShowsTheSignInFromTheStart)
{
    ASSERT_TRUE (store.started);
    browse();
    refreshWith ({ catalogEntry (42, "Paid Strings", "$19.99", 19.99, "Quorel", 99) });
    store.answer ("/store/api/products/purchased", 200, "{\"is_patron\": false, \"purchases\": [\"42\"]}");
    logIn();

    auto* tile = tileOf ("Paid Strings");
    ASSERT_NE (tile, nullptr);
    EXPECT_EQ (iconName (tile->statusImage), "download");

    // Let go before the restart below: the dialog holds on to the processor's store client.
    auto detail = clickTile (*tile);
    ASSERT_NE (detail, nullptr);
    EXPECT_EQ (detail->actionButton.getButtonText(), QSSampleStoreLibraryDetailModal::downloadText);

    // Signed out through the FILE... menu with the dialog open: it offers the price, the tile
    // loses its download mark, and a click leads to the purchase, not to a download.
    ASSERT_TRUE (fileMenuTexts().contains ("Logout..."));
    chooseFromFileMenu ("Logout...");
    EXPECT_FALSE (processor->onlineManager.isLoggedIn());
    EXPECT_EQ (detail->actionButton.getButtonText(), "$19.99");
    EXPECT_EQ (iconName (tileOf ("Paid Strings")->statusImage), "none");
    EXPECT_EQ (clickTile (*tileOf ("Paid Strings"))->actionButton.getButtonText(), "$19.99");
    editor->getModalManager().closeAllModals();
    detail.reset();
    EXPECT_TRUE (fileMenuTexts().contains ("Login..."));

    // Signed in again and started anew: the first screen says so before anything is asked.
    logIn();
    restart();
    store.server.clearRequests();
    editor = qsui::showEditor (*processor);
    ASSERT_NE (editor, nullptr);
    EXPECT_TRUE (processor->onlineManager.isLoggedIn());
    EXPECT_EQ (processor->onlineManager.getLoginEmail(), qstest::accountEmail);
    const auto texts = fileMenuTexts();
    EXPECT_TRUE (texts.contains ("My Account...")) << texts.joinIntoString (", ");
    EXPECT_TRUE (texts.contains ("Logout..."));
    EXPECT_FALSE (texts.contains ("Login..."));
    EXPECT_TRUE (store.requestsTo ("/store/api/auth/refresh").empty());

    // A stored token too close to its end is not taken as a sign-in until the check renews it.
    qsui::closeEditor (*processor, editor);
    processor->getUserSettings()->setValue (QSOnlineManager::loginExpiryKey, juce::Time::currentTimeMillis() + 60000);
    processor->getUserSettings()->saveIfNeeded();
    restart();
    EXPECT_FALSE (processor->onlineManager.isLoggedIn());
    processor->onlineManager.checkLoginAndRefreshCatalog();
    EXPECT_TRUE (qstest::pumpUntil ([&] { return processor->onlineManager.isLoggedIn(); }, 10000));
}

TEST_F (StorePageTest, ATitleTooLongForOneLineStaysOffThePublishersLine)
{
    ASSERT_TRUE (store.started);
    browse();
    refreshWith ({ catalogEntry (61, "The Grand Cathedral Pipe Organ Collection Deluxe Edition", "$19.99", 19.99,
                                 "Northern Lights Audio", 2),
                   catalogEntry (62, "Keys", "$0.00", 0, "Quorel", 1) });

    for (const auto* title : { "The Grand Cathedral Pipe Organ Collection Deluxe Edition", "Keys" })
    {
        SCOPED_TRACE (title);
        auto* tile = tileOf (title);
        ASSERT_NE (tile, nullptr);
        EXPECT_LE (tile->titleLabel.getBottom(), tile->subtitleLabel.getY());
        EXPECT_LE (tile->titleLabel.getRight(), tile->badgeLabel.getX());
        EXPECT_TRUE (tile->getLocalBounds().contains (tile->titleLabel.getBounds()));

        // The title is still drawn, on its one line.
        const auto drawn = qsui::opaqueBounds (qsui::paintComponent (tile->titleLabel));
        EXPECT_FALSE (drawn.isEmpty());
    }

    qsui::captureShown (grid(), "store-tile-long-title");
}

TEST_F (StorePageTest, TheSixSortOrdersOfTheMenuKeepTheSearch)
{
    ASSERT_TRUE (store.started);
    browse();
    refreshWith ({ catalogEntry (21, "beta", "$5.00", 5, "Quorel", 3), catalogEntry (22, "Alpha", "$19.99", 19.99, "Quorel", 1),
                   catalogEntry (23, "_Tone", "$0.00", 0, "Noise Works", 5),
                   catalogEntry (24, "Bass", "$100.00", 100, "Quorel", 2),
                   catalogEntry (25, "Bass Pro", "$7.50", 7.5, "Quorel", 4) });

    // A new page starts newest first.
    EXPECT_EQ (grid().getSortOrder(), Grid::newestFirst);
    EXPECT_EQ (shownTitles(), "_Tone | Bass Pro | beta | Bass | Alpha");

    const struct
    {
        int place;
        const char* text;
        const char* titles;
    } orders[] = {
        { 2, "Date Released (oldest first)", "Alpha | Bass | beta | Bass Pro | _Tone" },
        // Titles compare by their upper-case letters: "_" comes after "Z", and "b" beside "B".
        { 3, "Name (A-Z)", "Alpha | Bass | Bass Pro | beta | _Tone" },
        { 4, "Name (Z-A)", "_Tone | beta | Bass Pro | Bass | Alpha" },
        { 5, "Price (high to low)", "Bass | Alpha | Bass Pro | beta | _Tone" },
        { 6, "Price (low to high)", "_Tone | beta | Bass Pro | Alpha | Bass" },
        { 1, "Date Released (newest first)", "_Tone | Bass Pro | beta | Bass | Alpha" },
    };

    for (const auto& order : orders)
    {
        SCOPED_TRACE (order.text);
        chooseSortItem (order.place);
        EXPECT_EQ (grid().getSortOrder(), -order.place);
        EXPECT_EQ (shownTitles(), order.titles);

        // Opened again (and dismissed), the menu lists the six orders and ticks the one in force.
        chooseSortItem (0);
        juce::StringArray texts;
        juce::String ticked;
        for (juce::PopupMenu::MenuItemIterator it (grid().sortMenu); it.next();)
        {
            texts.add (it.getItem().text);
            EXPECT_EQ (it.getItem().itemID, -texts.size());
            if (it.getItem().isTicked)
                ticked = it.getItem().text;
        }
        EXPECT_EQ (texts.joinIntoString (" | "), "Date Released (newest first) | Date Released (oldest first) | Name (A-Z) | "
                                                 "Name (Z-A) | Price (high to low) | Price (low to high)");
        EXPECT_EQ (ticked, order.text);
    }

    // Dismissing the menu, or choosing the order in force, rebuilds nothing: a title changed
    // behind the page's back stays unseen until a real change of order.
    processor->onlineManager.getProductById ("22")->title = "Zulu";
    chooseSortItem (0);
    chooseSortItem (1);
    EXPECT_EQ (shownTitles(), "_Tone | Bass Pro | beta | Bass | Alpha");
    chooseSortItem (3);
    EXPECT_EQ (shownTitles(), "Bass | Bass Pro | beta | Zulu | _Tone");

    // The search stays in force across a new order.
    search ("bass");
    chooseSortItem (5);
    EXPECT_EQ (shownTitles(), "Bass | Bass Pro");
    chooseSortItem (6);
    EXPECT_EQ (shownTitles(), "Bass Pro | Bass");
}

TEST_F (StorePageTest, SearchesTitlesAndPublishersOnReturnOnly)
{
    ASSERT_TRUE (store.started);
    browse();
    refreshWith ({ catalogEntry (51, "Grand Keys", "$0.00", 0, "Quorel", 6),
                   catalogEntry (52, "Keys Deluxe", "$1.00", 1, "Quorel", 5),
                   catalogEntry (53, "Tape Drums", "$2.00", 2, "Noise Works", 4),
                   catalogEntry (54, "Choir", "$3.00", 3, "Noiseless", 3), catalogEntry (55, "Harp", "$4.00", 4, "Quorel", 2) });
    const juce::String all ("Grand Keys | Keys Deluxe | Tape Drums | Choir | Harp");
    ASSERT_EQ (shownTitles(), all);

    // Typing alone filters nothing.
    grid().searchBox.setText ("drums", true);
    qstest::pumpFor (50);
    EXPECT_EQ (shownTitles(), all);

    const struct
    {
        const char* text;
        juce::String titles;
    } cases[] = {
        { "KEYS", "Grand Keys | Keys Deluxe" },
        // A plain substring: the leading blank is kept, so only a title with a word before "keys".
        { " keys", "Grand Keys" },
        { "noise", "Tape Drums | Choir" },
        { "noise works", "Tape Drums" },
        { "keys drums", "" },
        { "", all },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (juce::String ("\"") + c.text + "\"");
        search (c.text);
        EXPECT_EQ (grid().getSearchText(), c.text);
        EXPECT_EQ (shownTitles(), c.titles);

        // Every shown tile is placed in the grid's flow, first row from the left.
        for (int i = 0; i < grid().getNumTiles(); ++i)
        {
            const auto* tile = grid().getTile (i);
            EXPECT_TRUE (tile->isVisible());
            EXPECT_EQ (tile->getWidth(), grid().getTileSize()) << i;
            if (i < grid().getNumColumns())
            {
                EXPECT_EQ (tile->getY(), 20) << i;
            }
        }
    }

    // Return on the same text again does nothing, even when a product changed meanwhile.
    search ("harp");
    processor->onlineManager.getProductById ("55")->title = "Renamed Harp";
    search ("harp");
    EXPECT_EQ (shownTitles(), "Harp");
    search ("HARP");
    EXPECT_EQ (shownTitles(), "Renamed Harp");

    // A catalog reply that comes while one tile is shown sizes the tiles' area for one row;
    // showing all again makes room for every row, so the last tile can be scrolled to.
    refreshWith ({ catalogEntry (51, "Grand Keys", "$0.00", 0, "Quorel", 6),
                   catalogEntry (52, "Keys Deluxe", "$1.00", 1, "Quorel", 5),
                   catalogEntry (53, "Tape Drums", "$2.00", 2, "Noise Works", 4),
                   catalogEntry (54, "Choir", "$3.00", 3, "Noiseless", 3), catalogEntry (55, "Harp", "$4.00", 4, "Quorel", 2),
                   catalogEntry (56, "Bells", "$4.00", 4, "Quorel", 1), catalogEntry (57, "Flute", "$4.00", 4, "Quorel", 0) });
    ASSERT_EQ (grid().getNumTiles(), 1);
    search ("");
    ASSERT_EQ (grid().getNumTiles(), 7);
    const auto* last = grid().getTile (6);
    EXPECT_LE (last->getBottom(), grid().getContainer().getHeight());
    grid().getViewport().setViewPosition (0, 1 << 20);
    EXPECT_TRUE (grid().getViewport().getViewArea().contains (last->getBounds() + grid().getContainer().getPosition()));
}

TEST_F (StorePageTest, TheSearchBoxsHintAndTypedTextReadOnScreen)
{
    ASSERT_TRUE (store.started);
    browse();
    auto& box = grid().searchBox;
    const auto area = box.getLocalBounds().reduced (2);

    const auto hint = qsui::captureShown (box, "store-search-hint");
    EXPECT_GE (qsui::textContrast (hint, area), 4.5) << "the hint";

    box.setText ("Grand Keys", true);
    ASSERT_TRUE (qstest::pumpUntil ([&] { return !qsui::samePixels (qsui::captureScreen (box.getScreenBounds()), hint); }, 5000));
    const auto typed = qsui::captureShown (box, "store-search-typed");
    EXPECT_GE (qsui::textContrast (typed, area), 4.5) << "the typed text";
}

TEST_F (StorePageTest, TheStatusLineFollowsTheSignIn)
{
    ASSERT_TRUE (store.started);
    browse();
    EXPECT_EQ (grid().statusLine.getText(), "You are not currently logged in.");

    processor->onlineManager.login (qstest::accountEmail, "wrong password");
    ASSERT_TRUE (qstest::pumpUntil ([this] { return !store.requestsTo ("/store/api/auth/login").empty(); }, 10000));
    qstest::pumpFor (300);
    EXPECT_EQ (grid().statusLine.getText(), "You are not currently logged in.");

    logIn();
    EXPECT_EQ (grid().statusLine.getText(), juce::String ("You are currently logged in as ") + qstest::accountEmail);

    processor->onlineManager.logout();
    qstest::pumpFor (50);
    EXPECT_EQ (grid().statusLine.getText(), "You are not currently logged in.");

    // The refresh button asks for the catalog and the purchases, nothing else.
    store.server.clearRequests();
    grid().refreshButton.triggerClick();
    ASSERT_TRUE (qstest::pumpUntil ([this] { return !store.requestsTo ("/store/product_catalog.json").empty(); }, 10000));
    qstest::pumpFor (200);
    EXPECT_TRUE (store.requestsTo ("/store/api/auth/login").empty());
    EXPECT_TRUE (store.requestsTo ("/store/api/auth/refresh").empty());
}

/** Arrays in arrays, that many deep. */
juce::String nestedArrays (int depth)
{
    return juce::String::repeatedString ("[", depth) + juce::String::repeatedString ("]", depth);
}

TEST_F (StorePageTest, ARefreshAnsweredBeyondTheClientsBoundsKeepsThePageAndSaysWhy)
{
    ASSERT_TRUE (store.started);
    browse();
    const auto product = catalogEntry (51, "Shallow Keys", "$0.00", 0, "Quorel", 1);
    refreshWith ({ product });
    ASSERT_EQ (shownTitles(), "Shallow Keys");

    constexpr const char* catalogPath = "/store/product_catalog.json";
    constexpr const char* parseFailure = "Unable to parse the Quorel Samples server's response.";
    const juce::String purchases ("{\"purchases\": []}");
    // A reply nested 100,000 deep overflowed the parser's stack; the bound is 256 levels, the
    // catalog array itself being the first.
    const auto deep = nestedArrays (100000);
    const auto deepProduct = catalogEntry (52, "Deep Keys", "$0.00", 0, "Quorel", 2);
    const auto wideProduct = catalogEntry (53, "Wide Keys", "$0.00", 0, "Quorel", 3);

    // An empty catalog padded past 16 MiB: taken whole, it would empty the page.
    const auto oversized = qstest::makeScratchFolder ("replies").getChildFile ("oversized.json");
    {
        juce::FileOutputStream out (oversized);
        out.setPosition (0);
        out.truncate();
        out << "[" << juce::String::repeatedString (" ", 17 * 1024 * 1024) << "]";
    }

    juce::StringPairArray toItself;
    toItself.set ("Location", catalogPath);

    const struct
    {
        const char* name;
        std::function<void()> serve;
        juce::StringArray errors;
        const char* titles;
    } cases[] = {
        { "catalog past the nesting bound",
          [&] { store.answer (catalogPath, 200, "[" + deepProduct + ", " + nestedArrays (256) + "]"); },
          { parseFailure },
          "Shallow Keys" },
        { "catalog far past it", [&] { store.answer (catalogPath, 200, deep); }, { parseFailure }, "Shallow Keys" },
        // A refusal's body is parsed for its message; one too deep is shown as it stands.
        { "refusal far past it", [&] { store.answer (catalogPath, 500, deep); }, { deep }, "Shallow Keys" },
        { "purchases far past it",
          [&]
          {
              store.answer (catalogPath, 200, "[" + product + "]");
              store.answer ("/store/api/products/purchased", 200, "{\"purchases\": " + deep + "}");
          },
          { parseFailure },
          "Shallow Keys" },
        { "catalog past 16 MiB",
          [&] { ASSERT_TRUE (store.server.serveFile (catalogPath, oversized)); },
          { "The server's reply is larger than 16 MiB." },
          "Shallow Keys" },
        { "catalog redirected to itself",
          [&] { store.answer (catalogPath, 302, "", toItself); },
          { "The server redirected the request too many times." },
          "Shallow Keys" },
        // JUCE's parser gathers an integer in 64 bits: one more overflowed it.
        { "catalog with an integer beyond 64 bits",
          [&] { store.answer (catalogPath, 200, "[" + deepProduct + ", 9223372036854775808]"); },
          { parseFailure },
          "Shallow Keys" },
        { "purchases with a negative integer beyond 64 bits",
          [&]
          {
              store.answer (catalogPath, 200, "[" + product + "]");
              store.answer ("/store/api/products/purchased", 200, "{\"purchases\": [-9223372036854775808]}");
          },
          { parseFailure },
          "Shallow Keys" },
        { "catalog at the nesting bound",
          [&] { store.answer (catalogPath, 200, "[" + deepProduct + ", " + nestedArrays (255) + "]"); },
          {},
          "Deep Keys" },
        { "catalog with the largest integer, long fractions and digits in strings",
          [&]
          {
              store.answer (catalogPath, 200,
                            "[" + wideProduct
                                + ", 9223372036854775807, -9223372036854775807, 0.12345678901234567890123, 1.5e+300, "
                                  "\"99999999999999999999\"]");
          },
          {},
          "Wide Keys" },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        store.answer ("/store/api/products/purchased", 200, purchases);
        c.serve();
        counter.errorTexts.clear();
        const auto before = counter.replies();
        grid().refreshButton.triggerClick();
        ASSERT_TRUE (qstest::pumpUntil ([&] { return counter.replies() >= before + 2; }, 20000));
        qstest::pumpFor (50);
        EXPECT_EQ (counter.errorTexts, c.errors);
        EXPECT_EQ (shownTitles(), c.titles);
    }
}

TEST_F (StorePageTest, RemovingThePluginWhileTheStoreWaitsOnASilentServerCancelsItAtOnce)
{
    ASSERT_TRUE (store.started);
    const juce::String catalogPath ("/store/product_catalog.json");

    const struct
    {
        const char* name;
        juce::String silentPath, catalog;
    } cases[] = {
        { "a cover picture", "/img/silent.png",
          "["
              + catalogEntry (61, "Silent Cover", "$0.00", 0, "Quorel", 1,
                              ", \"thumbnail\": \"" + store.getAddress() + "/img/silent.png\"")
              + "]" },
        { "the catalog", catalogPath, {} },
    };

    // The cancel wakes the request's wait at once, so the teardown keeps within a host's 100 ms
    // (an instrumented build's is slower throughout). A loaded machine can hold any teardown up
    // now and then, so the quickest of a few tries is held to that; every try is held well below
    // the seconds a teardown that waits for the network takes.
    const auto quickMs = qstest::sanitizedBuild ? 1000.0 : 100.0;
    const auto slowestMs = qstest::sanitizedBuild ? 4000.0 : 2000.0;
    constexpr int tries = 3;

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        auto quickest = std::numeric_limits<double>::max();

        for (int attempt = 0; attempt < tries && quickest >= quickMs; ++attempt)
        {
            store.answer (catalogPath, 200, "[]");
            browse();

            // The server takes the request and says nothing for a minute.
            store.answer (c.silentPath, 200, "", {}, false, 60.0);
            if (c.catalog.isNotEmpty())
                store.answer (catalogPath, 200, c.catalog);

            const auto asked = store.requestsTo (c.silentPath).size();
            grid().refreshButton.triggerClick();
            ASSERT_TRUE (qstest::pumpUntil ([&] { return store.requestsTo (c.silentPath).size() > asked; }, 20000));

            // As a host removes the plug-in: the editor goes, then the processor.
            qsui::closeEditor (*processor, editor);
            processor->onlineManager.removeListener (&counter);
            const auto started = juce::Time::getMillisecondCounterHiRes();
            processor.reset();
            const auto teardownMs = juce::Time::getMillisecondCounterHiRes() - started;

            EXPECT_EQ (TaskRunner::getNumThreadsLeftToEnd(), 0) << "the worker ended instead of being left in the network";
            EXPECT_LT (teardownMs, slowestMs);
            quickest = juce::jmin (quickest, teardownMs);

            processor = std::make_unique<QSAudioProcessor>();
            useStore();
        }

        EXPECT_LT (quickest, quickMs) << "the quickest of " << tries << " teardowns";
    }
}

//==============================================================================
/** Products made in the test, handed to a grid of its own. */
juce::Array<std::shared_ptr<QSStoreProduct>> makeProducts (int count)
{
    juce::Array<std::shared_ptr<QSStoreProduct>> products;

    for (int i = 0; i < count; ++i)
    {
        auto product = std::make_shared<QSStoreProduct> (juce::String (i + 1));
        product->title = "Product " + juce::String (i + 1);
        product->publisherName = "Quorel";
        product->price = "$1.00";
        product->releaseDate = count - i;
        products.add (product);
    }

    return products;
}

TEST (StoreTileGridLayout, ColumnsTilesAndHeaderFollowTheWidth)
{
    QSAudioProcessor processor;
    Grid grid (processor.onlineManager);
    const int bar = grid.getViewport().getScrollBarThickness();
    // The rows below hold for any scroll bar from 1 to 18 pixels: 800 pixels then leave room for three columns.
    ASSERT_TRUE (bar >= 1 && bar <= 18) << bar;

    struct LayoutCase
    {
        int width, tiles, columns, tileSize, containerHeight;
        juce::Rectangle<int> status, search, refresh;
    };

    // Tiles: (width - (columns + 1) * 20) / columns; a full last row is followed by an empty one.
    for (const auto& c : {
             LayoutCase { 150, 0, 1, 110, 190, { 150, 10, 60, 30 }, { 20, 10, 110, 30 }, { -30, 10, 30, 30 } },
             LayoutCase { 150, 4000, 1, 110, 4001 * 170 + 20, { 150, 10, 60, 30 }, { 20, 10, 110, 30 }, { -30, 10, 30, 30 } },
             LayoutCase { 600, 0, 2, 270, 350, { 310, 10, 220, 30 }, { 310, 10, 270, 30 }, { 260, 10, 30, 30 } },
             LayoutCase { 600, 4000, 2, 270, 2001 * 330 + 20, { 310, 10, 220, 30 }, { 310, 10, 270, 30 }, { 260, 10, 30, 30 } },
             LayoutCase { 800, 0, 3, 240, 320, { 280, 10, 190, 30 }, { 540, 10, 240, 30 }, { 490, 10, 30, 30 } },
             LayoutCase { 800, 4000, 3, 240, 1334 * 300 + 20, { 280, 10, 190, 30 }, { 540, 10, 240, 30 }, { 490, 10, 30, 30 } },
             LayoutCase { 818, 4000, 4, 179, 1001 * 239 + 20, { 219, 10, 129, 30 }, { 617, 10, 179, 30 }, { 567, 10, 30, 30 } },
             LayoutCase { 818, 3, 4, 179, 259, { 219, 10, 129, 30 }, { 617, 10, 179, 30 }, { 567, 10, 30, 30 } },
         })
    {
        SCOPED_TRACE (juce::String (c.width) + " px, " + juce::String (c.tiles) + " tiles");
        grid.setProducts (makeProducts (c.tiles));
        grid.setBounds (0, 0, c.width, 500);
        grid.resized();
        grid.getContainer().resized();

        EXPECT_EQ (grid.getNumTiles(), c.tiles);
        EXPECT_EQ (grid.getNumColumns(), c.columns);
        EXPECT_EQ (grid.getTileSize(), c.tileSize);
        EXPECT_EQ (grid.getContainer().getBounds(), juce::Rectangle<int> (0, 36, c.width - bar, c.containerHeight));
        EXPECT_EQ (grid.getViewport().getViewedComponent()->getBounds(),
                   juce::Rectangle<int> (0, 0, c.width - bar, c.containerHeight + 36));
        EXPECT_EQ (grid.sortButton.getBounds(), juce::Rectangle<int> (20, 10, c.tileSize, 30));
        EXPECT_EQ (grid.statusLine.getBounds(), c.status);
        EXPECT_EQ (grid.searchBox.getBounds(), c.search);
        EXPECT_EQ (grid.refreshButton.getBounds(), c.refresh);

        if (c.tiles > c.columns)
        {
            // The second tile one column over, the first of the second row under the first.
            EXPECT_EQ (grid.getTile (0)->getBounds(), juce::Rectangle<int> (20, 20, c.tileSize, c.tileSize + 40));
            if (c.columns > 1)
            {
                EXPECT_EQ (grid.getTile (1)->getX(), 20 + c.tileSize + 20);
            }
            EXPECT_EQ (grid.getTile (c.columns)->getY(), 20 + c.tileSize + 40 + 20);
            EXPECT_LE (grid.getTile (c.tiles - 1)->getBottom(), grid.getContainer().getHeight());
        }
    }
}

TEST (StoreTileGridClicks, APressReleasedNearIsAClickOnTheShownProductAndFarAwayIsNone)
{
    QSAudioProcessor processor;
    Grid grid (processor.onlineManager);
    grid.setBounds (0, 0, 818, 600);

    struct Recorder : Grid::Listener
    {
        juce::String clicked;
        void productClicked (Grid&, std::shared_ptr<QSStoreProduct> product) override { clicked << product->title << ";"; }
    } recorder;
    grid.addProductListener (&recorder);

    // Newest first: tile 0 shows the newest product, which was handed in last.
    auto products = makeProducts (3);
    products.getReference (2)->releaseDate = 100;
    grid.setProducts (products);
    grid.resized();
    grid.getContainer().resized();

    auto& tile = *grid.getTile (0);
    ASSERT_EQ (tile.getWidth(), 179);
    ASSERT_EQ (tile.getHeight(), 219);

    struct PressCase
    {
        juce::Point<float> release;
        bool click;
    };

    // Half the tile is 89 across and 109 down: a click ends nearer than that to the press.
    for (const auto& c : { PressCase { { 90, 100 }, true }, PressCase { { 178, 100 }, true }, PressCase { { 179, 100 }, false },
                           PressCase { { 90, 208 }, true }, PressCase { { 90, 209 }, false }, PressCase { { 2, 100 }, true },
                           PressCase { { 1, 100 }, false }, PressCase { { 90, 400 }, false } })
    {
        SCOPED_TRACE (c.release.toString());
        recorder.clicked = {};
        const auto down = qsui::mouseEvent (tile, { 90, 100 }, juce::ModifierKeys::leftButtonModifier);
        tile.mouseDown (down);
        tile.mouseUp (down.withNewPosition (c.release));
        EXPECT_EQ (recorder.clicked, juce::String (c.click ? "Product 3;" : ""));
    }

    // A click that some other grid reports is not this grid's product.
    QSTileGrid other;
    recorder.clicked = {};
    grid.tileClicked (other, tile, 0);
    EXPECT_TRUE (recorder.clicked.isEmpty());

    grid.removeProductListener (&recorder);
}
} // namespace
