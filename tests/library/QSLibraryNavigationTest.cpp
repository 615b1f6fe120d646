#include "library/QSLibraryTestSupport.h"

/*
    Stepping through a library's presets with the previous and next arrows: along the library's
    list, then along the catalog's search index, which leads on into the neighbouring library.
*/
namespace
{
using qstest::LibraryTest;

class LibraryNavigationTest : public LibraryTest
{
protected:
    LibraryNavigationTest()
    {
        const auto root = qstest::makeScratchFolder ("navigation");
        trio = root.getChildFile ("Trio");
        qstest::writeLibraryFolder (trio, { { "A", 220.0 }, { "B", 330.0 }, { "C", 440.0 } });
        // A library inside the library: its presets are its own, not the trio's.
        qstest::writeLibraryFolder (trio.getChildFile ("Extras.qsbundle"), { { "X", 550.0 } });
        qstest::writeLibraryFolder (root.getChildFile ("Zeta"), { { "Z", 660.0 } });

        // Opened once each, as the browser would, so that both are in the search index.
        manager().openFile (juce::URL (root.getChildFile ("Zeta")), false, false, QSLoadOrigin::user);
        waitForLoad();
        manager().openFile (juce::URL (trio), false, false, QSLoadOrigin::user);
        list = manager().getLibraryPresetList();
    }

    void loadIndex (int index)
    {
        manager().loadLibraryPreset (index);
        ASSERT_TRUE (waitForLoad());
        ASSERT_EQ (manager().getCurrentPresetUrl(), list[index]);
    }

    /** The preset paths of the search index in its order. */
    juce::StringArray indexedPaths()
    {
        juce::StringArray paths;

        for (const auto& entry : processor->database.search ({}, QSDatabaseSearchIndexFile::kindPreset, {}))
            paths.add (entry.path);

        paths.sort (false);
        return paths;
    }

    juce::File trio;
    juce::Array<juce::URL> list;
};

TEST_F (LibraryNavigationTest, ListHoldsTheLibrarysOwnPresetsOnly)
{
    ASSERT_EQ (list.size(), 3);
    ASSERT_EQ (dialogs.presetChoices.size(), 1);
    EXPECT_EQ (dialogs.presetChoices[0], list);

    juce::StringArray names;
    for (const auto& url : list)
        names.add (url.getLocalFile().getFileNameWithoutExtension());
    names.sort (false);
    EXPECT_EQ (names, juce::StringArray ({ "A", "B", "C" }));

    for (const auto& path : indexedPaths())
        EXPECT_FALSE (path.contains ("Extras.qsbundle")) << path;
}

TEST_F (LibraryNavigationTest, ArrowsFollowTheListAndThenTheSearchIndex)
{
    loadIndex (1);
    EXPECT_EQ (manager().getNextPresetUrl(), list[2]);
    EXPECT_EQ (manager().getPreviousPresetUrl(), list[0]);

    // Past the list's ends the search index takes over: the preset that follows (or precedes)
    // in its order, which at the trio's last preset is the neighbouring library's.
    const auto paths = indexedPaths();
    ASSERT_TRUE (paths.contains (trio.getSiblingFile ("Zeta").getChildFile ("Z.qspreset").getFullPathName()));

    loadIndex (2);
    const auto lastIndex = paths.indexOf (list[2].getLocalFile().getFullPathName());
    ASSERT_GE (lastIndex, 0);
    EXPECT_EQ (manager().getNextPresetUrl(), juce::URL (juce::File (paths[lastIndex + 1])));

    loadIndex (0);
    const auto firstIndex = paths.indexOf (list[0].getLocalFile().getFullPathName());
    ASSERT_GE (firstIndex, 0);

    // Before the first indexed preset there is none, and the way back leads to the library's first preset.
    const auto expectedPrevious = firstIndex > 0 ? paths[firstIndex - 1] : trio.getChildFile ("A.qspreset").getFullPathName();
    EXPECT_EQ (manager().getPreviousPresetUrl(), juce::URL (juce::File (expectedPrevious)));

    // The arrow plays what it names.
    const auto next = manager().getNextPresetUrl();
    manager().loadNextPreset();
    ASSERT_TRUE (waitForLoad());
    EXPECT_EQ (manager().getCurrentPresetUrl(), next);
    EXPECT_EQ (manager().getCurrentPresetId(), processor->database.findPresetByUrl (next).presetId);
    const auto recent = manager().getRecentFiles().getEntries();
    ASSERT_FALSE (recent.isEmpty());
    EXPECT_EQ (recent.getFirst().url.toString (false), next.toString (false))
        << "the recent files name the preset the arrow opened";
}

TEST_F (LibraryNavigationTest, OutOfRangeIndexLoadsNothing)
{
    loadIndex (1);

    for (const int index : { -1, list.size() })
    {
        manager().loadLibraryPreset (index);
        EXPECT_EQ (manager().getCurrentPresetUrl(), list[1]);
        EXPECT_TRUE (qstest::currentLogText().contains ("a library preset with index " + juce::String (index)
                                                        + " this is out of range. This should never happen."));
    }
}

TEST_F (LibraryNavigationTest, ReloadNeedsSomethingOpen)
{
    dropProcessor();
    makeProcessor();
    EXPECT_FALSE (manager().reloadCurrentPreset());
    EXPECT_TRUE (manager().getCurrentPresetUrl().isEmpty());
}
} // namespace
