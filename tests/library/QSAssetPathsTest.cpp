/*
 * Checks how an asset path is turned into the full path of an existing file, with an empty string
 * standing for not found. Each test gets a fresh scratch tree whose preset and sample folders
 * serve as the two search roots, and the resolve helper passes them in that order. The expected
 * values are full paths taken from the same tree, so the comparisons show which root won and how
 * far a path may climb.
 */
#include "library/QSAssetPaths.h"
#include "support/QSTestEnvironment.h"

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

namespace
{
struct AssetFolders : public ::testing::Test
{
    // Members are initialised before this body runs, so the folders below are already usable.
    // img/knob.png goes into both roots to make the search order visible.
    AssetFolders()
    {
        for (const auto& file : { preset.getChildFile ("img/knob.png"), samples.getChildFile ("img/knob.png"),
                                  samples.getChildFile ("IR/hall.wav"), root.getChildFile ("secret.txt"),
                                  root.getChildFile ("Library/Images/bg.png") })
        {
            file.getParentDirectory().createDirectory();
            file.replaceWithText ("x");
        }

        // A directory with an image's name, so a bare existence check would wrongly accept it.
        preset.getChildFile ("img/folder.png").createDirectory();
    }

    juce::String resolve (const juce::String& path) const { return QSAssetPaths::resolveAssetPath (path, preset, samples); }

    // Must stay declared before preset and samples: members are initialised in declaration order,
    // and both are built from root.
    juce::File root = qstest::makeScratchFolder ("assets");
    juce::File preset = root.getChildFile ("Library/Presets");
    juce::File samples = root.getChildFile ("Library/Samples");
};
} // namespace

TEST_F (AssetFolders, PresetFolderComesFirstAndBackslashesReadAsSlashes)
{
    EXPECT_EQ (resolve ("img\\knob.png"), preset.getChildFile ("img/knob.png").getFullPathName());
    EXPECT_EQ (resolve ("img/knob.png"), preset.getChildFile ("img/knob.png").getFullPathName());
}

TEST_F (AssetFolders, SampleFolderIsTriedSecond)
{
    // The preset folder has no IR folder, so the first root misses and the second one answers.
    EXPECT_EQ (resolve ("IR\\hall.wav"), samples.getChildFile ("IR/hall.wav").getFullPathName());
}

TEST_F (AssetFolders, FoldersAndMissingFilesAreNotFound)
{
    EXPECT_EQ (resolve ("img/folder.png"), "");
    EXPECT_EQ (resolve ("img/none.png"), "");
    EXPECT_EQ (resolve (""), "");
}

TEST_F (AssetFolders, RelativePathsMayStepUpOutOfTheFolders)
{
    // Libraries keep their artwork beside the preset folder.
    EXPECT_EQ (resolve ("../Images/bg.png"), root.getChildFile ("Library/Images/bg.png").getFullPathName());
    EXPECT_EQ (resolve ("..\\Images\\bg.png"), root.getChildFile ("Library/Images/bg.png").getFullPathName());
    // Starting in Library/Presets/img, the three steps up lead to Presets, then Library, then
    // root, where secret.txt lies.
    EXPECT_EQ (resolve ("img\\..\\..\\..\\secret.txt"), root.getChildFile ("secret.txt").getFullPathName());
    EXPECT_EQ (resolve ("../Images/none.png"), "");

    // An absolute path inside one of the folders is fine.
    EXPECT_EQ (resolve (samples.getChildFile ("IR/hall.wav").getFullPathName()),
               samples.getChildFile ("IR/hall.wav").getFullPathName());
    EXPECT_EQ (resolve ("img/../img/knob.png"), preset.getChildFile ("img/knob.png").getFullPathName());
}

TEST_F (AssetFolders, AnEmptyFolderIsSkipped)
{
    // A default juce::File has an empty path and stands for a folder that isn't set. The search
    // goes on with the other root instead of giving up.
    EXPECT_EQ (QSAssetPaths::resolveAssetPath ("IR/hall.wav", juce::File(), samples),
               samples.getChildFile ("IR/hall.wav").getFullPathName());
    EXPECT_EQ (QSAssetPaths::resolveAssetPath ("IR/hall.wav", juce::File(), juce::File()), "");
}

TEST_F (AssetFolders, AbsolutePathsAreTakenAsWritten)
{
    const auto outside = root.getChildFile ("secret.txt");
    EXPECT_EQ (resolve (outside.getFullPathName()), outside.getFullPathName());
    // The leading slash becomes a backslash too, so this counts as an absolute path only once its
    // separators are turned back.
    EXPECT_EQ (resolve (outside.getFullPathName().replaceCharacter ('/', '\\')), outside.getFullPathName());
    EXPECT_EQ (resolve (root.getChildFile ("none.wav").getFullPathName()), "");
}

TEST_F (AssetFolders, OnlyRegularFilesOfBoundedSizeAreFound)
{
    // Each would hang the reader (a FIFO without writer), never end (a device) or fill the memory.
    const auto fifo = root.getChildFile ("Library/Presets/img/pipe.png");
    // Asserted because a missing pipe would also resolve to an empty string, and the checks below
    // would then pass for the wrong reason.
    ASSERT_EQ (::mkfifo (fifo.getFullPathName().toRawUTF8(), 0600), 0);

    const auto huge = root.getChildFile ("huge.wav");
    const auto limit = root.getChildFile ("limit.wav");
    ASSERT_TRUE (huge.create().wasOk() && limit.create().wasOk());
    // truncate sets the length without writing any data. The limit itself is still accepted and
    // one byte more is refused, which the last two expectations check.
    ASSERT_EQ (::truncate (huge.getFullPathName().toRawUTF8(), (off_t) QSAssetPaths::maximumFileSize + 1), 0);
    ASSERT_EQ (::truncate (limit.getFullPathName().toRawUTF8(), (off_t) QSAssetPaths::maximumFileSize), 0);

    EXPECT_EQ (resolve (fifo.getFullPathName()), "");
    EXPECT_EQ (resolve ("img/pipe.png"), "");
    EXPECT_EQ (resolve ("/dev/zero"), "");
    EXPECT_EQ (resolve (preset.getChildFile ("img/folder.png").getFullPathName()), "");
    EXPECT_EQ (resolve (huge.getFullPathName()), "");
    EXPECT_EQ (resolve (limit.getFullPathName()), limit.getFullPathName());
}
