/*
 * Runs whole downloads against a local server. A test offers an archive or a link for a product,
 * asks for the download, pumps messages until the recorder holds a result, and then compares the
 * library folder and the database rows with what was expected. The set-up applies a catalog of
 * nine products first, and the tests pick ids whose catalog entries suit the case, such as a
 * folder that climbs out or a kept archive hierarchy. Failures run as a table inside one test and
 * share one library folder. Each test also checks that no temporary file is left behind.
 */
#include "store/QSStoreLibraryTestSupport.h"

/*
    A library bought in the store arrives, installs and plays: the download link from the tests'
    own server, the transfer, the installation into the library folder, the catalog rows, an
    update replacing an older version, and every way a download can go wrong.
*/
namespace
{
using qstest::StoreLibraryTest;

// The members are public because the functions in the failure table reach them through a
// StoreDownloadTest reference, which protected access would not allow.
class StoreDownloadTest : public StoreLibraryTest
{
public:
    // The base class sets up first, and the catalog is applied on top of it. Products 3 and 4 name
    // installation folders outside the library folder, one relative and one absolute. Product 5
    // keeps its archive's hierarchy. The others name no folder.
    void SetUp() override
    {
        StoreLibraryTest::SetUp();
        applyCatalog ({ qstest::catalogProduct (1, "Strings", "1.0.0"), qstest::catalogProduct (2, "Brass", "1.0.0"),
                        qstest::catalogProduct (3, "Climber", "1.0.0", ", \"installation_directory\": \"../x\""),
                        qstest::catalogProduct (4, "Absolute", "1.0.0",
                                                ", \"installation_directory\": \"" + outside.getFullPathName() + "\""),
                        qstest::catalogProduct (5, "Choir", "1.0.0",
                                                ", \"installation_directory\": \"Choir\", \"preserve_archive_hierarchy\": true"),
                        qstest::catalogProduct (6, "Broken", "1.0.0"), qstest::catalogProduct (7, "Winds", "1.0.0"),
                        qstest::catalogProduct (8, "Reeds", "1.0.0"), qstest::catalogProduct (9, "Gone", "1.0.0") });
    }

    juce::File bundle (const juce::String& name) { return libraryFolder().getChildFile (name); }

    // Made together with the fixture object, so its path is ready when SetUp writes it into
    // product 4's entry. The failure cases expect it to stay empty.
    juce::File outside = qstest::makeScratchFolder ("outside");
};

// Three versions of one library are told apart by pitch: 440 Hz for 1.0.0, 660 Hz for 1.1.0 and
// 880 Hz for 1.2.0. The frequency played therefore shows which version is really loaded, whatever
// the rows and folder names say.
TEST_F (StoreDownloadTest, AFreeLibraryArrivesInstallsAndPlaysAndUpdatesReplaceIt)
{
    // The archive's name differs from the library's and holds an encoded space. The installed
    // folder is still expected as Strings.qsbundle.
    offerArchive (1, makeLibraryArchive ("Strings", 440.0, "Strings%20v1.zip"));

    const auto result = download ("1");
    EXPECT_TRUE (result.success) << result.message;
    EXPECT_EQ (result.message, "");
    ASSERT_EQ (recorder.finishedDownloads.size(), 1u);
    ASSERT_FALSE (recorder.progress.empty());
    EXPECT_EQ (recorder.progress.back().first, "1");
    // The last progress told has to be exactly the whole, so that a listener's display does not
    // stop short of the end.
    EXPECT_DOUBLE_EQ (recorder.progress.back().second, 1.0);

    EXPECT_TRUE (bundle ("Strings.qsbundle").getChildFile ("Strings.qspreset").existsAsFile());
    EXPECT_TRUE (leftoverTemporaryFiles().isEmpty()) << leftoverTemporaryFiles().joinIntoString (", ");

    auto rows = database().getSampleLibrariesForProduct ("1");
    ASSERT_EQ (rows.size(), 1);
    EXPECT_EQ (rows[0].fileUrl, juce::URL (bundle ("Strings.qsbundle")));
    EXPECT_EQ (rows[0].version.toString(), "1.0.0");
    EXPECT_EQ (database().getProduct (1).downloadedVersion.toString(), "1.0.0");

    // Kept for the rest of the test, across two more catalogs and two more downloads.
    const auto product = online().getProductById ("1");
    ASSERT_NE (product, nullptr);
    EXPECT_EQ (product->sampleLibraries.size(), 1);
    ASSERT_TRUE (manager().openProduct (*product).success);
    ASSERT_TRUE (waitForLoad());
    EXPECT_NEAR (playedFrequency(), 440.0, 1.0);

    // An update while the product plays installs beside it and leaves the playing version be.
    applyCatalog ({ qstest::catalogProduct (1, "Strings", "1.1.0") });
    offerArchive (1, makeLibraryArchive ("Strings", 660.0, "Strings-1.1.zip"));
    EXPECT_TRUE (download ("1", true).success);
    EXPECT_TRUE (bundle ("Strings.qsbundle").isDirectory());
    EXPECT_TRUE (bundle ("Strings(2).qsbundle").isDirectory());
    EXPECT_EQ (database().getSampleLibrariesForProduct ("1").size(), 2);
    EXPECT_NEAR (playedFrequency(), 440.0, 1.0);

    // Unused (another instrument plays), the next update replaces every older version and takes
    // over the first one's name.
    const auto other = qstest::makeScratchFolder ("other").getChildFile ("Other");
    qstest::writeLibraryFolder (other, { { "Other", 220.0 } });
    ASSERT_TRUE (manager().openFile (juce::URL (other), false, false, QSLoadOrigin::user).success);
    ASSERT_TRUE (waitForLoad());
    EXPECT_FALSE (manager().isProductLoaded (*product));
    applyCatalog ({ qstest::catalogProduct (1, "Strings", "1.2.0") });
    offerArchive (1, makeLibraryArchive ("Strings", 880.0, "Strings-1.2.zip"));
    EXPECT_TRUE (download ("1", true).success);

    rows = database().getSampleLibrariesForProduct ("1");
    ASSERT_EQ (rows.size(), 1);
    EXPECT_EQ (rows[0].fileUrl, juce::URL (bundle ("Strings.qsbundle")));
    EXPECT_EQ (rows[0].version.toString(), "1.2.0");
    EXPECT_FALSE (bundle ("Strings(2).qsbundle").exists());
    // Strings and Strings(2) were both taken when this version arrived. The check on a third name
    // shows that no such folder stays behind after the first name is taken over.
    EXPECT_FALSE (bundle ("Strings(3).qsbundle").exists());
    // The pointer dates from the first installation, so the later catalogs and downloads must have
    // changed that same product object and not put another in its place.
    EXPECT_EQ (product->downloadedVersion.toString(), "1.2.0");
    EXPECT_TRUE (leftoverTemporaryFiles().isEmpty()) << leftoverTemporaryFiles().joinIntoString (", ");

    ASSERT_TRUE (manager().openProduct (*product).success);
    ASSERT_TRUE (waitForLoad());
    // The path is the same as that of the first version, so 880 Hz and not 440 Hz shows that the
    // new samples were read.
    EXPECT_NEAR (playedFrequency(), 880.0, 1.0);
}

// ReadMe.txt lies in Bundle/choir in the source and has to land directly in Choir, the product's
// own folder. What lies below is kept: Voices stays a subfolder under its own name, with no
// .qsbundle ending.
TEST_F (StoreDownloadTest, APreservedArchiveKeepsItsFoldersInTheProductsInstallationFolder)
{
    const auto source = qstest::makeScratchFolder ("choir-source");
    qstest::writeLibraryFolder (source.getChildFile ("Bundle").getChildFile ("choir").getChildFile ("Voices"),
                                { { "Aah", 330.0 } });
    source.getChildFile ("Bundle").getChildFile ("choir").getChildFile ("ReadMe.txt").replaceWithText ("sing");
    const auto archive = qstest::makeScratchFolder ("archives").getChildFile ("choir.zip");
    qstest::zipFolder (source, archive);
    offerArchive (5, archive);

    const auto result = download ("5");
    EXPECT_TRUE (result.success) << result.message;

    const auto choir = libraryFolder().getChildFile ("Choir");
    EXPECT_TRUE (choir.getChildFile ("ReadMe.txt").existsAsFile());
    EXPECT_TRUE (choir.getChildFile ("Voices").getChildFile ("Aah.qspreset").existsAsFile());
    const auto rows = database().getSampleLibrariesForProduct ("5");
    ASSERT_EQ (rows.size(), 1);
    // The row points at the folder that holds the preset, not at the product's installation folder
    // above it.
    EXPECT_EQ (rows[0].fileUrl, juce::URL (choir.getChildFile ("Voices")));
    EXPECT_TRUE (leftoverTemporaryFiles().isEmpty()) << leftoverTemporaryFiles().joinIntoString (", ");
}

/** One way a download goes wrong: how it is set up, and what the listeners are told. */
struct BadDownload
{
    const char* name;
    // 0 marks the one case whose id is not a number; the loop then asks for 6/../2 instead.
    int productId;
    // Runs just before the download, after the size limit of an earlier case has been cleared.
    std::function<void (StoreDownloadTest&)> setUp;
    /** The message, or its beginning when prefix is set. */
    std::function<juce::String (StoreDownloadTest&)> message;
    // Set for the unzip failures, whose message goes on with more text that the table does not
    // spell out.
    bool prefix = false;
};

// Each pair is an entry's path and its text; no pairs give an empty archive. The name is used as
// it stands, so Empty%20One.zip keeps its percent sign here, and only the name in the failure
// message is decoded to Empty One.zip.
juce::File writeArchive (const juce::String& name, const std::vector<std::pair<juce::String, juce::String>>& entries)
{
    const auto archive = qstest::makeScratchFolder ("bad-archives").getChildFile (name);
    qstest::writeEntries (archive, entries);
    return archive;
}

// A small library with an info file and a preset. Cases that use it fail for the reason they
// arrange and not for want of a library in the archive.
const std::vector<std::pair<juce::String, juce::String>> validLibrary {
    { "Lib/QSLibraryInfo.xml", "<QuorelSamplerLibraryInfo name=\"Lib\"/>" },
    { "Lib/Lib.qspreset", "<QuorelSampler/>" },
};

// The cases run one after another in the same fixture, so each has to leave the library folder as
// it found it; otherwise the cases after it would fail their comparison as well.
TEST_F (StoreDownloadTest, EveryFailureEndsInItsMessageAndWritesNothingOutsideTheLibraryFolder)
{
    // Shared by the cases in which no usable address comes out. The text ends in a space because
    // the server's own words may follow, as in the 404 case with its message gone.
    const auto noLink = [] (StoreDownloadTest&)
    { return juce::String ("Unable to find a download URL for this sample library. "); };
    const auto unzip = [] (StoreDownloadTest&) { return juce::String ("Unable to unzip downloaded file to "); };
    // Makes a message function for one status code. The code is what the server answered, so 200
    // also appears where the transfer began well and failed later, as with a short body. It is -1
    // when nobody answers.
    const auto status = [] (int code)
    { return [code] (StoreDownloadTest&) { return "Unable to download the file. Status code: " + juce::String (code); }; };

    // The address with no listener is plain http on the local machine and passes the address
    // check, so its failure is a transfer status. Plain http to another host is turned down
    // earlier, with the message for a missing link.
    const BadDownload cases[] = {
        { "link 404", 6,
          [] (StoreDownloadTest& t) { t.store.answer ("/store/api/products/6/download-url", 404, "{\"message\": \"gone\"}"); },
          [] (StoreDownloadTest&)
          { return juce::String ("Unable to find a download URL for this sample library. Server response: gone"); } },
        { "body []", 6, [] (StoreDownloadTest& t) { t.store.answer ("/store/api/products/6/download-url", 200, "[]"); },
          [] (StoreDownloadTest&) { return juce::String ("Unable to parse a download URL for this sample library. "); } },
        { "empty url", 6, [] (StoreDownloadTest& t) { t.offerLink (6, ""); }, noLink },
        { "plain http elsewhere", 6, [] (StoreDownloadTest& t) { t.offerLink (6, "http://example.com/Strings.zip"); }, noLink },
        { "product id with a path", 0, [] (StoreDownloadTest&) {}, noLink },
        { "transfer 404", 6, [] (StoreDownloadTest& t) { t.offerArchive (6, writeArchive ("missing.zip", validLibrary), 404); },
          status (404) },
        { "short body", 6, [] (StoreDownloadTest& t) { t.offerArchive (6, writeArchive ("short.zip", validLibrary), 200, true); },
          status (200) },
        { "nobody answers", 6, [] (StoreDownloadTest& t) { t.offerLink (6, "http://127.0.0.1:9/Strings.zip"); }, status (-1) },
        { "larger than the limit", 6,
          [] (StoreDownloadTest& t)
          {
              // Far below the archive's size: two local zip headers of 30 bytes with names of 21
              // and 16 characters already make 97 bytes. The loop removes the setting again before
              // the next case.
              t.processor->getUserSettings()->setValue (QSOnlineManager::maximumDownloadBytesKey, 64);
              t.offerArchive (6, writeArchive ("large.zip", validLibrary));
          },
          status (200) },
        { "entry climbing out", 6,
          [] (StoreDownloadTest& t)
          {
              // The library in the archive is good and only the added entry climbs out. The
              // unchanged folder listing shows that the good entries are not kept either.
              auto entries = validLibrary;
              entries.emplace_back ("../escaped.txt", "out");
              t.offerArchive (6, writeArchive ("climbing.zip", entries));
          },
          unzip, true },
        { "symbolic link entry", 6,
          [] (StoreDownloadTest& t)
          {
              const auto source = qstest::makeScratchFolder ("link-source");
              source.getChildFile ("Lib").getChildFile ("QSLibraryInfo.xml").create();
              // The call is made on the link's target, and its argument is the link to create.
              // Unpacked as a link, Samples would lead out of the library folder into the outside
              // folder.
              ASSERT_TRUE (t.outside.createSymbolicLink (source.getChildFile ("Lib").getChildFile ("Samples"), true));
              const auto archive = qstest::makeScratchFolder ("bad-archives").getChildFile ("link.zip");
              // Built by hand, because writeArchive takes entries as text and this one has to
              // store a link.
              juce::ZipFile::Builder builder;
              builder.addFile (source.getChildFile ("Lib").getChildFile ("QSLibraryInfo.xml"), 9, "Lib/QSLibraryInfo.xml");
              builder.addFile (source.getChildFile ("Lib").getChildFile ("Samples"), 0, "Lib/Samples");
              juce::FileOutputStream out (archive);
              ASSERT_TRUE (builder.writeToStream (out, nullptr));
              // The stream is still open when the archive is offered and closes only at the end of
              // the function, so whatever it has buffered must reach the file now.
              out.flush();
              t.offerArchive (6, archive);
          },
          unzip, true },
        { "installation folder ../x", 3,
          [] (StoreDownloadTest& t) { t.offerArchive (3, writeArchive ("climber.zip", validLibrary)); },
          [] (StoreDownloadTest& t)
          { return "Unable to create installation directory: " + t.libraryFolder().getFullPathName() + "/../x"; } },
        { "absolute installation folder", 4,
          [] (StoreDownloadTest& t) { t.offerArchive (4, writeArchive ("absolute.zip", validLibrary)); },
          [] (StoreDownloadTest& t)
          {
              // The message joins the catalog's value to the library folder as written, without
              // resolving it. An absolute path that begins with a slash therefore shows two
              // slashes in a row, and ../x above stays visible as ../x.
              return "Unable to create installation directory: " + t.libraryFolder().getFullPathName() + "/"
                     + t.outside.getFullPathName();
          } },
        { "empty archive", 6, [] (StoreDownloadTest& t) { t.offerArchive (6, writeArchive ("Empty%20One.zip", {})); },
          [] (StoreDownloadTest& t)
          { return "Zip file was empty: " + t.libraryFolder().getChildFile ("Empty One.zip").getFullPathName(); } },
        { "corrupt archive", 6,
          [] (StoreDownloadTest& t)
          {
              const auto archive = qstest::makeScratchFolder ("bad-archives").getChildFile ("corrupt.zip");
              // 18 characters repeated 100 times make 1800 bytes without any zip structure. The
              // transfer itself succeeds, so the failure has to come from unpacking.
              archive.replaceWithText (juce::String::repeatedString ("not a zip archive ", 100));
              t.offerArchive (6, archive);
          },
          unzip, true },
    };

    // Taken once, before the first case; every case is compared with this same listing.
    const auto libraryBefore = qstest::listTree (libraryFolder());
    // The place that ../x resolves to, seen from the library folder.
    const auto climbed = libraryFolder().getParentDirectory().getChildFile ("x");

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        // Comes before setUp, since setUp may store a limit of its own.
        processor->getUserSettings()->removeValue (QSOnlineManager::maximumDownloadBytesKey);
        c.setUp (*this);
        // Put into a request path unchecked, 6/../2 would resolve to product 2. The download has
        // to end without a link, and the result still has to carry the id exactly as it was asked
        // for.
        const auto result = download (c.productId == 0 ? juce::String ("6/../2") : juce::String (c.productId));
        const auto expected = c.message (*this);

        EXPECT_FALSE (result.success);
        EXPECT_EQ (result.productId, c.productId == 0 ? juce::String ("6/../2") : juce::String (c.productId));

        if (c.prefix)
            EXPECT_TRUE (result.message.startsWith (expected)) << result.message;
        else
            EXPECT_EQ (result.message, expected);

        // A failed download has to leave the pending list as well, or it would go on counting as
        // running.
        EXPECT_EQ (online().getNumPendingDownloads(), 0);
        EXPECT_TRUE (leftoverTemporaryFiles().isEmpty()) << leftoverTemporaryFiles().joinIntoString (", ");
        EXPECT_EQ (qstest::listTree (libraryFolder()), libraryBefore) << qstest::listTree (libraryFolder()).joinIntoString (", ");
        EXPECT_TRUE (qstest::listTree (outside).isEmpty());
        EXPECT_FALSE (climbed.exists());
        EXPECT_TRUE (database().getSampleLibrariesForProduct (juce::String (c.productId)).isEmpty());
    }
}

// The transfer follows a redirect by hand: within the store's own address it arrives, and one that
// leads off to plain http elsewhere ends the download with the redirect's status.
TEST_F (StoreDownloadTest, TheTransferFollowsRedirectsOnlyToAllowedAddresses)
{
    const auto archive = makeLibraryArchive ("Strings", 440.0, "Strings.zip");
    ASSERT_TRUE (store.server.serveFile ("/files/Strings.zip", archive));

    juce::StringPairArray toArchive;
    // A Location without a host, which has to be resolved against the address that sent the
    // redirect.
    toArchive.set ("Location", "/files/Strings.zip");
    store.answer ("/files/moved.zip", 302, "", toArchive);
    offerLink (1, store.getAddress() + "/files/moved.zip");

    const auto moved = download ("1");
    EXPECT_TRUE (moved.success) << moved.message;
    EXPECT_TRUE (bundle ("Strings.qsbundle").getChildFile ("Strings.qspreset").existsAsFile());

    juce::StringPairArray toPlainHttp;
    toPlainHttp.set ("Location", "http://example.com/Strings.zip");
    // This redirect is not followed, so the download ends with the redirect's own status, 302, and
    // product 6 gets no library row.
    store.answer ("/files/elsewhere.zip", 302, "", toPlainHttp);
    offerLink (6, store.getAddress() + "/files/elsewhere.zip");

    const auto elsewhere = download ("6");
    EXPECT_FALSE (elsewhere.success);
    EXPECT_EQ (elsewhere.message, "Unable to download the file. Status code: 302");
    EXPECT_TRUE (database().getSampleLibrariesForProduct ("6").isEmpty());
    EXPECT_TRUE (leftoverTemporaryFiles().isEmpty()) << leftoverTemporaryFiles().joinIntoString (", ");
}

// Products 7 and 8 are fetched side by side and 8 is cancelled on the way. The other transfer has
// to finish undisturbed, and the cancelled one must leave no result, row or temporary file.
TEST_F (StoreDownloadTest, TwoDownloadsAtOnceAndOneCancelled)
{
    // Large enough for many pieces, so both transfers are still running when one is cancelled.
    const auto source = qstest::makeScratchFolder ("big-source");
    qstest::writeLibraryFolder (source.getChildFile ("Winds"), { { "Winds", 440.0 } });
    // A fixed seed gives the same bytes on every run. Random bytes hardly compress, and the
    // archives are zipped at level 0 besides, so the 1048576 bytes of noise keep their size.
    juce::Random random (7);
    juce::MemoryBlock noise (1 << 20);
    random.fillBitsRandomly (noise.getData(), noise.getSize());
    source.getChildFile ("Winds").getChildFile ("noise.bin").replaceWithData (noise.getData(), noise.getSize());
    const auto first = qstest::makeScratchFolder ("archives").getChildFile ("first.zip");
    const auto second = qstest::makeScratchFolder ("archives").getChildFile ("second.zip");
    qstest::zipFolder (source, first, 0);
    qstest::zipFolder (source, second, 0);
    offerArchive (7, first, 200, false, 0.02);
    offerArchive (8, second, 200, false, 0.05);

    online().requestDownloadUrl ("7", false);
    online().requestDownloadUrl ("8", false);
    // Waits until progress has been told for both products, so that the cancel meets a running
    // transfer and not a mere request for a link.
    ASSERT_TRUE (qstest::pumpUntil (
        [&]
        {
            bool one = false, two = false;

            for (const auto& [id, fraction] : recorder.progress)
            {
                one = one || id == "7";
                two = two || id == "8";
            }

            return one && two;
        },
        20000));

    online().cancelPendingDownloads ("8");
    // Checked without pumping in between: the cancelled download has to leave the count at once.
    EXPECT_EQ (online().getNumPendingDownloads(), 1);
    ASSERT_TRUE (
        qstest::pumpUntil ([&] { return !recorder.finishedDownloads.empty() && online().getNumPendingDownloads() == 0; }, 30000));
    // Goes on pumping for a while, so that a late result for the cancelled product would still
    // arrive and upset the count of one below.
    qstest::pumpFor (300);

    ASSERT_EQ (recorder.finishedDownloads.size(), 1u);
    EXPECT_TRUE (recorder.finishedDownloads[0].success) << recorder.finishedDownloads[0].message;
    EXPECT_EQ (recorder.finishedDownloads[0].productId, "7");
    EXPECT_EQ (database().getSampleLibrariesForProduct ("7").size(), 1);
    EXPECT_TRUE (database().getSampleLibrariesForProduct ("8").isEmpty());
    EXPECT_TRUE (leftoverTemporaryFiles().isEmpty()) << leftoverTemporaryFiles().joinIntoString (", ");
}

// The transfer comes from a second server that can be destroyed on its own, while the store's
// server stays up to hand out the link.
TEST_F (StoreDownloadTest, AServerGoneMidTransferEndsTheDownload)
{
    const auto source = qstest::makeScratchFolder ("big-source");
    qstest::writeLibraryFolder (source.getChildFile ("Gone"), { { "Gone", 440.0 } });
    // 2 << 20 is 2097152 bytes, so that the transfer is still under way when its first progress is
    // told.
    juce::MemoryBlock noise (2 << 20);
    juce::Random (3).fillBitsRandomly (noise.getData(), noise.getSize());
    source.getChildFile ("Gone").getChildFile ("noise.bin").replaceWithData (noise.getData(), noise.getSize());
    const auto archive = qstest::makeScratchFolder ("archives").getChildFile ("gone.zip");
    qstest::zipFolder (source, archive, 0);

    auto other = std::make_unique<qstest::TestServer>();
    ASSERT_TRUE (other->isRunning());
    ASSERT_TRUE (other->serveFile ("/gone.zip", archive, 200, false, 0.2));
    offerLink (9, other->getAddress() + "/gone.zip");

    online().requestDownloadUrl ("9", false);
    ASSERT_TRUE (qstest::pumpUntil ([&] { return !recorder.progress.empty(); }, 20000));
    // Destroys the server after the first progress, when part of the body has already arrived.
    other.reset();
    ASSERT_TRUE (qstest::pumpUntil ([&] { return !recorder.finishedDownloads.empty(); }, 30000));

    EXPECT_FALSE (recorder.finishedDownloads[0].success);
    // The status is 200 because the answer had begun well before the server went. The status alone
    // therefore does not tell a whole transfer from a broken one.
    EXPECT_EQ (recorder.finishedDownloads[0].message, "Unable to download the file. Status code: 200");
    EXPECT_EQ (online().getNumPendingDownloads(), 0);
    EXPECT_FALSE (libraryFolder().getChildFile ("Gone.qsbundle").exists());
    EXPECT_TRUE (leftoverTemporaryFiles().isEmpty()) << leftoverTemporaryFiles().joinIntoString (", ");
}
} // namespace
