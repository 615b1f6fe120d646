/*
 * Checks how the store's products travel from server replies into memory, the database and picture
 * files. A test scripts the replies first, lets the processor take them in while messages are
 * pumped, and then compares the products, the rows and the server's request log. The recorder
 * counts catalog updates, and the waits look at that count rather than at a fixed time. Dropping
 * the processor and making another shows what the database alone can bring back. The last test
 * needs no server: it tries the update rule on bare products.
 */
#include "store/QSStoreLibraryTestSupport.h"

/*
    The store's products as the program keeps them: a catalog and purchases from the tests' own
    server become products, database rows and cover pictures, and come back in a new processor.
*/
namespace
{
using qstest::StoreLibraryTest;

class StoreCatalogTest : public StoreLibraryTest
{
protected:
    /** Serves a picture and gives its address. */
    juce::String servePicture (const juce::String& name, juce::Colour colour, int size = 8)
    {
        const auto bytes = qstest::makePng (colour, size);
        const auto file = qstest::makeScratchFolder ("pictures").getChildFile (name);
        file.replaceWithData (bytes.getData(), bytes.getSize());
        // EXPECT and not ASSERT, because ASSERT returns without a value and would not compile in a
        // function that returns a string.
        EXPECT_TRUE (store.server.serveFile ("/img/" + name, file));
        return store.getAddress() + "/img/" + name;
    }

    // Waits for two catalog updates, not one, so that the purchases are in as well as the catalog
    // when the checks begin. A failed ASSERT returns from this helper only; the calling test runs
    // on with the failure recorded.
    void logIn()
    {
        online().login (qstest::accountEmail, qstest::accountPassword);
        ASSERT_TRUE (qstest::pumpUntil ([this] { return recorder.catalogUpdates >= 2; }, 20000));
        ASSERT_TRUE (online().isLoggedIn());
    }
};

TEST_F (StoreCatalogTest, ACatalogOfThreeProductsLandsInTheDatabaseAfterItsPicturesAndComesBack)
{
    const auto freeCover = servePicture ("free.png", juce::Colours::red);
    const auto paidCover = servePicture ("paid.png", juce::Colours::green);
    const auto patronCover = servePicture ("patron.png", juce::Colours::blue);

    // Products 11 and 13 come from the helper with extra fields appended. Product 12 is written
    // out by hand, to carry its own price text, raw price, release date and shop address.
    store.answer ("/store/product_catalog.json", 200,
                  "[" + qstest::catalogProduct (11, "Free Keys", "1.0", ", \"thumbnail\": \"" + freeCover + "\"") + ", "
                      + "{\"id\": \"12\", \"title\": \"Paid Strings\", \"price\": \"$19.99\", \"price_raw\": 19.99, "
                        "\"version\": \"2.1\", \"thumbnail\": \""
                      + paidCover
                      + "\", \"release_date\": 1700000000, \"short_description\": \"Bowed\", \"url\": \"https://shop/p12\"}, "
                      + qstest::catalogProduct (13, "Patron Choir", "3",
                                                ", \"thumbnail\": \"" + patronCover
                                                    + "\", \"for_patrons_only\": true, \"installation_directory\": \"Choir\"")
                      + "]");
    store.answer ("/store/api/products/purchased", 200, "{\"is_patron\": false, \"purchases\": [\"12\"]}");

    // Told only once every picture can be drawn without waiting.
    juce::StringArray picturesAtFirstNews;
    // The recorder has to call this before it counts the update, so a count of 0 means the first
    // news. Later calls leave the local list alone.
    recorder.onCatalogUpdated = [&]
    {
        if (recorder.catalogUpdates == 0)
            for (const auto& product : online().getProducts())
                if (product->getThumbnailImage().isValid())
                    picturesAtFirstNews.add (product->id);
    };
    logIn();
    EXPECT_EQ (picturesAtFirstNews.joinIntoString (","), "11,12,13");
    EXPECT_TRUE (recorder.serverErrors.isEmpty()) << recorder.serverErrors.joinIntoString ("|");

    const auto products = online().getProducts();
    ASSERT_EQ (products.size(), 3);
    EXPECT_FALSE (products[0]->purchased);
    EXPECT_TRUE (products[1]->purchased);
    EXPECT_FALSE (online().isPatron());
    // The catalog says 2.1; the missing third part is read as 0.
    EXPECT_EQ (products[1]->latestVersion.toString(), "2.1.0");
    // The catalog gives seconds and the product keeps milliseconds: 1700000000 times 1000.
    EXPECT_EQ (products[1]->releaseDate, 1700000000000LL);
    EXPECT_EQ (products[2]->getThumbnailImage().getPixelAt (1, 1), juce::Colours::blue);

    // The disk copy is named by the address's key and keeps its plain extension.
    EXPECT_TRUE (QSStoreProduct::getThumbnailFile (paidCover).existsAsFile());
    EXPECT_EQ (QSStoreProduct::getThumbnailFile (paidCover).getFileName(), juce::String (paidCover.hashCode64()) + ".png");

    const auto rows = database().getAllProducts();
    ASSERT_EQ (rows.size(), 3);
    EXPECT_EQ (rows[0].name, "Free Keys");
    EXPECT_EQ (rows[1].name, "Paid Strings");
    EXPECT_FLOAT_EQ (rows[1].price, 19.99f);
    EXPECT_EQ (rows[1].releaseDate, 1700000000000LL);
    EXPECT_EQ (rows[1].onlineUrl.toString (false), "https://shop/p12");
    EXPECT_TRUE (rows[2].forPatronsOnly);
    EXPECT_EQ (rows[2].installationDirectory, "Choir");

    // A new processor shows them before any reply, from the database alone.
    online().removeListener (&recorder);
    dropProcessor();
    makeProcessor();
    const auto restored = online().getProducts();
    ASSERT_EQ (restored.size(), 3);
    EXPECT_EQ (restored[0]->title, "Free Keys");
    // The stored price is a number, and the restored text has to show dollars with two decimals:
    // 19.99 gives $19.99, and a free product gives $0.00 rather than an empty text.
    EXPECT_EQ (restored[0]->price, "$0.00");
    EXPECT_EQ (restored[1]->id, "12");
    EXPECT_EQ (restored[1]->price, "$19.99");
    EXPECT_EQ (restored[1]->thumbnailUrl, paidCover);
    // Product 12 was purchased before the restart. Ownership is not restored from the database, so
    // it stays false until the server tells it again.
    EXPECT_FALSE (restored[1]->purchased);
    EXPECT_EQ (restored[2]->installationDirectory, "Choir");
    EXPECT_TRUE (restored[2]->getThumbnailImage().isValid());
    online().addListener (&recorder);
}

// Takes product 21 through being installed, offered in a newer version, missing from the catalog
// and listed again, with product 22 beside it as one that was never installed. Then a purchases
// reply names products that the emptied list no longer holds.
TEST_F (StoreCatalogTest, AnEmptyCatalogKeepsInstalledProductsAndPurchasesMakePlaceholders)
{
    applyCatalog ({ qstest::catalogProduct (21, "Installed", "1.0.0", ", \"installation_directory\": \"Keep\""),
                    qstest::catalogProduct (22, "Browsed", "1.0.0") });
    // The installation is made by hand, a folder on disk and a library row, so no download is
    // involved.
    const auto folder = libraryFolder().getChildFile ("Keep").getChildFile ("Installed.qsbundle");
    qstest::writeLibraryFolder (folder, { { "Installed", 440.0 } });
    juce::String name ("Installed"), productId ("21");
    ASSERT_GE (database().addOrUpdateSampleLibrary (folder, name, productId, QSVersion (1, 0, 0)), 0);

    // A catalog object without the installation folder leaves it as it was, in memory and on disk.
    applyCatalog ({ qstest::catalogProduct (21, "Installed", "1.1.0"), qstest::catalogProduct (22, "Browsed", "1.0.0") });
    EXPECT_EQ (online().getProductById ("21")->installationDirectory, "Keep");
    EXPECT_EQ (database().getProduct (21).installationDirectory, "Keep");
    // The library went straight into the database, so the product has to pick it up from there,
    // and hold it once even though the catalog was applied again.
    EXPECT_EQ (online().getProductById ("21")->sampleLibraries.size(), 1);

    // A bad moment of the server: the list empties, the installed product's row stays.
    applyCatalog ({});
    EXPECT_TRUE (online().getProducts().isEmpty());
    EXPECT_EQ (database().getProduct (21).installationDirectory, "Keep");
    EXPECT_EQ (database().getProduct (21).downloadedVersion.toString(), "1.0.0");
    // An id of -1 means there is no such row. Product 22 had no library, so the empty catalog
    // removed it, while 21 stayed.
    EXPECT_EQ (database().getProduct (22).id, -1);

    // When the list comes back the product is installed as before: its download stays known, so an
    // update is still found, and the save after the reply keeps the stored row whole.
    applyCatalog ({ qstest::catalogProduct (21, "Installed", "1.2.0") });
    const auto back = online().getProductById ("21");
    ASSERT_NE (back, nullptr);
    EXPECT_EQ (back->downloadedVersion.toString(), "1.0.0");
    EXPECT_EQ (back->installationDirectory, "Keep");
    // The stored download is 1.0.0 and the catalog now offers 1.2.0. Had the download been
    // forgotten, it would count as 0.0.0 and no update would be found.
    EXPECT_TRUE (back->isUpdateAvailable());
    EXPECT_EQ (database().getProduct (21).downloadedVersion.toString(), "1.0.0");
    EXPECT_EQ (database().getProduct (21).installationDirectory, "Keep");
    applyCatalog ({});

    store.answer ("/store/api/products/purchased", 200, "{\"is_patron\": true, \"purchases\": [\"21\", \"99\", \"x/y\"]}");
    // Counted before the request, so that an update from the catalogs applied above is not taken
    // for the reply.
    const auto before = recorder.catalogUpdates;
    online().requestPurchasedProducts();
    ASSERT_TRUE (qstest::pumpUntil ([&] { return recorder.catalogUpdates > before; }, 20000));
    EXPECT_TRUE (online().isPatron());
    // The list was empty before the reply, so all three products come from the purchases: 21, 99
    // and x/y.
    ASSERT_EQ (online().getProducts().size(), 3);
    EXPECT_TRUE (online().getProductById ("99")->purchased);
    EXPECT_TRUE (online().getProductById ("99")->title.isEmpty());

    // Saving writes store ids only: the placeholder with a path for an id never becomes a row.
    online().saveProductsToDatabase();
    EXPECT_GE (database().getProduct (99).id, 0);
    // The two rows are 21 and 99. Product 22 went with the empty catalog, and x/y is not written.
    EXPECT_EQ (database().getAllProducts().size(), 2);

    online().refreshProductFromDatabase (21);
    EXPECT_EQ (online().getProductById ("21")->downloadedVersion.toString(), "1.0.0");
    database().deleteProduct (99);
    // Refreshing takes the row as the truth: with the row deleted, the product leaves the list in
    // memory too.
    online().refreshProductFromDatabase (99);
    EXPECT_EQ (online().getProductById ("99"), nullptr);
}

TEST_F (StoreCatalogTest, PicturesAreReadOnlyByTheWorkerAndOnlyFromHttpsAddressesOfBoundedSize)
{
    const auto good = servePicture ("good.png", juce::Colours::orange);
    const auto big = qstest::makeScratchFolder ("pictures").getChildFile ("big.png");
    juce::MemoryBlock bigBytes ((size_t) QSStoreProduct::maximumThumbnailBytes + 1000);
    big.replaceWithData (bigBytes.getData(), bigBytes.getSize());
    ASSERT_TRUE (store.server.serveFile ("/img/big.png", big));
    // A real picture served under an address that ends in png:8080/x after its last dot. It has to
    // load, although that tail cannot serve as a file extension.
    const auto oddBytes = qstest::makePng (juce::Colours::purple);
    const auto odd = qstest::makeScratchFolder ("pictures").getChildFile ("odd");
    odd.replaceWithData (oddBytes.getData(), oddBytes.getSize());
    ASSERT_TRUE (store.server.serveFile ("/img/odd.png:8080/x", odd));

    struct PictureCase
    {
        juce::String address;
        bool loaded;
        bool requested;
    };

    // Loaded and requested are checked apart: the big picture is asked for and still gives no
    // image, while the plain http and file addresses are not even requested.
    const PictureCase cases[] = {
        { good, true, true },
        { store.getAddress() + "/img/big.png", false, true },
        { "http://example.com/cover.png", false, false },
        { "file:///etc/passwd", false, false },
        { store.getAddress() + "/img/odd.png:8080/x", true, true },
    };

    // Counted up before each use, so the five cases get ids 31 to 35. It goes back to 30 before
    // the second loop, which pairs the ids with the same cases again.
    int id = 30;
    juce::StringArray objects;

    for (const auto& c : cases)
        objects.add (qstest::catalogProduct (++id, "Pictured", "1.0.0", ", \"thumbnail\": \"" + c.address + "\""));

    // Before the catalog's preload nothing is read: the message thread asks the caches only.
    QSStoreProduct unloaded ("30");
    unloaded.thumbnailUrl = good;
    EXPECT_FALSE (unloaded.getThumbnailImage().isValid());
    EXPECT_TRUE (store.requestsTo ("/img/good.png").empty());

    applyCatalog (objects);
    id = 30;

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.address.toStdString());
        const auto product = online().getProductById (juce::String (++id));
        ASSERT_NE (product, nullptr);
        EXPECT_EQ (product->getThumbnailImage().isValid(), c.loaded);
        // The sub-path comes without its leading slash, as in img/good.png, so the slash is put
        // back to match the address served.
        const auto path = juce::URL (c.address).getSubPath();
        EXPECT_EQ (!store.requestsTo ("/" + path).empty(), c.requested);
    }

    // An address whose tail is no plain extension gives a disk copy without one.
    EXPECT_EQ (QSStoreProduct::getThumbnailFile (store.getAddress() + "/img/odd.png:8080/x").getFileName(),
               juce::String ((store.getAddress() + "/img/odd.png:8080/x").hashCode64()));
}
TEST (QSStoreProductTest, AnUpdateIsAvailableOnlyForAnInstalledProductWithAnOlderDownload)
{
    struct UpdateCase
    {
        const char* downloaded;
        const char* latest;
        bool installed;
        bool update;
    };

    // 1.2.3 to 1.10.0 shows that the parts are compared as numbers, since as text 1.10 would sort
    // before 1.2. Equal and older versions are no update, nor are the steps from 0.9.0 and 0.0.0
    // to 1.0.0. The last row has a newer version but no library.
    for (const auto& c : { UpdateCase { "1.2.3", "1.3.0", true, true }, UpdateCase { "1.2.3", "1.10.0", true, true },
                           UpdateCase { "1.2.3", "1.2.3", true, false }, UpdateCase { "2.0.0", "1.9.9", true, false },
                           UpdateCase { "0.9.0", "1.0.0", true, false }, UpdateCase { "0.0.0", "1.0.0", true, false },
                           UpdateCase { "1.2.3", "1.3.0", false, false } })
    {
        SCOPED_TRACE (juce::String (c.downloaded) + " -> " + c.latest);
        QSStoreProduct product ("1");
        product.downloadedVersion = QSVersion::fromString (c.downloaded);
        product.latestVersion = QSVersion::fromString (c.latest);

        // An empty library record is enough: the product counts as installed by having an entry,
        // whatever the entry holds.
        if (c.installed)
            product.sampleLibraries.add (QSDatabaseSampleLibrary());

        EXPECT_EQ (product.isUpdateAvailable(), c.update);
    }
}
} // namespace
