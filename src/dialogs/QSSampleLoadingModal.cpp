#include "dialogs/QSSampleLoadingModal.h"

#include "processor/QSAudioProcessor.h"

QSSampleLoadingModal::QSSampleLoadingModal (QSAudioProcessor& owner, QSSampleLoadingState& state) :
    processor (owner), loadingState (state)
{
    titleLabel.setFontStyle (QSLabel::styleBold);
    titleLabel.setFontHeight (20.0f);
    titleLabel.setJustificationType (juce::Justification::centred);
    titleLabel.setColour (juce::Label::textColourId, juce::Colour::fromFloatRGBA (0.1f, 0.1f, 0.1f, 0.9f));

    logView.setMultiLine (true, true);
    logView.setReadOnly (true);
    logView.setScrollbarsShown (true);

    addAndMakeVisible (titleLabel);
    addChildComponent (progressBar);
    addAndMakeVisible (logView);

    processor.fileManager.addListener (this);
}

QSSampleLoadingModal::~QSSampleLoadingModal()
{
    processor.fileManager.removeListener (this);
    stopTimer();
    progressFollower.stopTimer();
}

void QSSampleLoadingModal::visibilityChanged()
{
    // juce::ProgressBar runs its repaint timer whenever it is visible itself, so a bar left
    // visible in the closed dialog (which the main screen keeps for its whole life) woke the
    // program 33 times a second for nothing.
    progressBar.setVisible (isVisible());
}

juce::String QSSampleLoadingModal::importNote (bool exs)
{
    return juce::String ("NOTE: You are importing ") + (exs ? "an EXS" : "an SFZ")
           + " into Quorel Sampler format. The errors above are most likely just Quorel Sampler complaining that it can't "
             "find samples, but the conversion will still have taken place. To troubleshoot this, save the preset out to a "
             "file using the Developer Tools > Save Preset As... menu option, and look at the qspreset in a text editor. "
             "Check to make sure that the paths look right in the <sample> tags.";
}

void QSSampleLoadingModal::appendLine (juce::String& text, const juce::String& line) const
{
    text = text.isEmpty() ? line : text + "\n" + line;
}

void QSSampleLoadingModal::follow()
{
    dismissOnBackgroundClick = false;
    copyProgress();
    startTimer (drainIntervalMs);
    progressFollower.startTimer (progressIntervalMs);
    isLoading = true;
}

void QSSampleLoadingModal::sampleLibraryLoadingBegins (const juce::String&)
{
    errorsEncountered = false;
    loadLog = introText;
    logText = loadLog;
    logView.setText (logText, false);

    // A new load never shows the result of the one before it.
    titleLabel.setText (loadingTitle, juce::sendNotificationAsync);
    follow();
}

void QSSampleLoadingModal::showAgain()
{
    if (loadLog.isEmpty())
    {
        sampleLibraryLoadingBegins ({});
        return;
    }

    // Starting the log again here would drop the lines this load has already reported (a load
    // longer than one tick has given them to the log), and its failed samples would end in
    // "LOADING COMPLETE".
    if (loadingState.isLoading())
    {
        follow();
        return;
    }

    isLoading = true;
    sampleLibraryLoadingFailed();
}

void QSSampleLoadingModal::timerCallback()
{
    drainLogMessages();

    if (!loadingState.isLoading())
        sampleLibraryLoadingFailed();
}

void QSSampleLoadingModal::copyProgress()
{
    shownProgress = juce::jlimit (0.0, 1.0, loadingState.progress.load());
}

void QSSampleLoadingModal::sampleLibraryLoadingFailed()
{
    if (!isLoading)
        return;

    isLoading = false;
    stopTimer();
    progressFollower.stopTimer();
    copyProgress();

    showResult();
    dismissOnBackgroundClick = true;

    if (!errorsEncountered)
        closeSelf();
}

void QSSampleLoadingModal::drainLogMessages()
{
    for (const auto& message : loadingState.drainMessages())
    {
        if (message.text.isEmpty())
            continue;

        appendLine (loadLog, message.text);

        if (message.level == QSSampleLoadingState::levelError)
            errorsEncountered = true;
    }

    // A result shown keeps its lines; what comes after it waits for the next result.
    if (isLoading)
        logText = loadLog;
}

void QSSampleLoadingModal::showResult()
{
    drainLogMessages();

    // Built from the load's own lines each time, so a result shown twice is written once.
    logText = loadLog;
    appendLine (logText, " ");

    if (errorsEncountered)
    {
        if (processor.fileManager.isExsImport())
            appendLine (logText, importNote (true));
        else if (processor.fileManager.isSfzImport())
            appendLine (logText, importNote (false));

        titleLabel.setText (errorsTitle, juce::sendNotificationAsync);
    }
    else
    {
        titleLabel.setText (completeTitle, juce::sendNotificationAsync);
    }

    appendLine (logText, " ");

    logView.setText (logText, false);
    logView.moveCaretToEnd();
    resized();
}

void QSSampleLoadingModal::paint (juce::Graphics& g)
{
    paintBackground (g, juce::Colours::white);
}

void QSSampleLoadingModal::resized()
{
    juce::FlexBox column;
    column.flexDirection = juce::FlexBox::Direction::column;
    column.items.add (juce::FlexItem (titleLabel).withHeight (20.0f).withMargin ({ 0.0f, 51.0f, 10.0f, 51.0f }));
    column.items.add (juce::FlexItem (progressBar).withHeight (30.0f).withMargin ({ 10.0f, 0.0f, 10.0f, 0.0f }));
    column.items.add (juce::FlexItem (logView).withFlex (1.0f));
    column.performLayout (getLocalBounds().reduced (10));
}
