/*
 * Shows no dialogs: each request is added to a list or counted, for a test to check afterwards. A
 * yes/no question stays open until the test calls answer(), while the version check returns at
 * once with whatever programIsOlder holds.
 */
#pragma once

#include "library/QSLibraryDialogs.h"

#include <functional>

namespace qstest
{
/** Records what the library manager asks the editor's dialogs to show. */
class RecordingDialogs : public QSLibraryDialogs
{
public:
    void askYesNo (const juce::String& question, std::function<void (bool)> answer) override
    {
        questions.add (question);
        // A second question asked before answer() replaces this callback, so the first is never
        // called, though both texts stay in questions.
        pendingAnswer = std::move (answer);
    }

    bool showMinimumVersionIfNeeded (const juce::String& version) override
    {
        // Recorded on every call, even when the result is false; the version itself is not
        // compared.
        minimumVersions.add (version);
        return programIsOlder;
    }

    void showSampleLoading() override { ++sampleLoadingShown; }
    void showFindMissingLibrary (const juce::URL& url) override { missingLibraries.add (url); }

    void showChooseLibraryPreset (const juce::Array<juce::URL>& presets, const juce::URL& libraryUrl) override
    {
        presetChoices.add (presets);
        presetChoiceLibraries.add (libraryUrl);
    }

    void showChooseProductLibrary (const juce::Array<QSDatabaseSampleLibrary>& libraries) override
    {
        libraryChoices.add (libraries);
    }

    /** Answers the last question asked, as a click on its button would. */
    void answer (bool yes)
    {
        // Taken out before the call, so that a callback which asks a further question can store
        // its answer here without losing it.
        auto callback = std::move (pendingAnswer);
        // A moved-from std::function has an unspecified value; clearing it makes a repeated
        // answer() do nothing.
        pendingAnswer = nullptr;

        if (callback != nullptr)
            callback (yes);
    }

    juce::StringArray questions;
    std::function<void (bool)> pendingAnswer;
    juce::StringArray minimumVersions;
    bool programIsOlder = false;
    int sampleLoadingShown = 0;
    juce::Array<juce::URL> missingLibraries;
    juce::Array<juce::Array<juce::URL>> presetChoices;
    juce::Array<juce::URL> presetChoiceLibraries;
    juce::Array<juce::Array<QSDatabaseSampleLibrary>> libraryChoices;
};
} // namespace qstest
