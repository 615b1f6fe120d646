#include "library/QSAssetPaths.h"
#include "support/QSTestEnvironment.h"

#include <gtest/gtest.h>

namespace
{
struct AssetFolders : public ::testing::Test
{
    AssetFolders()
    {
        for (const auto& file : { preset.getChildFile ("img/knob.png"), samples.getChildFile ("img/knob.png"),
                                  samples.getChildFile ("IR/hall.wav"), root.getChildFile ("secret.txt") })
        {
            file.getParentDirectory().createDirectory();
            file.replaceWithText ("x");
        }

        preset.getChildFile ("img/folder.png").createDirectory();
    }

    juce::String resolve (const juce::String& path) const { return QSAssetPaths::resolveAssetPath (path, preset, samples); }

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
    EXPECT_EQ (resolve ("IR\\hall.wav"), samples.getChildFile ("IR/hall.wav").getFullPathName());
}

TEST_F (AssetFolders, FoldersAndMissingFilesAreNotFound)
{
    EXPECT_EQ (resolve ("img/folder.png"), "");
    EXPECT_EQ (resolve ("img/none.png"), "");
    EXPECT_EQ (resolve (""), "");
}

TEST_F (AssetFolders, PathsNeverLeadOutOfTheFolders)
{
    EXPECT_EQ (resolve ("../../secret.txt"), "");
    EXPECT_EQ (resolve ("img\\..\\..\\..\\secret.txt"), "");
    EXPECT_EQ (resolve (root.getChildFile ("secret.txt").getFullPathName()), "");

    // An absolute path inside one of the folders is fine.
    EXPECT_EQ (resolve (samples.getChildFile ("IR/hall.wav").getFullPathName()),
               samples.getChildFile ("IR/hall.wav").getFullPathName());
    EXPECT_EQ (resolve ("img/../img/knob.png"), preset.getChildFile ("img/knob.png").getFullPathName());
}

TEST_F (AssetFolders, AnEmptyFolderIsSkipped)
{
    EXPECT_EQ (QSAssetPaths::resolveAssetPath ("IR/hall.wav", juce::File(), samples),
               samples.getChildFile ("IR/hall.wav").getFullPathName());
    EXPECT_EQ (QSAssetPaths::resolveAssetPath ("IR/hall.wav", juce::File(), juce::File()), "");
}
