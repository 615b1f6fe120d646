#pragma once

#include "store/QSOnlineManager.h"

#include <juce_gui_basics/juce_gui_basics.h>

#include <memory>

/*
    The store page's product grid. For now it keeps the product list it is handed and knows which
    product's tile to refresh; the tiles themselves, sorting, search and the login line come with
    the store page. Message thread only.
*/
class QSSampleStoreTileGrid : public juce::Component
{
public:
    explicit QSSampleStoreTileGrid (QSOnlineManager& onlineManager);

    void setProducts (juce::Array<std::shared_ptr<QSStoreProduct>> products);
    /** Refreshes the tile of the first shown product with that id; nothing when none has it. */
    void refreshProductTile (const juce::String& productId);

    const juce::Array<std::shared_ptr<QSStoreProduct>>& getShownProducts() const noexcept { return shownProducts; }
    /** How many tile refreshes have been asked for a shown product. */
    int getNumTileRefreshes() const noexcept { return numTileRefreshes; }

    void paint (juce::Graphics& g) override;

private:
    QSOnlineManager& onlineManager;
    juce::Array<std::shared_ptr<QSStoreProduct>> shownProducts;
    int numTileRefreshes = 0;

    JUCE_DECLARE_NON_COPYABLE (QSSampleStoreTileGrid)
};
