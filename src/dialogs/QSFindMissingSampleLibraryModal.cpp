/*
 * Tells the user which library is missing and passes the place they pick to the processor's file
 * manager. The constructor builds the message from the URL, and buttonClicked leads either to
 * closeSelf or to locate, which takes the chooser's title and starting folder from the same URL.
 * The editor around the dialog supplies the chooser, which answers through a callback. Since the
 * dialog may be gone by then, the callback reaches it only through a SafePointer.
 */
#include "dialogs/QSFindMissingSampleLibraryModal.h"

#include "library/QSOpenResult.h"
#include "processor/QSAudioProcessor.h"
#include "ui/QSAudioProcessorEditor.h"

// The processor is held by reference and must outlive the dialog, while the URL is a copy of its
// own.
QSFindMissingSampleLibraryModal::QSFindMissingSampleLibraryModal (QSAudioProcessor& owner, const juce::URL& libraryUrl) :
    processor (owner), missingLibraryUrl (libraryUrl)
{
    messageLabel.setJustificationType (juce::Justification::centred);
    messageLabel.setText ("Unable to find this sample library:\n" + getDisplayedName (missingLibraryUrl)
                              + "\n\nDo you want to try to find it? If you do, we will do our best to preserve your "
                                "instrument settings.",
                          juce::dontSendNotification);

    locateButton.addListener (this);
    abortButton.addListener (this);

    addAndMakeVisible (messageLabel);
    addAndMakeVisible (locateButton);
    addAndMakeVisible (abortButton);
}

QSFindMissingSampleLibraryModal::~QSFindMissingSampleLibraryModal()
{
    locateButton.removeListener (this);
    abortButton.removeListener (this);
}

juce::String QSFindMissingSampleLibraryModal::getDisplayedName (const juce::URL& libraryUrl)
{
    // A folder's URL may end in "/": its name is the part before it.
    const auto text = libraryUrl.toString (false).trimCharactersAtEnd ("/");
    return juce::URL::removeEscapeChars (text.fromLastOccurrenceOf ("/", false, false));
}

juce::String QSFindMissingSampleLibraryModal::getChooserTitle (const juce::File& missingPath)
{
    // An empty path and a path that ends without a name both lead to the general title.
    // "/Sounds/Piano.qslibrary" gives "Piano".
    const auto name = missingPath == juce::File() ? juce::String() : missingPath.getFileNameWithoutExtension();
    return name.isEmpty() ? juce::String ("Locate the sample library") : "Locate the file \"" + name + "\"";
}

void QSFindMissingSampleLibraryModal::buttonClicked (juce::Button* clicked)
{
    // Closing may release the dialog, so nothing follows closeSelf in this branch.
    if (clicked == &abortButton)
        closeSelf();
    else if (clicked == &locateButton)
        locate();
}

void QSFindMissingSampleLibraryModal::locate()
{
    // Looked up at each click, because the dialog has an editor above it only while it is stacked
    // on that editor's overlay. Without one there is no chooser to open, and the click does
    // nothing.
    auto* editor = findParentComponentOfClass<QSAudioProcessorEditor>();

    if (editor == nullptr)
        return;

    // A URL that is not a local file becomes an empty File, which below means the general title
    // and no starting folder.
    const auto missingPath = missingLibraryUrl.isLocalFile() ? missingLibraryUrl.getLocalFile() : juce::File();

    // A bundle is a folder: the chooser takes files and folders, which only JUCE's own dialog does.
    QSFileChoosers::Request request;
    request.title = getChooserTitle (missingPath);
    // The item itself is what could not be found, so browsing starts in the folder that held it.
    request.initialFileOrFolder = missingPath == juce::File() ? juce::File() : missingPath.getParentDirectory();
    request.patterns = chooserPatterns;
    request.flags = juce::FileBrowserComponent::openMode | juce::FileBrowserComponent::canSelectFiles
                    | juce::FileBrowserComponent::canSelectDirectories;
    request.useNativeDialog = false;

    // Becomes null when the dialog is destroyed, which a captured "this" could not show.
    const juce::Component::SafePointer<QSFindMissingSampleLibraryModal> self (this);

    editor->getFileChoosers().choose (request,
                                      [self] (const juce::Array<juce::File>& results)
                                      {
                                          // The null test comes first, as the rest of the callback
                                          // uses the dialog. With no file chosen the dialog stays
                                          // open, so the user can try again or abort.
                                          if (self == nullptr || results.isEmpty() || results.getFirst() == juce::File())
                                              return;

                                          // Opened over the instrument as it is now: its settings stay.
                                          self->processor.fileManager.openFileWithInstallPrompt (juce::URL (results.getFirst()),
                                                                                                 false, true, QSLoadOrigin::user);

                                          // The load may have replaced the dialogs, this one with them.
                                          if (self != nullptr)
                                              self->closeSelf();
                                      });
}

void QSFindMissingSampleLibraryModal::paint (juce::Graphics& g)
{
    paintBackground (g, getLookAndFeel().findColour (juce::ResizableWindow::backgroundColourId));
}

void QSFindMissingSampleLibraryModal::resized()
{
    juce::FlexBox column;
    column.flexDirection = juce::FlexBox::Direction::column;
    column.items.add (juce::FlexItem (messageLabel).withHeight (150.0f));
    column.items.add (
        juce::FlexItem (locateButton).withHeight (30.0f).withMinWidth (100.0f).withMargin ({ 10.0f, 0.0f, 0.0f, 0.0f }));
    column.items.add (
        juce::FlexItem (abortButton).withHeight (30.0f).withMinWidth (100.0f).withMargin ({ 10.0f, 0.0f, 10.0f, 0.0f }));
    // Inset by 20 at the sides and 10 above and below: at 320 by 250 the column gets 280 by 230.
    column.performLayout (juce::Rectangle<int> (20, 10, getWidth() - 40, getHeight() - 20));
}
