#pragma once

#include "library/QSLibraryTestSupport.h"
#include "store/QSStoreTestSupport.h"

#include "core/QSFileUtilities.h"
#include "processor/QSProcessorSettings.h"
#include "store/QSOnlineManager.h"

#include <juce_graphics/juce_graphics.h>

#include <vector>

/*
    The store as a musician meets it: a processor whose store is the tests' own server, with the
    library manager and rendering of the library tests, and a listener that records what the
    store client tells.
*/
namespace qstest
{
/** What the store client told, in order. */
struct StoreRecorder : QSOnlineManager::Listener
{
    struct Finished
    {
        bool success;
        juce::String productId, message;
    };

    std::vector<Finished> finishedDownloads;
    std::vector<std::pair<juce::String, double>> progress;
    int catalogUpdates = 0;
    juce::StringArray serverErrors;
    /** Runs at each catalogUpdated, before it is counted. */
    std::function<void()> onCatalogUpdated;

    void catalogUpdated() override
    {
        if (onCatalogUpdated)
            onCatalogUpdated();

        ++catalogUpdates;
    }
    void serverErrorOccurred (juce::String message) override { serverErrors.add (message); }
    void downloadProgressChanged (juce::String productId, double fraction) override
    {
        progress.emplace_back (productId, fraction);
    }
    void downloadFinished (bool success, juce::String productId, juce::String message) override
    {
        finishedDownloads.push_back ({ success, productId, message });
    }
};

/** A small picture as PNG bytes. */
inline juce::MemoryBlock makePng (juce::Colour colour, int size = 8)
{
    juce::Image image (juce::Image::ARGB, size, size, true);
    image.clear (image.getBounds(), colour);
    juce::MemoryBlock bytes;
    juce::MemoryOutputStream out (bytes, false);
    juce::PNGImageFormat().writeImageToStream (image, out);
    out.flush();
    return bytes;
}

/** One catalog object; extra is appended inside the braces (", \"key\": value"). */
inline juce::String catalogProduct (int id, const juce::String& title, const juce::String& version,
                                    const juce::String& extra = {})
{
    return "{\"id\": " + juce::String (id) + ", \"title\": \"" + title + "\", \"price\": \"$0.00\", \"price_raw\": 0, "
           + "\"version\": \"" + version + "\", \"publisher_name\": \"Quorel\", \"publisher_id\": 7" + extra + "}";
}

class StoreLibraryTest : public LibraryTest
{
public:
    // Public, so that tables of cases can set a fixture up through lambdas.
    using LibraryTest::libraryFolder;
    using LibraryTest::processor;

    void SetUp() override
    {
        ASSERT_TRUE (store.started);

        // Tests of one process share its home folder: each starts without the products,
        // libraries and library folder content that an earlier one left.
        for (const auto& row : database().getAllProducts())
            database().deleteProduct (row.productId);

        for (const auto& row : database().getAllSampleLibraries())
            database().deleteSampleLibrary (row.sampleLibraryId);

        for (const auto& child :
             libraryFolder().findChildFiles (juce::File::findFilesAndDirectories, false, "*", juce::File::FollowSymlinks::no))
            child.deleteRecursively();

        // The processor read the products at its start; it starts again on the emptied catalog.
        dropProcessor();
        makeProcessor();
        useStore();
        online().addListener (&recorder);
    }

    void TearDown() override
    {
        if (processor != nullptr)
            online().removeListener (&recorder);
    }

    void useStore() { processor->getUserSettings()->setValue (QSSettingKeys::storeSiteAddress, store.getAddress()); }

    QSOnlineManager& online() { return processor->onlineManager; }
    QSDatabase& database() { return processor->database; }

    /** Answers the catalog with the objects and waits until the client has applied it. */
    void applyCatalog (const juce::StringArray& objects)
    {
        store.answer ("/store/product_catalog.json", 200, "[" + objects.joinIntoString (", ") + "]");
        const auto before = recorder.catalogUpdates;
        online().requestCatalog();
        ASSERT_TRUE (pumpUntil ([&] { return recorder.catalogUpdates > before; }, 20000));
    }

    /** Serves the archive and answers the product's download link with its address. */
    void offerArchive (int productId, const juce::File& archive, int status = 200, bool shortBody = false, double trickle = 0.0)
    {
        const auto path = "/files/" + archive.getFileName();
        ASSERT_TRUE (store.server.serveFile (path, archive, status, shortBody, trickle));
        offerLink (productId, store.getAddress() + path);
    }

    void offerLink (int productId, const juce::String& link)
    {
        store.answer ("/store/api/products/" + juce::String (productId) + "/download-url", 200, "{\"url\": \"" + link + "\"}");
    }

    /** Downloads the product and waits for its end. */
    StoreRecorder::Finished download (const juce::String& productId, bool isUpdate = false)
    {
        const auto before = recorder.finishedDownloads.size();
        online().requestDownloadUrl (productId, isUpdate);

        if (!pumpUntil ([&] { return recorder.finishedDownloads.size() > before && online().getNumPendingDownloads() == 0; },
                        30000))
            return { false, productId, "(no end came)" };

        return recorder.finishedDownloads.back();
    }

    /** An archive holding one library folder of that name, one preset playing the frequency. */
    juce::File makeLibraryArchive (const juce::String& name, double frequency, const juce::String& archiveName)
    {
        const auto source = makeScratchFolder ("archive-source");
        writeLibraryFolder (source.getChildFile (name), { { name, frequency } });
        const auto archive = makeScratchFolder ("archives").getChildFile (archiveName);
        zipFolder (source, archive);
        return archive;
    }

    /** The program's temporary downloads and extraction folders still lying about. */
    static juce::StringArray leftoverTemporaryFiles()
    {
        juce::StringArray names;

        for (const auto& child : getTemporaryFolder().findChildFiles (juce::File::findFilesAndDirectories, false, "*",
                                                                      juce::File::FollowSymlinks::no))
            if (child.getFileName().startsWith ("download_") || child.getFileName().startsWith ("tmpDir"))
                names.add (child.getFileName());

        return names;
    }

    TestStore store;
    StoreRecorder recorder;
};
} // namespace qstest
