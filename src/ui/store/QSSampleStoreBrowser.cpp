#include "ui/store/QSSampleStoreBrowser.h"

#include "dialogs/QSModalManager.h"
#include "ui/store/QSSampleStoreLibraryDetailModal.h"

QSSampleStoreBrowser::QSSampleStoreBrowser (QSAudioProcessor& owner, QSOnlineManager& manager, QSModalManager& modals,
                                            QSLibraryBrowser& browser) :
    processor (&owner), onlineManager (&manager), modalManager (&modals), libraryBrowser (&browser), grid (manager)
{
    grid.addProductListener (this);
    addAndMakeVisible (grid);
    onlineManager->addListener (this);
}

QSSampleStoreBrowser::~QSSampleStoreBrowser()
{
    onlineManager->removeListener (this);
    grid.removeProductListener (this);
    detailModal.reset();
}

void QSSampleStoreBrowser::refresh()
{
    onlineManager->checkLoginAndRefreshCatalog();
    catalogUpdated();
}

void QSSampleStoreBrowser::catalogUpdated()
{
    grid.setProducts (onlineManager->getProducts());

    // New tiles are placed by the container's layout, which must run even when adding them
    // changed no size (a catalog that grew without needing another row).
    grid.resized();
    grid.getContainer().resized();
}

void QSSampleStoreBrowser::refreshProductTile (const juce::String& productId)
{
    grid.refreshProductTile (productId);
}

void QSSampleStoreBrowser::productClicked (QSSampleStoreTileGrid& source, std::shared_ptr<QSStoreProduct> product)
{
    // Only this page's own grid opens a product's detail dialog.
    if (&source != &grid || product == nullptr)
        return;

    // Kept after it closes, until the next one: the last dialog opened lives as long as the page.
    detailModal = std::make_shared<QSSampleStoreLibraryDetailModal> (*processor, libraryBrowser, std::move (product));
    modalManager->showModal (detailModal, QSSampleStoreLibraryDetailModal::width, QSSampleStoreLibraryDetailModal::height,
                             true);
}

void QSSampleStoreBrowser::paint (juce::Graphics& g)
{
    g.fillAll (juce::Colours::white);
}

void QSSampleStoreBrowser::resized()
{
    grid.setBounds (getLocalBounds());
}
