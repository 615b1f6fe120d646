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
    titleLabel.setText (isWelcomeStep ? welcomeTitle : locationTitle, juce::dontSendNotification);

    const bool missing =
        processor.fileManager.getLoadingState().libraryFolderStatus.load() == QSFileManager::libraryFolderMissing;
    messageLabel.setJustificationType (juce::Justification::centred);
    messageLabel.setColour (juce::Label::textColourId, textColour);
    messageLabel.setText (missing ? missingFolderMessage : chooseFolderMessage, juce::dontSendNotification);

    chooseButton.addListener (this);

    addAndMakeVisible (titleLabel);
    addAndMakeVisible (messageLabel);
    addAndMakeVisible (chooseButton);
}

QSSpecifySampleLibraryLocationModal::~QSSpecifySampleLibraryLocationModal()
{
    chooseButton.removeListener (this);
    qsLogDebug ("QSSpecifySampleLibraryLocationModal got destroyed");
}

void QSSpecifySampleLibraryLocationModal::buttonClicked (juce::Button*)
{
    auto* editor = findParentComponentOfClass<QSAudioProcessorEditor>();

    if (editor == nullptr)
        return;

    QSFileChoosers::Request request;
    request.title = chooserTitle;
    request.initialFileOrFolder = getDefaultSampleLibraryFolder();
    request.patterns = "*";
    request.flags = juce::FileBrowserComponent::openMode | juce::FileBrowserComponent::canSelectDirectories;

    const juce::Component::SafePointer<QSSpecifySampleLibraryLocationModal> self (this);

    // Answered later, on the message thread: the dialog may have been closed and gone meanwhile.
    editor->getFileChoosers().choose (request,
                                      [self] (const juce::Array<juce::File>& results)
                                      {
                                          if (self == nullptr || results.isEmpty())
                                              return;

                                          const auto folder = results.getFirst();

                                          if (folder.getFullPathName().isEmpty())
                                              return;

                                          self->processor.fileManager.setSampleLibraryDirectory (
                                              folder.getFullPathName(), juce::URL (folder).toString (false));
                                          self->closeSelf();
                                      });
}

void QSSpecifySampleLibraryLocationModal::paint (juce::Graphics& g)
{
    paintBackground (g, juce::Colours::white);
}

void QSSpecifySampleLibraryLocationModal::resized()
{
    const auto w = getWidth();
    const auto h = getHeight();
    titleLabel.setBounds (10, 10, w - 20, 25);
    messageLabel.setBounds (10, 25, w - 20, h - 100);
    chooseButton.setBounds ((w - 200) / 2, h - 85, 200, 30);
}
