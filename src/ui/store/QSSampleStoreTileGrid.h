#pragma once

#include "store/QSOnlineManager.h"
#include "ui/QSOutlineButton.h"
#include "ui/store/QSTileGrid.h"

#include <juce_gui_basics/juce_gui_basics.h>

#include <memory>

/*
    The store page's product grid: one tile per product (cover, title, publisher, price badge, a
    gift icon for patrons' products and an icon for what the user can do with it next) under a
    header row with the sort button, the login status line, the refresh button and the search
    box. The header row and the tiles scroll together: both lie in one component that the
    viewport shows, the tiles 36 pixels below its top.

    The grid is its own tile model and hears its own tile clicks, which it passes on as product
    clicks. It keeps the last product list it was handed and shows the products whose title or
    publisher holds the search text, in the chosen order; a search takes effect on Return only.
    Message thread only.
*/
class QSSampleStoreTileGrid : public QSTileGrid,
                              public QSTileGrid::Model,
                              public juce::TextEditor::Listener,
                              public juce::Button::Listener,
                              public QSTileGrid::Listener,
                              public QSOnlineManager::Listener
{
public:
    /** The sort orders, which are also the sort menu's item ids. */
    enum SortOrder
    {
        newestFirst = -1,
        oldestFirst = -2,
        nameAscending = -3,
        nameDescending = -4,
        priceHighToLow = -5,
        priceLowToHigh = -6
    };

    static constexpr int headerHeight = 36;
    static constexpr const char* freeBadge = "FREE";
    static constexpr const char* freePriceText = "$0.00";
    static constexpr const char* loggedInText = "You are currently logged in as ";
    static constexpr const char* loggedOutText = "You are not currently logged in.";
    static constexpr const char* unreachableText = "The store cannot be reached.";

    class Listener
    {
    public:
        virtual ~Listener() = default;
        virtual void productClicked (QSSampleStoreTileGrid& grid, std::shared_ptr<QSStoreProduct> product) = 0;
    };

    explicit QSSampleStoreTileGrid (QSOnlineManager& onlineManager);
    ~QSSampleStoreTileGrid() override;

    void addProductListener (Listener* listener) { productListeners.add (listener); }
    void removeProductListener (Listener* listener) { productListeners.remove (listener); }

    /** Keeps a copy of the list and shows the products that pass the search, sorted. */
    void setProducts (juce::Array<std::shared_ptr<QSStoreProduct>> products);
    /** Filters, sorts and shows the products again. */
    void rebuildTileList();
    /** Puts a new search in force; the same text again does nothing. */
    void setSearchText (const juce::String& text);
    /** Refreshes the tile of the first shown product with that id; nothing when none has it. */
    void refreshProductTile (const juce::String& productId);
    /** Shows whether, and as whom, the user is signed in, or that the store cannot be reached
        while its last request reached no server. */
    void updateLoginStatus();

    int getSortOrder() const noexcept { return sortOrder; }
    const juce::String& getSearchText() const noexcept { return searchText; }
    const juce::Array<std::shared_ptr<QSStoreProduct>>& getShownProducts() const noexcept { return shownProducts; }

    void paint (juce::Graphics& g) override;
    void resized() override;

    // The tile count of the grid part, beside the model's answer below.
    using QSTileGrid::getNumTiles;

    // QSTileGrid::Model
    int getNumTiles (QSTileGrid& grid) override;
    juce::String getTileTitle (QSTileGrid& grid, int index) override;
    juce::String getTileSubtitle (QSTileGrid& grid, int index) override;
    juce::String getTileBadgeText (QSTileGrid& grid, int index) override;
    juce::Image getTileImage (QSTileGrid& grid, int index) override;
    juce::Image getTileStatusImage (QSTileGrid& grid, int index) override;
    juce::Image getTileOverlayImage (QSTileGrid& grid, int index) override;

    // juce::TextEditor::Listener
    void textEditorReturnKeyPressed (juce::TextEditor& editor) override;

    // juce::Button::Listener
    void buttonClicked (juce::Button* button) override;

    // QSTileGrid::Listener
    void tileClicked (QSTileGrid& grid, QSTileGrid::Tile& tile, int index) override;

    // QSOnlineManager::Listener
    void userLoggedIn() override;
    void loginFailed (juce::String message) override;
    void userLoggedOut() override;
    void catalogUpdated() override;
    void serverErrorOccurred (juce::String message) override;

private:
    /** Refills the menu with the six orders, the current one ticked. */
    void buildSortMenu();
    void sortMenuFinished (int result);
    void sortShownProducts();
    std::shared_ptr<QSStoreProduct> getShownProduct (int index) const;

    juce::ListenerList<Listener> productListeners;
    juce::Component header;
    QSOnlineManager* onlineManager;
    juce::Array<std::shared_ptr<QSStoreProduct>> allProducts;
    juce::Array<std::shared_ptr<QSStoreProduct>> shownProducts;

public:
    // The header row's controls, public so that a test can use them as a person would.
    juce::TextEditor searchBox { "search" };
    QSOutlineButton sortButton { "SORT" };
    juce::TextEditor statusLine;
    juce::PopupMenu sortMenu;
    juce::ImageButton refreshButton;

private:
    int sortOrder = newestFirst;
    juce::String searchText;
    /** Set when a request reached no server, until a reply comes. */
    bool storeUnreachable = false;

    JUCE_DECLARE_NON_COPYABLE (QSSampleStoreTileGrid)
};
