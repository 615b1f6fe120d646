/*
 * Starts, runs and ends the desktop program. Outside Windows, start-up first settles whether this
 * process is the one to run; it then checks for a display, opens the settings, shows the window
 * and only then opens a file, because opening needs the processor that the window's holder owns.
 * Paths from this launch and from later ones meet in openInLibraryManager, which passes them to
 * the processor's file manager. Shutdown ends the signal watch, the instance channel and the
 * window in that order, then saves the settings.
 */
#include "app/QSApplication.h"

#include "app/QSCommandLine.h"
#include "app/QSQuitRequest.h"
#include "core/QSConstants.h"
#include "core/QSFileUtilities.h"
#include "core/QSLogger.h"
#include "library/QSOpenResult.h"
#include "processor/QSAudioProcessor.h"

#include <iostream>

QSApplication::QSApplication() = default;

QSApplication::~QSApplication()
{
    mainWindow.reset();
}

const juce::String QSApplication::getApplicationName()
{
    return QSConstants::productFolderName;
}

const juce::String QSApplication::getApplicationVersion()
{
    return QSConstants::programVersion;
}

bool QSApplication::moreThanOneInstanceAllowed()
{
#if JUCE_WINDOWS
    // With false, JUCE itself looks for a running instance before it calls initialise.
    return false;
#else
    // JUCE's lock and message do not serve here; QSSingleInstance keeps one instance instead.
    return true;
#endif
}

void QSApplication::initialise (const juce::String&)
{
#if !JUCE_WINDOWS
    singleInstance = std::make_unique<QSSingleInstance> (getApplicationDataFolder());
    const auto role = singleInstance->start ([this] (const juce::String& text) { anotherInstanceStarted (text); });

    // Role::first and Role::alone both carry on with a normal start.
    if (role == QSSingleInstance::Role::second)
    {
        const bool handedOver = singleInstance->sendToFirstInstance (
            QSCommandLine::makeHandOverText (getCommandLineParameterArray(), juce::File::getCurrentWorkingDirectory()));

        if (!handedOver)
            std::cerr << "QuorelSampler is already running but did not answer; nothing was opened." << std::endl;

        // Exit code 0 means the text was delivered, not that a file was opened from it.
        setApplicationReturnValue (handedOver ? 0 : 1);
        quit();
        // quit only asks the message loop to stop, so without this return the rest of the start
        // would still run.
        return;
    }
#endif

    if (juce::Desktop::getInstance().getDisplays().getPrimaryDisplay() == nullptr)
    {
        std::cerr << "QuorelSampler needs a graphical display, and none could be opened (is DISPLAY set?)." << std::endl;
        setApplicationReturnValue (1);
        quit();
        return;
    }

    settings.openFiles();

    // Must come before createWindow: JUCE's holder reads this key while it is being built and
    // would restore the state found there.
    if (auto* user = settings.getUserSettings())
        user->setValue (filterStateKey, juce::String());

    mainWindow.reset (createWindow());
    mainWindow->setVisible (true);

    if (mainWindow->getPluginHolder()->deviceManager.getCurrentAudioDevice() == nullptr)
        QSLogger::getInstance()->log (400, "No audio output device was opened; the program runs without sound.");

#if !JUCE_WINDOWS
    QSQuitRequest::watchSignals();
#endif

    QSCommandLine::openFirstAccepted (getCommandLineParameterArray(), juce::File::getCurrentWorkingDirectory(),
                                      [this] (const juce::URL& url) { openInLibraryManager (url); });
}

// True means the name was accepted and passed on, not that the load succeeded.
bool QSApplication::openFile (const juce::String& text)
{
    return QSCommandLine::openFile (text, juce::File::getCurrentWorkingDirectory(),
                                    [this] (const juce::URL& url) { openInLibraryManager (url); });
}

void QSApplication::openInLibraryManager (const juce::URL& url)
{
    // A path that arrives while there is no window, as after a failed display check, is dropped.
    if (mainWindow == nullptr)
        return;

    // Opened where it lies (no install), the current preset unloaded first; the load's success
    // is the library manager's to report.
    if (auto* processor = dynamic_cast<QSAudioProcessor*> (mainWindow->getPluginHolder()->processor.get()))
        processor->fileManager.openFile (url, false, false, QSLoadOrigin::commandLine);
}

void QSApplication::shutdown()
{
    QSQuitRequest::stopWatchingSignals();
    singleInstance.reset();
    mainWindow.reset();
    // JUCE's window stores its position in the settings as it is destroyed, so the save follows
    // the window's end.
    settings.saveIfNeeded();
}

void QSApplication::anotherInstanceStarted (const juce::String& handOverText)
{
    QSCommandLine::openHandedOver (handOverText, [this] (const juce::URL& url) { openInLibraryManager (url); });
}

void QSApplication::systemRequestedQuit()
{
    QSQuitRequest::runQuitStep (
        [this]
        {
            if (mainWindow != nullptr)
                mainWindow->getPluginHolder()->savePluginState();
        },
        [] { quit(); },
        []
        {
            // Looks the application up again instead of capturing this, because the step runs
            // later from a timer, when the object may be gone.
            if (auto* application = juce::JUCEApplicationBase::getInstance())
                application->systemRequestedQuit();
        });
}

// The caller owns the returned window; initialise puts it into mainWindow.
juce::StandaloneFilterWindow* QSApplication::createWindow()
{
    // JUCE's window, drawn in the program's look; it builds the holder itself from the arguments
    // (JUCE 7 has no window constructor that takes a holder).
    return new QSStandaloneWindow (getApplicationName(), settings.getUserSettings());
}

juce::JUCEApplicationBase* juce_CreateApplication()
{
    // Set before any processor is built, so that one created later finds itself running as
    // standalone.
    juce::PluginHostType::jucePlugInClientCurrentWrapperType = juce::AudioProcessor::wrapperType_Standalone;
    return new QSApplication();
}
