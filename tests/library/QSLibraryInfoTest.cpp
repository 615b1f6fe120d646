/*
 * Checks the small XML file that describes a sample library: how a folder is recognised as a
 * library, and how name, product, cover and version are written and read. Writing merges into an
 * existing file with the expected root element, and reading touches only the outputs it has a
 * value for. Callers can therefore preset defaults before reading and leave arguments empty when
 * updating.
 */
#include "library/QSLibraryInfo.h"

#include "support/QSTestEnvironment.h"

#include <gtest/gtest.h>

namespace
{
class QSLibraryInfoTest : public ::testing::Test
{
protected:
    juce::File folder = qstest::makeScratchFolder ("library");
    juce::File infoFile = folder.getChildFile ("QSLibraryInfo.xml");

    // Parses the file directly instead of through QSLibraryInfo, so a mistake shared by its writer
    // and reader would still show. The result is null if the file is missing or is not valid XML.
    std::unique_ptr<juce::XmlElement> readBack() const { return juce::XmlDocument::parse (infoFile); }
};

// Two things make a library: an info file inside the folder, or the extension of the path. The
// extension is enough without anything on disk, as Missing.qsbundle and Archive.QSLibrary are
// never created.
TEST_F (QSLibraryInfoTest, SampleLibraryTestTable)
{
    const auto scratch = qstest::makeScratchFolder ("kinds");
    const auto plain = scratch.getChildFile ("Plain");
    const auto withInfo = scratch.getChildFile ("WithInfo");
    const auto infoIsFolder = scratch.getChildFile ("InfoIsFolder");
    plain.createDirectory();
    withInfo.getChildFile ("QSLibraryInfo.xml").create();
    // An entry with the right name that is itself a folder does not count as an info file.
    infoIsFolder.getChildFile ("QSLibraryInfo.xml").createDirectory();

    EXPECT_FALSE (QSLibraryInfo::isSampleLibrary (plain));
    EXPECT_TRUE (QSLibraryInfo::isSampleLibrary (withInfo));
    EXPECT_FALSE (QSLibraryInfo::isSampleLibrary (infoIsFolder));
    EXPECT_TRUE (QSLibraryInfo::isSampleLibrary (scratch.getChildFile ("Missing.qsbundle")));
    EXPECT_TRUE (QSLibraryInfo::isSampleLibrary (scratch.getChildFile ("Archive.QSLibrary")));
    EXPECT_FALSE (QSLibraryInfo::isSampleLibrary (scratch.getChildFile ("Archive.zip")));
    EXPECT_FALSE (QSLibraryInfo::isSampleLibrary (scratch.getChildFile ("Preset.qspreset")));
}

TEST_F (QSLibraryInfoTest, WritesAllValuesAndReadsThemBack)
{
    const auto cover = folder.getChildFile ("Images").getChildFile ("cover.png");
    ASSERT_TRUE (QSLibraryInfo::writeLibraryInfo (folder, "Strings", "42", juce::URL (cover), QSVersion (1, 2, 3)));

    const auto xml = readBack();
    ASSERT_NE (xml, nullptr);
    EXPECT_TRUE (xml->hasTagName ("QuorelSamplerLibraryInfo"));
    EXPECT_EQ (xml->getStringAttribute ("name"), "Strings");
    EXPECT_EQ (xml->getStringAttribute ("productId"), "42");
    // The cover is stored relative to the library folder, which lets the library be moved. Here
    // the part after the folder remains: Images, the platform's separator, cover.png.
    EXPECT_EQ (xml->getStringAttribute ("coverArt"), juce::String ("Images") + juce::File::getSeparatorString() + "cover.png");
    EXPECT_EQ (xml->getStringAttribute ("version"), "1.2.3");
    EXPECT_TRUE (infoFile.loadFileAsString().startsWith ("<?xml"));
    // Line ends are expected as carriage return and line feed whatever platform the test runs on.
    EXPECT_TRUE (infoFile.loadFileAsString().contains ("\r\n"));

    juce::String name, productId;
    juce::URL coverArt;
    QSVersion version;
    QSLibraryInfo::readLibraryInfo (folder, name, productId, coverArt, version);
    EXPECT_EQ (name, "Strings");
    EXPECT_EQ (productId, "42");
    // Reading resolves the relative path against the library folder, which gives the absolute file
    // again.
    EXPECT_EQ (coverArt.getLocalFile(), cover);
    EXPECT_EQ (version, QSVersion (1, 2, 3));
}

TEST_F (QSLibraryInfoTest, ZeroVersionEmptyProductAndEmptyCoverAreNotWritten)
{
    ASSERT_TRUE (QSLibraryInfo::writeLibraryInfo (folder, "", "", {}, {}));
    const auto xml = readBack();
    ASSERT_NE (xml, nullptr);
    // The name is the exception: its attribute is written even when the name is empty.
    EXPECT_TRUE (xml->hasAttribute ("name"));
    EXPECT_FALSE (xml->hasAttribute ("productId"));
    EXPECT_FALSE (xml->hasAttribute ("coverArt"));
    EXPECT_FALSE (xml->hasAttribute ("version"));
}

TEST_F (QSLibraryInfoTest, UpdateKeepsForeignContentAndEarlierValues)
{
    infoFile.replaceWithText ("<QuorelSamplerLibraryInfo name=\"Old\" productId=\"7\" version=\"2\" extra=\"x\"><child/>"
                              "</QuorelSamplerLibraryInfo>");

    // Only the name is given. The empty product and the default version mean "no new value", so 7
    // and 2 stay, as do the attribute and the child element that the writer does not know.
    ASSERT_TRUE (QSLibraryInfo::writeLibraryInfo (folder, "New", "", {}, {}));
    const auto xml = readBack();
    ASSERT_NE (xml, nullptr);
    EXPECT_EQ (xml->getStringAttribute ("name"), "New");
    EXPECT_EQ (xml->getStringAttribute ("productId"), "7");
    EXPECT_EQ (xml->getStringAttribute ("version"), "2");
    EXPECT_EQ (xml->getStringAttribute ("extra"), "x");
    EXPECT_NE (xml->getChildByName ("child"), nullptr);
}

TEST_F (QSLibraryInfoTest, ForeignRootIsAbsentForReadingAndReplacedOnWriting)
{
    infoFile.replaceWithText ("<SomethingElse name=\"Foreign\"/>");

    // The outputs start with recognisable values, because an untouched output could not be told
    // from a cleared one if it were empty to begin with.
    juce::String name ("kept"), productId ("kept");
    juce::URL coverArt ("https://example.com/a.png");
    QSVersion version (9, 9, 9);
    QSLibraryInfo::readLibraryInfo (folder, name, productId, coverArt, version);
    EXPECT_EQ (name, "kept");
    EXPECT_EQ (productId, "kept");
    EXPECT_EQ (version, QSVersion (9, 9, 9));

    // A foreign root is not merged into: the whole document is replaced and the write still
    // succeeds.
    ASSERT_TRUE (QSLibraryInfo::writeLibraryInfo (folder, "Fresh", "", {}, {}));
    const auto xml = readBack();
    ASSERT_NE (xml, nullptr);
    EXPECT_TRUE (xml->hasTagName ("QuorelSamplerLibraryInfo"));
    EXPECT_EQ (xml->getStringAttribute ("name"), "Fresh");
}

TEST_F (QSLibraryInfoTest, ReadingLeavesOutputsOfAbsentAttributesAlone)
{
    // The root element is the expected one here, so the outputs keep their values for want of
    // usable attributes, not because the file was rejected.
    infoFile.replaceWithText ("<QuorelSamplerLibraryInfo version=\"\"/>");

    juce::String name ("kept"), productId ("kept");
    juce::URL coverArt;
    QSVersion version (3, 0, 0);
    QSLibraryInfo::readLibraryInfo (folder, name, productId, coverArt, version);
    EXPECT_EQ (name, "kept");
    EXPECT_EQ (productId, "kept");
    EXPECT_EQ (version, QSVersion (3, 0, 0));
    EXPECT_TRUE (coverArt.isEmpty());
}

// The target has to be an existing folder or have a bundle's name. A plain file fails this, and so
// does a missing folder, which is not created on the way.
TEST_F (QSLibraryInfoTest, RefusesAPathThatIsNeitherAFolderNorABundle)
{
    const auto file = folder.getChildFile ("file.txt");
    file.create();
    EXPECT_FALSE (QSLibraryInfo::writeLibraryInfo (file, "x", "", {}, {}));
    EXPECT_FALSE (QSLibraryInfo::writeLibraryInfo (folder.getChildFile ("missing"), "x", "", {}, {}));
    EXPECT_FALSE (folder.getChildFile ("missing").exists());

    // A bundle that does not exist passes the check but cannot be written into.
    EXPECT_FALSE (QSLibraryInfo::writeLibraryInfo (folder.getChildFile ("missing.qsbundle"), "x", "", {}, {}));
}
} // namespace
