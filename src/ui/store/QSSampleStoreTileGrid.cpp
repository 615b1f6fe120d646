#include "ui/store/QSSampleStoreTileGrid.h"

QSSampleStoreTileGrid::QSSampleStoreTileGrid (QSOnlineManager& manager) : onlineManager (manager) { }

void QSSampleStoreTileGrid::setProducts (juce::Array<std::shared_ptr<QSStoreProduct>> products)
{
    shownProducts = std::move (products);
    repaint();
}

void QSSampleStoreTileGrid::refreshProductTile (const juce::String& productId)
{
    for (const auto& product : shownProducts)
    {
        if (product != nullptr && product->id == productId)
        {
            ++numTileRefreshes;
            repaint();
            return;
        }
    }
}

void QSSampleStoreTileGrid::paint (juce::Graphics& g)
{
    g.fillAll (juce::Colours::white);
}
