/*
 * Asks where the sample library is to live, offering a default folder or a folder chooser. Both
 * routes end in folderChosen, which hands the folder to the file manager, closes the dialog and
 * then runs onFolderChosen. When the default folder cannot be created or the chooser is cancelled,
 * folderChosen is not reached and the dialog stays open for another try.
 */
#include "dialogs/QSSpecifySampleLibraryLocationModal.h"

#include "core/QSFileUtilities.h"
#include "core/QSLogger.h"
#include "processor/QSAudioProcessor.h"
#include "ui/QSAudioProcessorEditor.h"

QSSpecifySampleLibraryLocationModal::QSSpecifySampleLibraryLocationModal (QSAudioProcessor& owner, bool isWelcomeStep) :
    processor (owner)
{
    const auto textColour = juce::Colour (0xff555555);

    titleLabel.setFontStyle (QSLabel::styleBold);
    titleLabel.setFontHeight (25.0f);
    titleLabel.setJustificationType (juce::Justification::centred);
    titleLabel.setColour (juce::Label::textColourId, textColour);
    // The welcome step differs in its title alone; the rest of the dialog is the same.
    titleLabel.setText (isWelcomeStep ? welcomeTitle : locationTitle, juce::dontSendNotification);

    // Read once, while the dialog is made: the message does not follow a later change of the
    // status.
    const bool missing =
        processor.fileManager.getLoadingState().libraryFolderStatus.load() == QSFileManager::libraryFolderMissing;
    messageLabel.setJustificationType (juce::Justification::centred);
    messageLabel.setColour (juce::Label::textColourId, textColour);
    messageLabel.setText (missing ? missingFolderMessage : chooseFolderMessage, juce::dontSendNotification);

    defaultFolderLabel.setFontHeight (12.0f);
    defaultFolderLabel.setJustificationType (juce::Justification::centred);
    defaultFolderLabel.setColour (juce::Label::textColourId, textColour);
    defaultFolderLabel.setText (defaultFolderPrefix + getDefaultSampleLibraryFolder().getFullPathName(),
                                juce::dontSendNotification);

    useDefaultButton.addListener (this);
    chooseButton.addListener (this);

    addAndMakeVisible (titleLabel);
    addAndMakeVisible (messageLabel);
    addAndMakeVisible (defaultFolderLabel);
    addAndMakeVisible (useDefaultButton);
    addAndMakeVisible (chooseButton);
}

QSSpecifySampleLibraryLocationModal::~QSSpecifySampleLibraryLocationModal()
{
    useDefaultButton.removeListener (this);
    chooseButton.removeListener (this);
    qsLogDebug ("QSSpecifySampleLibraryLocationModal got destroyed");
}

void QSSpecifySampleLibraryLocationModal::buttonClicked (juce::Button* button)
{
    if (button == &useDefaultButton)
    {
        const auto folder = getDefaultSampleLibraryFolder();

        // createDirectory also succeeds when the folder already exists, so an existing default
        // folder is accepted as it is.
        if (!folder.createDirectory().wasOk())
        {
            qsLogError ("Unable to create directory " + folder.getFullPathName() + ".");
            showMessage ("The folder " + folder.getFullPathName() + " could not be created.");
            // Returns before folderChosen, so the file manager is not given a folder that does not
            // exist.
            return;
        }

        folderChosen (folder);
    }
    else if (button == &chooseButton)
    {
        chooseFolder();
    }
}

void QSSpecifySampleLibraryLocationModal::chooseFolder()
{
    // The choosers belong to the editor, so outside one a click on this button does nothing.
    auto* editor = findParentComponentOfClass<QSAudioProcessorEditor>();

    if (editor == nullptr)
        return;

    QSFileChoosers::Request request;
    request.title = chooserTitle;
    // Created below if it is absent, and it stays on the disk even when the user cancels or picks
    // another folder.
    request.initialFileOrFolder = getDefaultSampleLibraryFolder();
    request.patterns = "*";
    request.flags = juce::FileBrowserComponent::openMode | juce::FileBrowserComponent::canSelectDirectories;

    // A chooser whose starting folder is missing starts somewhere else entirely.
    request.initialFileOrFolder.createDirectory();

    const juce::Component::SafePointer<QSSpecifySampleLibraryLocationModal> self (this);

    // Answered later, on the message thread: the dialog may have been closed and gone meanwhile.
    editor->getFileChoosers().choose (request,
                                      [self] (const juce::Array<juce::File>& results)
                                      {
                                          // An empty result means that nothing was picked.
                                          if (self == nullptr || results.isEmpty())
                                              return;

                                          const auto folder = results.getFirst();

                                          if (folder.getFullPathName().isEmpty())
                                              return;

                                          self->folderChosen (folder);
                                      });
}

void QSSpecifySampleLibraryLocationModal::folderChosen (const juce::File& folder)
{
    // Comes before the close and the callback, so that whatever onFolderChosen starts finds the
    // new folder already handed over.
    processor.fileManager.setSampleLibraryDirectory (folder.getFullPathName(), juce::URL (folder).toString (false));

    // Taken before the close, which may be the dialog's end.
    const auto chosen = std::move (onFolderChosen);
    // A moved-from std::function is valid but its content is unspecified. Clearing it makes sure
    // that a second call of this method cannot run the same callback again.
    onFolderChosen = nullptr;
    closeSelf();

    // From the close onwards only the local copy is used, no member.
    if (chosen != nullptr)
        chosen();
}

void QSSpecifySampleLibraryLocationModal::paint (juce::Graphics& g)
{
    paintBackground (g, juce::Colours::white);
}

void QSSpecifySampleLibraryLocationModal::resized()
{
    const auto w = getWidth();
    const auto h = getHeight();
    // The buttons side by side along the bottom, the default folder's name above them, and the
    // message in what is left: the welcome's second step is as low as 150 pixels.
    const int buttonTop = h - 45;
    // Margins of 10 on both sides and 10 between the buttons: a width of 400 gives 185 each, from
    // 10 to 195 and from 205 to 390.
    const int buttonWidth = juce::jmax (0, (w - 30) / 2);
    titleLabel.setBounds (10, 10, w - 20, 25);
    // At a height of 150 the buttons start at 105 and the folder's name at 73, which leaves the
    // message 38 pixels, from 35 to 73. The limit of 0 covers dialogs that are lower still.
    messageLabel.setBounds (10, 35, w - 20, juce::jmax (0, buttonTop - 32 - 35));
    defaultFolderLabel.setBounds (10, buttonTop - 32, w - 20, 28);
    useDefaultButton.setBounds (10, buttonTop, buttonWidth, 30);
    chooseButton.setBounds (w - 10 - buttonWidth, buttonTop, buttonWidth, 30);
}
