#include "ui/store/QSSampleStoreLibraryDetailModal.h"

#include "BinaryData.h"
#include "core/QSDesktopServices.h"
#include "core/QSLogger.h"
#include "dialogs/QSModalManager.h"
#include "dialogs/QSSimpleMessageModal.h"
#include "dialogs/QSSpecifySampleLibraryLocationModal.h"
#include "dialogs/QSYesNoModal.h"
#include "library/QSLibraryInfo.h"
#include "processor/QSAudioProcessor.h"
#include "ui/browser/QSLibraryBrowser.h"
#include "ui/store/QSLoginModal.h"

namespace
{
constexpr int patronMessageWidth = 320;
constexpr int patronMessageHeight = 250;
constexpr int locationWidth = 320;
constexpr int locationHeight = 200;
constexpr int deleteQuestionWidth = 300;
constexpr int deleteQuestionHeight = 150;

void setButtonImages (juce::ImageButton& button, const juce::Image& image)
{
    button.setImages (false, true, true, image, 1.0f, juce::Colours::transparentBlack, image, 0.8f,
                      juce::Colours::transparentBlack, image, 0.3f, juce::Colours::transparentBlack);
}

void styleLabel (QSLabel& label, float fontHeight, juce::Colour colour)
{
    label.setFontHeight (fontHeight);
    label.setColour (juce::Label::textColourId, colour);
    label.setJustificationType (juce::Justification::topLeft);
}
} // namespace

QSSampleStoreLibraryDetailModal::QSSampleStoreLibraryDetailModal (QSAudioProcessor& owner, QSLibraryBrowser* browser,
                                                                  std::shared_ptr<QSStoreProduct> shown) :
    processor (owner), onlineManager (owner.onlineManager), libraryBrowser (browser), product (std::move (shown))
{
    jassert (product != nullptr);

    setBackArrowImages (backButton);
    setButtonImages (menuButton, juce::ImageCache::getFromMemory (BinaryData::three_dots_png, BinaryData::three_dots_pngSize));
    backButton.addListener (this);
    menuButton.addListener (this);
    addAndMakeVisible (backButton);
    addAndMakeVisible (menuButton);

    if (const auto thumbnail = product->getThumbnailImage(); thumbnail.isValid() && thumbnail.getWidth() >= 1)
        cover.setImage (thumbnail, juce::RectanglePlacement::centred);

    addAndMakeVisible (cover);

    styleLabel (publisherLabel, 16.0f, juce::Colour (0xff808080));
    publisherLabel.setMinimumHorizontalScale (1.0f);
    publisherLabel.setText (product->publisherName.toUpperCase(), juce::dontSendNotification);
    styleLabel (titleLabel, 26.0f, juce::Colour (0xff555555));
    titleLabel.setText (product->title.toUpperCase(), juce::dontSendNotification);
    styleLabel (shortDescriptionLabel, 16.0f, juce::Colour (0xff808080));
    shortDescriptionLabel.setMinimumHorizontalScale (1.0f);
    shortDescriptionLabel.setText (product->shortDescription, juce::dontSendNotification);
    addAndMakeVisible (publisherLabel);
    addAndMakeVisible (titleLabel);
    addAndMakeVisible (shortDescriptionLabel);

    longDescription.setColour (juce::TextEditor::textColourId, juce::Colour (0xff555555));
    longDescription.setColour (juce::TextEditor::backgroundColourId, juce::Colour (0xffffffff));
    longDescription.setReadOnly (true);
    longDescription.setMultiLine (true, true);
    longDescription.setCaretVisible (false);
    longDescription.setText (product->longDescription, false);
    addAndMakeVisible (longDescription);

    updateActionButton();
    actionButton.addListener (this);
    addAndMakeVisible (actionButton);

    onlineManager.addListener (this);

    // Sizeless, and so unseen, until a download puts it into the layout.
    addChildComponent (progressBar);
}

QSSampleStoreLibraryDetailModal::~QSSampleStoreLibraryDetailModal()
{
    onlineManager.removeListener (this);
    backButton.removeListener (this);
    menuButton.removeListener (this);
    actionButton.removeListener (this);
}

//==============================================================================
bool QSSampleStoreLibraryDetailModal::hasInstalledLibrary() const
{
    return !product->sampleLibraries.isEmpty();
}

bool QSSampleStoreLibraryDetailModal::needsPatronAccount() const
{
    return product->forPatronsOnly && !onlineManager.isPatron();
}

juce::String QSSampleStoreLibraryDetailModal::getUpdateText() const
{
    return updateTextPrefix + product->latestVersion.toString();
}

juce::String QSSampleStoreLibraryDetailModal::getActionText() const
{
    // An installed, current library is the account's already, whatever the purchases reply
    // (which may not have come yet) will say: it loads, and the button says so.
    if (hasInstalledLibrary() && !product->isUpdateAvailable())
        return loadText;

    if (needsPatronAccount())
        return becomePatronText;

    if (hasInstalledLibrary())
        return getUpdateText();

    if (product->purchased)
        return downloadText;

    if (product->price == freePriceText)
        return getText;

    return product->price;
}

void QSSampleStoreLibraryDetailModal::updateActionButton()
{
    actionButton.setButtonText (getActionText());
}

void QSSampleStoreLibraryDetailModal::actionClicked()
{
    // The rules of getActionText, in its order.
    if (hasInstalledLibrary() && !product->isUpdateAvailable())
    {
        loadLibrary();
        return;
    }

    if (needsPatronAccount())
    {
        showPatronMessage();
        return;
    }

    if (!product->purchased && product->price != freePriceText && !hasInstalledLibrary())
    {
        showMessage (purchaseMessage);
        openWebPage (product->url, &processor);
        return;
    }

    if (processor.fileManager.getLoadingState().libraryFolderStatus.load() != QSFileManager::libraryFolderUsable)
    {
        if (modalManager == nullptr)
            return;

        // The click goes on once the folder is chosen, with the rules above taken again: the
        // user asked for the download and need not find the product a second time.
        auto question = std::make_shared<QSSpecifySampleLibraryLocationModal> (processor, false);
        const juce::Component::SafePointer<QSSampleStoreLibraryDetailModal> self (this);
        question->onFolderChosen = [self]
        {
            if (self != nullptr && !self->isClosed && !self->downloading)
                self->actionClicked();
        };
        modalManager->showModal (question, locationWidth, locationHeight, true);
        return;
    }

    if (onlineManager.isLoggedIn())
    {
        startDownload (product->isUpdateAvailable());
        return;
    }

    showLoginDialog();
}

void QSSampleStoreLibraryDetailModal::showPatronMessage()
{
    if (modalManager == nullptr)
        return;

    const juce::Component::SafePointer<QSSampleStoreLibraryDetailModal> self (this);
    auto& settings = *processor.getUserSettings();
    const auto address = settings.getValue (patronPageAddressKey, defaultPatronPageAddress);

    // The message stays until an overlay click: its OK only opens the page and closes this dialog.
    auto message = std::make_shared<QSSimpleMessageModal> (patronMessage, "OK",
                                                           [self, address, requester = &processor]
                                                           {
                                                               openWebPage (address, requester);

                                                               if (self != nullptr)
                                                                   self->closeSelf();
                                                           });
    modalManager->showModal (message, patronMessageWidth, patronMessageHeight, true);
}

void QSSampleStoreLibraryDetailModal::showLoginDialog()
{
    if (modalManager != nullptr)
        QSLoginModal::show (processor, *modalManager, false);
}

void QSSampleStoreLibraryDetailModal::openWebPage (const juce::String& address, const QSAudioProcessor* requester)
{
    // The address comes from the catalog or the settings: another scheme (a file, a program's
    // handler) is never handed to the desktop, nor plain http across a network.
    const juce::URL url (address.trim());

    if (!QSOnlineManager::isAllowedAddress (url))
    {
        qsLogWarning ("Not opening the address " + address.quoted() + ": only https, or http to this computer, is opened.");
        return;
    }

    const QSDesktopServices::ScopedRequestOwner requestedFor (requester);
    QSDesktopServices::get().openUrl (url);
}

//==============================================================================
void QSSampleStoreLibraryDetailModal::startDownload (bool isUpdate)
{
    // The state comes first: a request the store client refuses at once reports its end during
    // the call, and that end must find the download running to undo it.
    downloading = true;
    progress = 0.0;
    actionButton.setVisible (false);
    progressBar.setVisible (true);
    dismissOnBackgroundClick = false;
    resized();
    repaint();

    onlineManager.requestDownloadUrl (product->id, isUpdate);
}

void QSSampleStoreLibraryDetailModal::endDownloadState()
{
    downloading = false;
    actionButton.setVisible (true);
    progressBar.setVisible (false);
    dismissOnBackgroundClick = true;
    resized();
    repaint();
}

void QSSampleStoreLibraryDetailModal::userLoggedIn()
{
    updateActionButton();
}

void QSSampleStoreLibraryDetailModal::userLoggedOut()
{
    // The sign-out took the account's purchases and patron status with it: the step offered
    // follows at once, so an open dialog no longer offers a download the store would refuse.
    updateActionButton();
}

void QSSampleStoreLibraryDetailModal::downloadProgressChanged (juce::String productId, double fraction)
{
    if (productId != product->id || !downloading)
        return;

    // A transfer of unknown length reports a negative fraction, one of length 0 not even a
    // number: both show as busy rather than as a bar stuck at one end.
    progress = (fraction >= 0.0 && fraction <= 1.0) ? fraction : -1.0;
}

void QSSampleStoreLibraryDetailModal::downloadFinished (bool success, juce::String productId, juce::String message)
{
    if (productId != product->id || !downloading)
        return;

    endDownloadState();

    if (!success)
    {
        showMessage (message);
        return;
    }

    onlineManager.refreshProductFromDatabase (product->id.getIntValue());

    if (libraryBrowser != nullptr)
        libraryBrowser->updateStoreTile (product->id);

    loadLibrary();
}

void QSSampleStoreLibraryDetailModal::loadLibrary()
{
    const juce::Component::SafePointer<QSSampleStoreLibraryDetailModal> self (this);

    if (libraryBrowser != nullptr)
        libraryBrowser->closeToMainView();

    // A copy: the product may leave the store client's list while the library opens.
    const auto opened = product;
    processor.fileManager.openProduct (*opened);

    // Opening may show a dialog that replaces every other one, this one included.
    if (self != nullptr)
        closeSelf();
}

void QSSampleStoreLibraryDetailModal::modalClosed()
{
    if (!downloading)
        return;

    // Only this product's download: another one running for another product goes on.
    onlineManager.cancelPendingDownloads (product->id);
    endDownloadState();
}

//==============================================================================
void QSSampleStoreLibraryDetailModal::buttonClicked (juce::Button* button)
{
    if (button == &backButton)
    {
        closeSelf();
    }
    else if (button == &actionButton)
    {
        actionClicked();
    }
    else if (button == &menuButton)
    {
        const juce::Component::SafePointer<QSSampleStoreLibraryDetailModal> self (this);
        // Opens at the button: a target component places the menu by its bounds, and the whole
        // dialog as target put the menu at the dialog's corner whatever the mouse did.
        buildMenu().showMenuAsync (juce::PopupMenu::Options().withTargetComponent (&menuButton),
                                   [self] (int result)
                                   {
                                       if (self != nullptr)
                                           self->handleMenuResult (result);
                                   });
    }
}

juce::PopupMenu QSSampleStoreLibraryDetailModal::buildMenu()
{
    juce::PopupMenu menu;

    if (hasInstalledLibrary() && product->isUpdateAvailable())
    {
        updateActionButton();
        menu.addItem (updateItem, "Update to v" + product->latestVersion.toString());
        menu.addItem (loadItem, "Load Sample Library...");
    }
    else if (hasInstalledLibrary())
    {
        menu.addItem (loadItem, "Load Sample Library...");
    }
    else if (product->purchased)
    {
        menu.addItem (actionItem, "Download Sample Library...");
    }
    else
    {
        menu.addItem (actionItem, "Buy Product...");
        menu.addItem (websiteItem, "Go to Website Listing");
    }

    if (hasInstalledLibrary())
    {
        menu.addItem (revealItem, revealText);
        menu.addSeparator();
        menu.addItem (deleteItem, "Delete Sample Library...");
    }

    return menu;
}

void QSSampleStoreLibraryDetailModal::handleMenuResult (int itemId)
{
    switch (itemId)
    {
        case deleteItem:
            confirmDeleteLibrary();
            break;
        case websiteItem:
            openWebPage (product->url, &processor);
            break;
        case loadItem:
            loadLibrary();
            break;
        case revealItem:
            revealLibrary();
            break;
        case updateItem:
            startDownload (true);
            break;
        case actionItem:
            actionButton.triggerClick();
            break;
        default:
            break;
    }
}

void QSSampleStoreLibraryDetailModal::revealLibrary()
{
    if (!hasInstalledLibrary())
        return;

    const auto& url = product->sampleLibraries.getReference (0).fileUrl;

    if (!url.isLocalFile())
        return;

    const auto path = url.getLocalFile();

    if (!path.exists())
        return;

    // A plain folder opens as it is. A library (a folder or a bundle) is one item, shown in the
    // folder that holds it: file managers here cannot select an item, so that folder opens.
    const QSDesktopServices::ScopedRequestOwner requestedFor (&processor);

    if (path.isDirectory() && !QSLibraryInfo::isSampleLibrary (path))
        QSDesktopServices::get().openFolder (path);
    else
        QSDesktopServices::get().reveal (path);
}

void QSSampleStoreLibraryDetailModal::confirmDeleteLibrary()
{
    if (modalManager == nullptr)
        return;

    const juce::Component::SafePointer<QSSampleStoreLibraryDetailModal> self (this);
    auto question = std::make_shared<QSYesNoModal> (deleteQuestion, "Yes", "No",
                                                    [self] (bool yes)
                                                    {
                                                        if (yes && self != nullptr)
                                                            self->deleteConfirmed();
                                                    });
    question->dismissOnBackgroundClick = false;
    modalManager->showModal (question, deleteQuestionWidth, deleteQuestionHeight, true);
}

void QSSampleStoreLibraryDetailModal::deleteConfirmed()
{
    auto& fileManager = processor.fileManager;

    if (fileManager.isProductLoaded (*product))
    {
        showMessage (deleteLoadedMessage);
        return;
    }

    if (!fileManager.deleteProduct (*product))
        return;

    product->sampleLibraries.clear();
    updateActionButton();

    if (libraryBrowser != nullptr)
        libraryBrowser->updateStoreTile (product->id);
}

//==============================================================================
void QSSampleStoreLibraryDetailModal::paint (juce::Graphics& g)
{
    g.setColour (juce::Colour (0xffffffff));
    g.fillRoundedRectangle (getLocalBounds().toFloat(), cornerSize);
}

void QSSampleStoreLibraryDetailModal::resized()
{
    const juce::Rectangle<int> area (10, 10, juce::jmax (0, getWidth() - 20), juce::jmax (0, getHeight() - 20));

    juce::FlexBox topRow;
    topRow.flexDirection = juce::FlexBox::Direction::row;
    topRow.items.add (juce::FlexItem (backButton).withWidth (46.0f).withHeight (36.0f));
    topRow.items.add (juce::FlexItem().withFlex (1.0f));
    topRow.items.add (juce::FlexItem (menuButton).withWidth (46.0f).withHeight (36.0f));

    juce::FlexBox textColumn;
    textColumn.flexDirection = juce::FlexBox::Direction::column;
    textColumn.items.add (juce::FlexItem (publisherLabel).withHeight (16.0f));
    textColumn.items.add (juce::FlexItem (titleLabel).withHeight (30.0f).withMargin ({ 0, 0, 5, 0 }));
    textColumn.items.add (juce::FlexItem (shortDescriptionLabel).withHeight (50.0f).withMargin ({ 0, 0, 15, 0 }));
    juce::Component& step = downloading ? static_cast<juce::Component&> (progressBar) : actionButton;
    textColumn.items.add (juce::FlexItem (step).withHeight (36.0f).withMargin ({ 0, 0, 15, 0 }));
    textColumn.items.add (juce::FlexItem (longDescription).withFlex (1.0f));

    juce::FlexBox contentRow;
    contentRow.flexDirection = juce::FlexBox::Direction::row;
    contentRow.items.add (juce::FlexItem (cover).withFlex (1.0f).withMargin ({ 0, 10, 0, 0 }));
    contentRow.items.add (juce::FlexItem (textColumn).withFlex (1.0f));

    juce::FlexBox outer;
    outer.flexDirection = juce::FlexBox::Direction::column;
    outer.items.add (juce::FlexItem (topRow).withHeight (36.0f));
    outer.items.add (juce::FlexItem (contentRow).withFlex (1.0f));
    outer.performLayout (area);
}
