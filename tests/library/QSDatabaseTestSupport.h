#pragma once

#include "library/database/QSDatabase.h"
#include "library/database/QSSqliteConnection.h"

#include "core/QSFileUtilities.h"
#include "core/QSLogger.h"
#include "support/QSTestEnvironment.h"

#include <gtest/gtest.h>

#include <set>
#include <vector>

namespace qstest
{
/** A catalog file of its own per test, and a second connection to look inside it. */
class DatabaseTest : public ::testing::Test
{
protected:
    juce::File folder = makeScratchFolder ("catalog");
    juce::File databaseFile = folder.getChildFile ("SampleLibrary.db");

    /** The rows of a query on the file, each as the texts of its columns. */
    std::vector<std::vector<juce::String>> rows (const char* sql) const
    {
        auto connection = QSSqliteConnection::openFile (databaseFile);
        connection->setBusyTimeout (5000);
        auto statement = connection->prepare (sql);
        std::vector<std::vector<juce::String>> result;

        while (statement.step())
        {
            std::vector<juce::String> row;

            for (int i = 0; i < statement.getColumnCount(); ++i)
                row.push_back (statement.getText (i));

            result.push_back (row);
        }

        return result;
    }

    juce::String scalar (const char* sql) const
    {
        const auto result = rows (sql);
        return result.empty() || result.front().empty() ? juce::String() : result.front().front();
    }

    void runSql (const char* sql) const
    {
        auto connection = QSSqliteConnection::openFile (databaseFile);
        connection->setBusyTimeout (5000);
        connection->execute (sql);
    }

    static juce::String logText()
    {
        auto* logger = QSLogger::getInstance();
        return logger != nullptr ? logger->getLogText() : juce::String();
    }
};

/** Records what a catalog tells its listeners, and on which thread. */
struct RecordingListener : public QSDatabase::Listener
{
    void rowAdded (int rowId) override
    {
        added.push_back (rowId);
        allOnMessageThread = allOnMessageThread && juce::MessageManager::existsAndIsCurrentThread();
    }

    void sampleLibraryDeleted (int id) override { deletedLibraries.push_back (id); }
    void presetDeleted (int id) override { deletedPresets.push_back (id); }

    void favoritesChanged() override
    {
        ++favoriteChanges;
        allOnMessageThread = allOnMessageThread && juce::MessageManager::existsAndIsCurrentThread();
    }

    std::vector<int> added, deletedLibraries, deletedPresets;
    int favoriteChanges = 0;
    bool allOnMessageThread = true;
};

/** Writes a file with the given text, creating its folders. */
inline juce::File writeFile (const juce::File& file, const juce::String& text = "<QuorelSampler/>")
{
    file.getParentDirectory().createDirectory();
    file.replaceWithText (text);
    return file;
}
} // namespace qstest
