#pragma once

#include "app/QSSingleInstance.h"
#include "app/QSStandaloneWindow.h"
#include "core/QSSettingsStore.h"

/*
    The desktop program's application object, in place of JUCE's stock standalone application.

    It differs from JUCE's in that only one instance runs per user (a second launch hands its
    arguments, resolved in its own working folder, to the first, which opens the first it
    accepts), files named on the command line are opened once the window shows, the processor
    state JUCE's holder keeps under "filterState" is emptied at every start (what loads at start
    is the library manager's choice), and its settings live in "QuorelSamplerStandalone.xml" in
    the application-data folder.

    On Linux two of JUCE's mechanisms do not work and are replaced: the single-instance lock and
    message (QSSingleInstance), and systemRequestedQuit, which JUCE never calls there
    (QSQuitRequest turns SIGTERM and SIGINT into it).
*/
class QSApplication : public juce::JUCEApplication
{
public:
    static constexpr const char* settingsFileName = "QuorelSamplerStandalone.xml";
    static constexpr const char* filterStateKey = "filterState";

    QSApplication();
    ~QSApplication() override;

    const juce::String getApplicationName() override;
    const juce::String getApplicationVersion() override;
    bool moreThanOneInstanceAllowed() override;
    void initialise (const juce::String& commandLine) override;
    void shutdown() override;
    /** Opens the first accepted of the absolute paths a second launch handed over
        (QSCommandLine::makeHandOverText). */
    void anotherInstanceStarted (const juce::String& handOverText) override;
    void systemRequestedQuit() override;

    juce::StandaloneFilterWindow* createWindow();

    /** Opens the file the text names through the library manager; false when not accepted. */
    bool openFile (const juce::String& text);

private:
    void openInLibraryManager (const juce::URL& url);

    QSSettingsStore settings { settingsFileName };
    std::unique_ptr<QSSingleInstance> singleInstance;
    std::unique_ptr<juce::StandaloneFilterWindow> mainWindow;
};
