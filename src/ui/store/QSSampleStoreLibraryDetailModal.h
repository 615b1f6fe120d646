#pragma once

#include "dialogs/QSModal.h"
#include "store/QSOnlineManager.h"
#include "ui/QSLabel.h"

#include <juce_gui_basics/juce_gui_basics.h>

#include <memory>

class QSAudioProcessor;
class QSLibraryBrowser;

/*
    The dialog a click on a store tile opens: one product's cover, texts and the one step that
    fits its state (get, buy, become a patron, download, update, load), with the other steps in a
    "..." menu. It starts the product's download, shows its progress where the button was, and
    loads the library once the download is installed.

    The button's text and its click follow the same rules in the same order, so the click always
    does what the button says: an installed library that needs no update loads even before the
    purchases reply has said whether the account owns it. Web pages open only at https (or plain
    http to this computer) addresses, and only through QSDesktopServices.

    The store page keeps the last dialog it opened after it closed, so a closed dialog still hears
    the store client: it ignores every notification of another product, and closing it during its
    download cancels only its own product's download. Message thread only.
*/
class QSSampleStoreLibraryDetailModal : public QSModal, public juce::Button::Listener, public QSOnlineManager::Listener
{
public:
    static constexpr int width = 550;
    static constexpr int height = 300;

    static constexpr const char* freePriceText = "$0.00";
    static constexpr const char* becomePatronText = "BECOME A PATRON";
    static constexpr const char* updateTextPrefix = "UPDATE TO v";
    static constexpr const char* loadText = "LOAD";
    static constexpr const char* downloadText = "DOWNLOAD";
    static constexpr const char* getText = "GET";

    static constexpr const char* patronMessage =
        "When you hit the OK button below, you will be redirected to the Patreon page, where you can become a patron (make "
        "sure you use the same email address there as you do here). Once you've done that, you can come back here, hit "
        "refresh, and you should be able to download all of the patron sample libraries. Thanks!";
    static constexpr const char* purchaseMessage = "This product can be purchased via the Quorel Sample website.";
    static constexpr const char* deleteQuestion = "Are you sure you want to\ndelete this sample library?";
    static constexpr const char* deleteLoadedMessage = "You can't delete the currently loaded library.";

    /** The setting that holds the maker's patron page, and the address used while it is unset. */
    static constexpr const char* patronPageAddressKey = "patronPageAddress";
    static constexpr const char* defaultPatronPageAddress = "https://patrons.tenvorick.example";

#if JUCE_WINDOWS
    static constexpr const char* revealText = "Reveal in Explorer";
#else
    static constexpr const char* revealText = "Reveal in File Manager";
#endif

    /** The ids of the "..." menu's items. */
    enum MenuItem
    {
        deleteItem = 1,
        websiteItem = 2,
        loadItem = 3,
        revealItem = 5,
        updateItem = 6,
        actionItem = 7
    };

    /** The library browser hosts the store page; without one, loading and deleting refresh no
        tile and switch no view. */
    QSSampleStoreLibraryDetailModal (QSAudioProcessor& processor, QSLibraryBrowser* libraryBrowser,
                                     std::shared_ptr<QSStoreProduct> product);
    ~QSSampleStoreLibraryDetailModal() override;

    /** The step the action button offers for the product's state as it is now. */
    juce::String getActionText() const;
    void updateActionButton();
    /** Asks for the product's download and shows the progress bar in the button's place. */
    void startDownload (bool isUpdate);
    /** Returns the editor to the main view, opens the product's library and closes the dialog. */
    void loadLibrary();
    /** The "..." menu's items for the product's state, as buildMenu shows them. */
    juce::PopupMenu buildMenu();
    void handleMenuResult (int itemId);
    void confirmDeleteLibrary();

    void paint (juce::Graphics& g) override;
    void resized() override;
    void modalClosed() override;
    void buttonClicked (juce::Button* button) override;

    void userLoggedIn() override;
    void userLoggedOut() override;
    void downloadProgressChanged (juce::String productId, double fraction) override;
    void downloadFinished (bool success, juce::String productId, juce::String message) override;

    bool isDownloading() const noexcept { return downloading; }
    /** The value the progress bar shows; -1 (busy) while the transfer's length is unknown. */
    double getProgress() const noexcept { return progress; }
    const std::shared_ptr<QSStoreProduct>& getProduct() const noexcept { return product; }

private:
    QSAudioProcessor& processor;
    QSOnlineManager& onlineManager;
    QSLibraryBrowser* libraryBrowser;
    std::shared_ptr<QSStoreProduct> product;

public:
    juce::ImageButton backButton;
    juce::ImageComponent cover;
    QSLabel titleLabel;
    QSLabel publisherLabel;
    QSLabel shortDescriptionLabel;
    juce::TextEditor longDescription;
    juce::TextButton actionButton;

private:
    // Declared before the progress bar, whose constructor reads the value.
    bool downloading = false;
    double progress = 0.0;

public:
    juce::ProgressBar progressBar { progress };
    juce::ImageButton menuButton;

private:
    bool hasInstalledLibrary() const;
    bool needsPatronAccount() const;
    juce::String getUpdateText() const;
    void actionClicked();
    void showPatronMessage();
    void showLoginDialog();
    /** Opens the address in the browser when it is https, or http to this computer; a browser
        that does not answer is told in the editor of the processor named. */
    static void openWebPage (const juce::String& address, const QSAudioProcessor* requester);
    void revealLibrary();
    void deleteConfirmed();
    /** Back to the action button, dismissible by an overlay click again. */
    void endDownloadState();

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (QSSampleStoreLibraryDetailModal)
};
