/*
 * Edits the library folder and a few switches, and writes each change as it is made. The folder
 * can come from typed text, from the chooser or from the default button; typed text has to pass a
 * check first, while the other two go straight to the file manager. storedLibraryText remembers
 * what is stored, and refreshLibraryLocation compares the box with it to decide whether the Set
 * button shows. Since that button takes room in the row, resized depends on its visibility.
 */
#include "dialogs/preferences/QSGeneralPreferencesScreen.h"

#include "core/QSDesktopServices.h"
#include "core/QSFileUtilities.h"
#include "core/QSLogger.h"
#include "dialogs/QSModalManager.h"
#include "dialogs/preferences/QSPreferencesPanel.h"
#include "library/QSFileManager.h"
#include "processor/QSAudioProcessor.h"
#include "ui/QSFileChoosers.h"

QSGeneralPreferencesScreen::QSGeneralPreferencesScreen (QSAudioProcessor& processorToUse, QSPreferencesPanel& owningPanel) :
    processor (processorToUse), panel (owningPanel)
{
    titleLabel.setJustificationType (juce::Justification::centred);
    titleLabel.setFontHeight (20.0f);
    addAndMakeVisible (titleLabel);

    libraryLabel.setJustificationType (juce::Justification::centredRight);
    addAndMakeVisible (libraryLabel);

    // Read before the box is filled, since both the box and the later comparison start from this
    // text.
    storedLibraryText = readStoredLibraryText();
    setLibraryText (storedLibraryText);
    libraryTextBox.setJustification (juce::Justification::centredLeft);
    libraryTextBox.setMultiLine (false);
    libraryTextBox.addListener (this);
    addAndMakeVisible (libraryTextBox);

    for (auto* button : { &setButton, &browseButton, &useDefaultButton })
    {
        button->addListener (this);
        addAndMakeVisible (button);
    }

    keyboardLabel.setJustificationType (juce::Justification::centredRight);
    addAndMakeVisible (keyboardLabel);
    // The switches take their states without a notification, so opening the screen writes no
    // setting back.
    keyboardToggle.setToggleState (processor.getOnscreenKeyboardShouldRespondToComputerKeyboard(), juce::dontSendNotification);
    keyboardToggle.addListener (this);
    addAndMakeVisible (keyboardToggle);

    addAndMakeVisible (loggingLabel);
    loggingToggle.setToggleState (processor.getDetailedLoggingEnabled(), juce::dontSendNotification);
    loggingToggle.addListener (this);
    addAndMakeVisible (loggingToggle);
    openLogFolderButton.addListener (this);
    addAndMakeVisible (openLogFolderButton);

    midiLabel.setJustificationType (juce::Justification::centredRight);
    addAndMakeVisible (midiLabel);
    midiToggle.setToggleState (processor.getMidiOutputEnabled(), juce::dontSendNotification);
    midiToggle.addListener (this);
    addAndMakeVisible (midiToggle);

    // addAndMakeVisible has just shown the Set button; this hides it again as long as the box
    // holds the stored text.
    refreshLibraryLocation();
}

QSGeneralPreferencesScreen::~QSGeneralPreferencesScreen()
{
    libraryTextBox.removeListener (this);

    for (auto* button : std::initializer_list<juce::Button*> { &setButton, &browseButton, &useDefaultButton, &keyboardToggle,
                                                               &loggingToggle, &openLogFolderButton, &midiToggle })
        button->removeListener (this);
}

juce::String QSGeneralPreferencesScreen::readStoredLibraryText()
{
    // The stored text wins over the path the file manager reports. That path is used when there
    // are no settings or the key is absent, so the box has something to show either way.
    const auto current = juce::File (processor.fileManager.getLibraryFolderPath()).getFullPathName();
    auto* settings = processor.getUserSettings();
    return settings != nullptr ? settings->getValue (QSFileManager::libraryFolderSettingKey, current) : current;
}

void QSGeneralPreferencesScreen::setLibraryText (const juce::String& text)
{
    libraryTextBox.setText (text, true);

    // A path longer than the box shows its end, the folder's own name, which is what tells one
    // library folder from another; the text editor keeps the caret where it was and would show
    // the start instead.
    libraryTextBox.moveCaretToEnd();
}

bool QSGeneralPreferencesScreen::isUsableLibraryFolderText (const juce::String& typed)
{
    // Expanded before the test, since text that becomes an absolute path only through the
    // expansion would otherwise be turned down.
    const auto expanded = QSFileManager::expandUserProfile (typed);

    // A relative path would resolve against whatever the host's working folder is today.
    if (!juce::File::isAbsolutePath (expanded))
        return false;

    // A path to an ordinary file is refused as well as one that does not exist; nothing is created
    // here.
    return juce::File (expanded).isDirectory();
}

void QSGeneralPreferencesScreen::applyTypedLibraryLocation()
{
    const auto typed = libraryTextBox.getText();

    if (isUsableLibraryFolderText (typed))
    {
        // The text goes on as typed, not in the expanded form the check used.
        processor.fileManager.setSampleLibraryDirectory (typed, {});
    }
    else
    {
        if (auto* manager = panel.getModalManager())
            manager->showMessage (folderMissingMessage);

        // The rejected text is replaced whether or not a manager was there to show the message.
        // The text put back is the one kept at the last refresh.
        setLibraryText (storedLibraryText);
    }

    // Runs on both paths: after a successful store it reads the setting anew, and the Set button
    // goes once that matches the box.
    refreshLibraryLocation();
}

void QSGeneralPreferencesScreen::refreshLibraryLocation()
{
    storedLibraryText = readStoredLibraryText();
    // An exact comparison of text, not of folders: with "/Samples" stored, "/Samples/" in the box
    // still shows the Set button.
    const bool shouldShowSet = libraryTextBox.getText() != storedLibraryText;

    // The layout is redone only when the button appears or goes, not on each further keystroke.
    if (setButton.isVisible() != shouldShowSet)
    {
        setButton.setVisible (shouldShowSet);
        resized();
    }
}

void QSGeneralPreferencesScreen::textEditorTextChanged (juce::TextEditor& editor)
{
    // Typing only updates the Set button; the folder itself is not checked until the text is
    // applied.
    if (&editor == &libraryTextBox)
        refreshLibraryLocation();
}

void QSGeneralPreferencesScreen::textEditorReturnKeyPressed (juce::TextEditor& editor)
{
    // Return does what the Set button does, even while that button is hidden.
    if (&editor == &libraryTextBox)
        applyTypedLibraryLocation();
}

void QSGeneralPreferencesScreen::browseForLibraryFolder()
{
    QSFileChoosers::Request request;
    request.title = browseTitle;
    request.patterns = "*";
    // Open mode with directories alone: folders can be picked, files cannot.
    request.flags = juce::FileBrowserComponent::openMode | juce::FileBrowserComponent::canSelectDirectories;

    // The screen may be gone (tab left, dialog closed) by the time the chooser answers.
    juce::WeakReference<QSGeneralPreferencesScreen> self (this);
    QSFileChoosers::findFor (*this, ownChoosers)
        .choose (request,
                 [self] (const juce::Array<juce::File>& results)
                 {
                     // Besides a screen that is gone, this covers a chooser that was cancelled: no
                     // result, or an empty file, leaves the setting and the box as they were.
                     if (self == nullptr || results.isEmpty() || results.getFirst() == juce::File())
                         return;

                     const auto& folder = results.getFirst();
                     const auto urlText = juce::URL (folder).toString (false);

                     if (urlText.isEmpty())
                         return;

                     // Stored before the box changes, so that the comparison set off by the new
                     // text already reads the new setting and does not take the folder for an
                     // unsaved edit.
                     self->processor.fileManager.setSampleLibraryDirectory (folder.getFullPathName(), urlText);
                     self->setLibraryText (folder.getFullPathName());
                 });
}

void QSGeneralPreferencesScreen::buttonClicked (juce::Button* button)
{
    if (button == &setButton)
    {
        applyTypedLibraryLocation();
    }
    else if (button == &browseButton)
    {
        browseForLibraryFolder();
    }
    else if (button == &useDefaultButton)
    {
        // Takes the same path as a browsed folder: path and URL text are stored together, then the
        // box follows.
        const auto folder = getDefaultSampleLibraryFolder();
        processor.fileManager.setSampleLibraryDirectory (folder.getFullPathName(), juce::URL (folder).toString (false));
        setLibraryText (folder.getFullPathName());
    }
    else if (button == &keyboardToggle)
    {
        // A toggle button changes its state before it reports the click, so this is the new value;
        // the same holds for the two switches below.
        processor.setOnscreenKeyboardShouldRespondToComputerKeyboard (keyboardToggle.getToggleState());
    }
    else if (button == &loggingToggle)
    {
        processor.setDetailedLoggingEnabled (loggingToggle.getToggleState());
    }
    else if (button == &midiToggle)
    {
        processor.setMidiOutputEnabled (midiToggle.getToggleState());
    }
    else if (button == &openLogFolderButton)
    {
        // Revealing the log file opens the folder that holds it.
        if (auto* logger = QSLogger::getInstance())
            if (const auto logFile = logger->getLogFile(); logFile != juce::File())
            {
                // Must be a named local: it then lasts to the end of the block and is still in
                // place while reveal runs, whereas a temporary would be gone before the next
                // statement.
                const QSDesktopServices::ScopedRequestOwner requestedFor (&processor);
                QSDesktopServices::get().reveal (logFile);
            }
    }
}

void QSGeneralPreferencesScreen::resized()
{
    using Item = juce::FlexItem;
    const auto row = [] (std::initializer_list<Item> items)
    {
        juce::FlexBox box;
        box.flexDirection = juce::FlexBox::Direction::row;
        box.items.addArray (items);
        return box;
    };

    auto libraryRow = row ({ Item (libraryLabel).withWidth ((float) labelWidth).withMargin ({ 0, 5, 0, 0 }),
                             Item (libraryTextBox).withFlex (1.0f).withMargin ({ 0, 5, 0, 0 }) });
    // A hidden button would still take its place in a flex row, so it is left out altogether. When
    // shown, it takes 40 pixels and a margin of 10 from the text box, the row's only flexible
    // item. It has to be added here, as the order of adding is the order from left to right.
    if (setButton.isVisible())
        libraryRow.items.add (Item (setButton).withWidth (40.0f).withMargin ({ 0, 10, 0, 0 }));
    libraryRow.items.add (Item (browseButton).withWidth (80.0f).withMargin ({ 0, 10, 0, 0 }));
    libraryRow.items.add (Item (useDefaultButton).withWidth (80.0f).withMargin ({ 0, 10, 0, 0 }));

    auto keyboardRow = row ({ Item (keyboardLabel).withWidth ((float) labelWidth).withMargin ({ 0, 5, 0, 0 }),
                              Item (keyboardToggle).withFlex (1.0f).withMargin ({ 0, 5, 0, 0 }) });
    auto loggingRow =
        row ({ Item (loggingLabel).withWidth ((float) labelWidth).withMargin ({ 0, 5, 0, 0 }),
               Item (loggingToggle).withWidth (80.0f).withMargin ({ 0, 5, 0, 0 }),
               Item (openLogFolderButton).withWidth (120.0f).withMargin ({ 0, 10, 0, 0 }), Item().withFlex (1.0f) });
    auto midiRow = row ({ Item (midiLabel).withWidth ((float) labelWidth).withMargin ({ 0, 5, 0, 0 }),
                          Item (midiToggle).withFlex (1.0f).withMargin ({ 0, 5, 0, 0 }) });

    juce::FlexBox column;
    column.flexDirection = juce::FlexBox::Direction::column;
    column.items.add (Item (titleLabel).withHeight (25.0f).withMargin ({ 5, 0, 15, 0 }));

    // The column keeps pointers to these four boxes, so they have to stay alive until
    // performLayout returns.
    for (auto* box : { &libraryRow, &keyboardRow, &loggingRow, &midiRow })
        column.items.add (Item (*box).withHeight ((float) rowHeight).withMargin ({ 0, 0, 5, 0 }));

    // Takes the height left below the rows.
    column.items.add (Item().withFlex (1.0f));
    column.performLayout (getLocalBounds().toFloat());
}
