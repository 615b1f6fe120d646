/*
 * Puts the store page and the file browser into two tabs and turns a load request from a file row
 * into an opened file. The file browser reports requests here as to a listener, and each is tried
 * by the record's URL first and then by the row's path. Success hides this view and shows the main
 * one; failure leaves it open under a message. The listeners added in the constructor are removed
 * again in the destructor.
 */
#include "ui/browser/QSLibraryBrowser.h"

#include "dialogs/QSModalManager.h"
#include "processor/QSAudioProcessor.h"
#include "ui/QSAudioProcessorEditor.h"

#include <BinaryData.h>

QSLibraryBrowser::QSLibraryBrowser (QSAudioProcessor& owner, QSAudioProcessorEditor& editorWindow, QSModalManager& modals,
                                    QSOnlineManager& store) :
    processor (owner),
    editor (editorWindow),
    modalManager (modals),
    storePage (owner, store, modals, *this),
    fileBrowser (modals, owner.database, owner.fileManager)
{
    const auto arrow = juce::ImageCache::getFromMemory (BinaryData::back_arrow_dotted_png, BinaryData::back_arrow_dotted_pngSize);
    backButton.setImages (false, true, true, arrow, 1.0f, {}, arrow, 0.8f, {}, arrow, 0.3f, {});
    backButton.addListener (this);
    addAndMakeVisible (backButton);

    title.setJustificationType (juce::Justification::centred);
    title.setText (titleText, juce::dontSendNotification);
    title.setFontHeight (25.0f);
    title.setColour (juce::Label::textColourId, juce::Colour::fromFloatRGBA (0.1f, 0.1f, 0.1f, 0.9f));
    addAndMakeVisible (title);

    // The pages are the browser's own members: the tabs show them but never delete them.
    tabs.addTab ("SAMPLE STORE", juce::Colours::white, &storePage, false, 0);
    tabs.addTab ("FILE BROWSER", juce::Colours::white, &fileBrowser, false, 2);
    addAndMakeVisible (tabs);

    // The first read of the tree happens before this object listens, so nothing it sets off comes
    // back here during construction.
    fileBrowser.refresh (&fileBrowser.getRootItem());
    fileBrowser.addListener (this);
}

QSLibraryBrowser::~QSLibraryBrowser()
{
    backButton.removeListener (this);
    fileBrowser.removeListener (this);
    // The tabs are declared before the two pages and so are destroyed after them; clearing them
    // here lets go of the pages while these still exist.
    tabs.clearTabs();
}

void QSLibraryBrowser::resized()
{
    const auto w = getWidth();
    const auto h = getHeight();
    backButton.setBounds (10, 10, 46, 36);
    title.setBounds ((w - 200) / 2, 10, 200, 36);
    // The tabs start where the 46-pixel header ends and keep a margin of 10: in a view of 800 by
    // 600 they are 780 by 544.
    tabs.setBounds (10, 46, w - 20, h - 56);
}

void QSLibraryBrowser::paint (juce::Graphics& g)
{
    g.fillAll (juce::Colours::white);
}

void QSLibraryBrowser::buttonClicked (juce::Button* button)
{
    if (button == &backButton)
        closeToMainView();
}

bool QSLibraryBrowser::openItem (const juce::URL& recordUrl, const juce::String& path)
{
    auto& fileManager = processor.fileManager;

    // Once the URL opens, the path is not tried; the result is false when the URL gives nothing
    // and the path is empty or fails too.
    if (!recordUrl.isEmpty() && fileManager.openFileWithInstallPrompt (recordUrl, false, false, QSLoadOrigin::user).success)
        return true;

    // A record without a URL, or with a stale one, is opened by the row's own path.
    return path.isNotEmpty()
           && fileManager.openFileWithInstallPrompt (juce::URL (juce::File (path)), false, false, QSLoadOrigin::user).success;
}

void QSLibraryBrowser::sampleLibraryLoadRequested (const juce::String& path, const QSDatabaseSampleLibrary& record)
{
    if (openItem (record.fileUrl, path))
        closeToMainView();
    else
        modalManager.showMessage (loadFailedMessage);
}

void QSLibraryBrowser::presetLoadRequested (const juce::String& path, const QSDatabasePreset& record)
{
    if (openItem (record.fileUrl, path))
        closeToMainView();
    else
        modalManager.showMessage (loadFailedMessage);
}

void QSLibraryBrowser::updateStoreTile (const juce::String& productId)
{
    storePage.refreshProductTile (productId);
}

void QSLibraryBrowser::closeToMainView()
{
    setVisible (false);
    editor.showView (1, false);
}

void QSLibraryBrowser::refreshFileBrowser()
{
    fileBrowser.refresh (&fileBrowser.getRootItem());
}
