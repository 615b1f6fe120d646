#pragma once

#include "store/QSOnlineManager.h"
#include "ui/store/QSSampleStoreTileGrid.h"

#include <juce_gui_basics/juce_gui_basics.h>

class QSAudioProcessor;
class QSLibraryBrowser;
class QSModalManager;
class QSSampleStoreLibraryDetailModal;

/*
    The "SAMPLE STORE" page of the library browser: the product grid, filled with the store
    client's product list when the page is brought up and whenever the catalog changes. A click
    on a product of its grid opens that product's detail dialog. Message thread only.
*/
class QSSampleStoreBrowser : public juce::Component, public QSSampleStoreTileGrid::Listener, public QSOnlineManager::Listener
{
public:
    QSSampleStoreBrowser (QSAudioProcessor& processor, QSOnlineManager& onlineManager, QSModalManager& modalManager,
                          QSLibraryBrowser& libraryBrowser);
    ~QSSampleStoreBrowser() override;

    /** Checks the sign-in (which may refresh the catalog) and shows at once the products the
        store client already holds. The editor calls it each time it shows the library view. */
    void refresh();
    /** Hands the store client's current product list to the grid and lays it out again. */
    void catalogUpdated() override;
    /** Forwards to the grid's tile refresh. */
    void refreshProductTile (const juce::String& productId);

    void productClicked (QSSampleStoreTileGrid& source, std::shared_ptr<QSStoreProduct> product) override;

    QSSampleStoreTileGrid& getGrid() noexcept { return grid; }
    /** The product dialog opened last; empty until a product is clicked. */
    const std::shared_ptr<QSSampleStoreLibraryDetailModal>& getDetailModal() const noexcept { return detailModal; }

    void paint (juce::Graphics& g) override;
    void resized() override;

private:
    QSAudioProcessor* processor;
    QSOnlineManager* onlineManager;
    QSModalManager* modalManager;
    QSLibraryBrowser* libraryBrowser;
    QSSampleStoreTileGrid grid;
    std::shared_ptr<QSSampleStoreLibraryDetailModal> detailModal;

    JUCE_DECLARE_NON_COPYABLE (QSSampleStoreBrowser)
};
