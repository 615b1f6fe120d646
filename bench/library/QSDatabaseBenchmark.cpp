/*
 * Times a library catalog over a generated tree of 10000 presets: building its index in a fresh
 * database, rebuilding an index that already exists, two text searches and the step to the next
 * preset. The benchmarks share one folder tree, made on first use and deleted at exit. The
 * first-build benchmark takes a new database per iteration, while the others share one that is
 * indexed before their timing starts.
 */
#include "library/database/QSDatabase.h"

#include <benchmark/benchmark.h>
#include <juce_events/juce_events.h>

#include <memory>

namespace
{
constexpr int numFolders = 500;
constexpr int presetsPerFolder = 20;

/** The generated library folder and the catalog files, made once per process. */
struct Fixture
{
    Fixture()
    {
        root = juce::File::getSpecialLocation (juce::File::tempDirectory).getNonexistentChildFile ("qs-catalog-bench", {}, false);
        libraryFolder = root.getChildFile ("Sample Libraries");

        // Folder f goes into group f % 25, so each of the 25 groups gets 20 folders. Preset
        // numbers run on across the folders, from 0 to 9999 without a repeat: 4711 is preset 11 of
        // folder 235, in group 10.
        for (int f = 0; f < numFolders; ++f)
        {
            const auto folder =
                libraryFolder.getChildFile ("Group " + juce::String (f % 25)).getChildFile ("Folder " + juce::String (f));
            folder.createDirectory();

            if (f % 2 == 0)
                folder.getChildFile ("QSLibraryInfo.xml")
                    .replaceWithText ("<QuorelSamplerLibraryInfo name=\"Library " + juce::String (f) + "\"/>");

            for (int p = 0; p < presetsPerFolder; ++p)
                folder.getChildFile ("Preset " + juce::String (f * presetsPerFolder + p) + ".qspreset")
                    .replaceWithText ("<QuorelSampler/>");
        }
    }

    ~Fixture() { root.deleteRecursively(); }

    // Picks a name that no existing file has, in root and so outside the tree that gets indexed.
    juce::File newDatabaseFile() { return root.getNonexistentChildFile ("SampleLibrary", ".db", false); }

    juce::File root, libraryFolder;
};

Fixture& getFixture()
{
    static Fixture fixture;
    return fixture;
}

void FirstRebuild (benchmark::State& state)
{
    auto& fixture = getFixture();

    for (auto _ : state)
    {
        // Opening and closing the database stay out of the measured time.
        state.PauseTiming();
        auto database = std::make_unique<QSDatabase> (fixture.newDatabaseFile());
        state.ResumeTiming();

        database->rebuildSearchIndex (fixture.libraryFolder);

        state.PauseTiming();
        database.reset();
        state.ResumeTiming();
    }
}

/** A catalog that has indexed the folder once. */
QSDatabase& getIndexedDatabase()
{
    // The initialiser calls getFixture, so the fixture is complete before the database is. Statics
    // are destroyed in reverse order, so the database goes before the folder that holds its file.
    static auto database = []
    {
        auto db = std::make_unique<QSDatabase> (getFixture().newDatabaseFile());
        db->rebuildSearchIndex (getFixture().libraryFolder);
        return db;
    }();

    return *database;
}

void RepeatedRebuild (benchmark::State& state)
{
    auto& database = getIndexedDatabase();

    for (auto _ : state)
        database.rebuildSearchIndex (getFixture().libraryFolder);
}

void SearchCommonText (benchmark::State& state)
{
    auto& database = getIndexedDatabase();
    const auto scope = getFixture().libraryFolder.getFullPathName();

    for (auto _ : state)
    {
        const auto found = database.search ("Preset", QSDatabaseSearchIndexFile::kindPreset, scope);

        if (found.size() != numFolders * presetsPerFolder)
            state.SkipWithError ("the search found the wrong number of presets");
    }
}

void SearchRareText (benchmark::State& state)
{
    auto& database = getIndexedDatabase();
    const auto scope = getFixture().libraryFolder.getFullPathName();

    for (auto _ : state)
    {
        const auto found = database.search ("Preset 4711", QSDatabaseSearchIndexFile::kindPreset, scope);

        // Preset numbers have at most four digits, so 4711 cannot also be the start of a longer
        // one.
        if (found.size() != 1)
            state.SkipWithError ("the search found the wrong number of presets");
    }
}

void NextPresetPath (benchmark::State& state)
{
    auto& database = getIndexedDatabase();
    const auto start = getFixture().libraryFolder.getChildFile ("Group 7");

    for (auto _ : state)
        benchmark::DoNotOptimize (database.getNextPresetPath (start));
}

BENCHMARK (FirstRebuild)->Unit (benchmark::kMillisecond)->Iterations (2);
BENCHMARK (RepeatedRebuild)->Unit (benchmark::kMillisecond)->Iterations (2);
BENCHMARK (SearchCommonText)->Unit (benchmark::kMillisecond);
BENCHMARK (SearchRareText)->Unit (benchmark::kMillisecond);
BENCHMARK (NextPresetPath)->Unit (benchmark::kMicrosecond);
} // namespace

int main (int argc, char** argv)
{
    // The catalog announces rows on the message thread; this thread is it.
    juce::ScopedJuceInitialiser_GUI juceInitialiser;
    benchmark::Initialize (&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
