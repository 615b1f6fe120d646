#pragma once

#include "dialogs/QSModal.h"
#include "library/QSFileManager.h"
#include "ui/QSLabel.h"

class QSAudioProcessor;

/*
    The loading progress: a title, a progress bar and a read-only log of the library manager's
    loading messages. The main screen keeps one for its whole life and shows it whenever a load
    begins.

    While a load runs the dialog cannot be dismissed; every 500 ms it takes the queued messages
    (in batches, never one repaint per message) and asks whether the load is over. At the end it
    shows the result: "LOADING COMPLETE" closes the dialog at once, "ERRORS WERE ENCOUNTERED"
    leaves it open, dismissable, with the failed lines in sight.

    The log of a load belongs to that load: a new load starts it again (and its title reads
    "LOADING" again), while showing the dialog again for a load that has ended (the library
    manager does so when samples are missing) keeps what that load reported.

    The loading thread writes the progress as an atomic; juce::ProgressBar reads a plain double
    from its own repaint timer, so the dialog copies the value into its own double on the message
    thread. The bar is visible only while the dialog is: it repaints on a timer of its own while
    visible. Message thread only.
*/
class QSSampleLoadingModal : public QSModal, private juce::Timer, private QSFileManager::Listener
{
    // First: the progress bar below reads it when it is made.
    double shownProgress = 0.0;

public:
    static constexpr int drainIntervalMs = 500;
    static constexpr int progressIntervalMs = 40;
    static constexpr const char* loadingTitle = "LOADING";
    static constexpr const char* completeTitle = "LOADING COMPLETE";
    static constexpr const char* errorsTitle = "ERRORS WERE ENCOUNTERED";
    static constexpr const char* introText = "Depending on the size of the sample library, loading may take a while.\n";

    QSSampleLoadingModal (QSAudioProcessor& processor, QSSampleLoadingState& loadingState);
    ~QSSampleLoadingModal() override;

    /** A load begins: a new log, no errors, "LOADING", not dismissable, the timer running. The
        name is not used. Running it twice for one load is harmless. */
    void sampleLibraryLoadingBegins (const juce::String& name) override;

    /** The dialog is shown again for the load that runs or has just ended: its log and errors stay.
        A load still running is followed as at its start; one that has ended shows its result. */
    void showAgain();

    /** Ends the load once: takes the last messages, shows the result, becomes dismissable and
        closes itself when no line was an error. A second end is ignored. */
    void sampleLibraryLoadingFailed() override;

    /** Takes every queued loading message into the log (the log view follows at the result). */
    void drainLogMessages();

    /** The result lines, the title, and the log view scrolled to its end. */
    void showResult();

    /** The EXS import note; the SFZ note is the same with "an SFZ" in place of "an EXS". */
    static juce::String importNote (bool exs);

    bool isLoadingShown() const noexcept { return isLoading; }
    bool wereErrorsEncountered() const noexcept { return errorsEncountered; }
    double getShownProgress() const noexcept { return shownProgress; }
    const juce::String& getLogText() const noexcept { return logText; }

    void paint (juce::Graphics& g) override;
    void resized() override;
    void visibilityChanged() override;

    QSLabel titleLabel { "screenTitle", loadingTitle };
    juce::ProgressBar progressBar { shownProgress };
    juce::TextEditor logView { "log" };

private:
    /** Copies the loading thread's progress for the progress bar while a load runs. */
    struct ProgressFollower : public juce::Timer
    {
        explicit ProgressFollower (QSSampleLoadingModal& modal) : owner (modal) { }
        void timerCallback() override { owner.copyProgress(); }
        QSSampleLoadingModal& owner;
    };

    void timerCallback() override;
    void follow();
    void copyProgress();
    void appendLine (juce::String& text, const juce::String& line) const;

    QSAudioProcessor& processor;
    QSSampleLoadingState& loadingState;
    ProgressFollower progressFollower { *this };

    /** What the load reported, from the introduction on; the result lines follow it in logText. */
    juce::String loadLog;
    juce::String logText;
    bool isLoading = false;
    bool errorsEncountered = false;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (QSSampleLoadingModal)
};
