/*
 * Turns a list of store products into tiles and keeps them in step with the search text, the sort
 * order and the account. A new list, search or order goes through rebuildTileList, which filters
 * allProducts into shownProducts, sorts that and has the base grid reload its tiles; the base then
 * calls back into the model methods here for texts and pictures. A tile's index is its product's
 * position in shownProducts, which the model answers, refreshProductTile and tileClicked rely on.
 * Events from the online manager rewrite the status line, and a logout reloads the tiles too.
 */
#include "ui/store/QSSampleStoreTileGrid.h"

#include "ui/QSLookAndFeel.h"

#include <BinaryData.h>

#include <algorithm>

namespace
{
// One entry of the sort menu. The id is a SortOrder value, so the menu's result can be stored as
// the new order without a lookup.
struct SortMenuItem
{
    int id;
    const char* text;
};

// Listed as the menu shows them. A further order needs an entry here, a case in sortShownProducts
// and an id within the range sortMenuFinished accepts.
constexpr SortMenuItem sortMenuItems[] = {
    { QSSampleStoreTileGrid::newestFirst, "Date Released (newest first)" },
    { QSSampleStoreTileGrid::oldestFirst, "Date Released (oldest first)" },
    { QSSampleStoreTileGrid::nameAscending, "Name (A-Z)" },
    { QSSampleStoreTileGrid::nameDescending, "Name (Z-A)" },
    { QSSampleStoreTileGrid::priceHighToLow, "Price (high to low)" },
    { QSSampleStoreTileGrid::priceLowToHigh, "Price (low to high)" },
};

/** The embedded picture, decoded once through the image cache and shared by every tile. */
juce::Image embeddedImage (const void* data, int size)
{
    return juce::ImageCache::getFromMemory (data, size);
}
} // namespace

QSSampleStoreTileGrid::QSSampleStoreTileGrid (QSOnlineManager& manager) : onlineManager (&manager)
{
    // The grid can already answer as a model here: shownProducts is constructed and empty, so the
    // updateTiles this sets off asks for 0 tiles.
    setModel (this);
    addListener (this);
    onlineManager->addListener (this);

    statusLine.setBorder (juce::BorderSize<int> (0));
    // A TextEditor gives text the colour in force when it is inserted, so this comes before the
    // first updateLoginStatus below.
    statusLine.setColour (juce::TextEditor::textColourId, juce::Colour (0xff000000));
    statusLine.setColour (juce::TextEditor::backgroundColourId, juce::Colour (0xffffffff));
    statusLine.setColour (juce::TextEditor::outlineColourId, juce::Colours::transparentBlack);
    statusLine.setColour (juce::TextEditor::focusedOutlineColourId, juce::Colours::transparentBlack);
    statusLine.setColour (juce::TextEditor::shadowColourId, juce::Colours::transparentBlack);
    statusLine.setMultiLine (true, true);
    statusLine.setReadOnly (true);
    // Clicks go through to the header, so the editor behaves as a plain label.
    statusLine.setInterceptsMouseClicks (false, false);
    updateLoginStatus();
    header.addAndMakeVisible (statusLine);

    sortButton.setGreyColours();
    sortButton.addListener (this);
    header.addAndMakeVisible (sortButton);

    const auto reload = embeddedImage (BinaryData::reload_solid_btn_png, BinaryData::reload_solid_btn_pngSize);
    const auto reloadOver = embeddedImage (BinaryData::reload_solid_btn_over_png, BinaryData::reload_solid_btn_over_pngSize);
    refreshButton.addListener (this);
    // The first false keeps the button at the size resized() gives it, with the picture scaled to
    // fit in proportion. The picture is half opaque at rest, full under the mouse and 0.3 while
    // pressed; the closing 0 makes the whole button clickable, transparent parts included.
    refreshButton.setImages (false, true, true, reload, 0.5f, {}, reloadOver, 1.0f, {}, reload, 0.3f, {}, 0.0f);
    header.addAndMakeVisible (refreshButton);

    searchBox.setMultiLine (false);
    searchBox.setJustification (juce::Justification::centredLeft);
    searchBox.setColour (juce::TextEditor::backgroundColourId, juce::Colour (0xffffffff));
    searchBox.setColour (juce::TextEditor::textColourId, juce::Colour (QSLookAndFeel::searchTextColour));
    searchBox.setTextToShowWhenEmpty (" Search", juce::Colour (QSLookAndFeel::searchHintColour));
    searchBox.addListener (this);
    header.addAndMakeVisible (searchBox);

    // The header row scrolls with the tiles: both lie in the component the viewport shows.
    header.addAndMakeVisible (getContainer());
    // Replaces the container as the viewed component, which the base constructor had set. False
    // leaves deletion out of the viewport's hands, as header is a member.
    getViewport().setViewedComponent (&header, false);

    buildSortMenu();
}

// Cuts the two links that would outlast this class's members: the manager's listener entry and the
// viewport's hold on header. The viewport belongs to the base class, which is destroyed after
// header. The manager must still exist at this point.
QSSampleStoreTileGrid::~QSSampleStoreTileGrid()
{
    onlineManager->removeListener (this);
    getViewport().setViewedComponent (nullptr, false);
}

void QSSampleStoreTileGrid::setProducts (juce::Array<std::shared_ptr<QSStoreProduct>> products)
{
    // The search and the sort order in force stay and are applied to the new list.
    allProducts = std::move (products);
    rebuildTileList();
}

void QSSampleStoreTileGrid::rebuildTileList()
{
    shownProducts.clearQuick();

    for (const auto& product : allProducts)
    {
        // Keeps null out of shownProducts, whose entries the sort comparisons and the model
        // methods dereference unchecked.
        if (product == nullptr)
            continue;

        // An empty search passes every product; otherwise the text may stand anywhere in either
        // field, so "pian" finds the title "Grand Piano".
        if (searchText.isEmpty() || product->title.containsIgnoreCase (searchText)
            || product->publisherName.containsIgnoreCase (searchText))
            shownProducts.add (product);
    }

    // Sorting comes before the tiles are loaded, because each tile takes the product at its own
    // index.
    sortShownProducts();
    updateTiles();
}

// Sorts shownProducts in place; allProducts keeps the order it was handed over in. The comparisons
// must stay strict, as std::sort requires: with <= two equal prices would each claim to come
// before the other.
void QSSampleStoreTileGrid::sortShownProducts()
{
    using Ptr = std::shared_ptr<QSStoreProduct>;
    auto* first = shownProducts.begin();
    auto* last = shownProducts.end();

    // One key each and no tie-break: products with equal keys may come in either order.
    switch (sortOrder)
    {
        case newestFirst:
            std::sort (first, last, [] (const Ptr& a, const Ptr& b) { return a->releaseDate > b->releaseDate; });
            break;
        case oldestFirst:
            std::sort (first, last, [] (const Ptr& a, const Ptr& b) { return a->releaseDate < b->releaseDate; });
            break;
        case nameAscending:
            // Case is ignored, so "apple" comes before "Banana"; a plain comparison would put the
            // capital first.
            std::sort (first, last, [] (const Ptr& a, const Ptr& b) { return a->title.compareIgnoreCase (b->title) < 0; });
            break;
        case nameDescending:
            std::sort (first, last, [] (const Ptr& a, const Ptr& b) { return a->title.compareIgnoreCase (b->title) > 0; });
            break;
        case priceHighToLow:
            // Compares priceRaw and not the price text of the badge: as text, "$9.00" would rank
            // above "$10.00".
            std::sort (first, last, [] (const Ptr& a, const Ptr& b) { return a->priceRaw > b->priceRaw; });
            break;
        case priceLowToHigh:
            std::sort (first, last, [] (const Ptr& a, const Ptr& b) { return a->priceRaw < b->priceRaw; });
            break;
        default:
            break;
    }
}

void QSSampleStoreTileGrid::setSearchText (const juce::String& text)
{
    if (text == searchText)
        return;

    searchText = text;
    rebuildTileList();

    for (int i = 0; i < getNumTiles(); ++i)
        getTile (i)->setVisible (true);

    // The whole layout runs, not only the tiles' placement: a search that shows more tiles than
    // the container was last sized for would otherwise leave the extra rows out of reach.
    resized();
    // Called outright because setting an unchanged size does not call resized(): going from 1 tile
    // to 3 in four columns keeps the container at one row, and the two new tiles would get no
    // place.
    getContainer().resized();
}

// The position in the shown list is the tile's index. A product the search has filtered out has no
// tile, so nothing happens for it.
void QSSampleStoreTileGrid::refreshProductTile (const juce::String& productId)
{
    for (int i = 0; i < shownProducts.size(); ++i)
    {
        if (shownProducts.getReference (i)->id == productId)
        {
            refreshTile (i);
            return;
        }
    }
}

void QSSampleStoreTileGrid::updateLoginStatus()
{
    // The unreachable text wins over both login texts, whatever the manager says of the account.
    const auto text = storeUnreachable              ? juce::String (unreachableText)
                      : onlineManager->isLoggedIn() ? loggedInText + onlineManager->getLoginEmail()
                                                    : juce::String (loggedOutText);
    statusLine.setText (text, false);
}

void QSSampleStoreTileGrid::paint (juce::Graphics& g)
{
    g.fillAll (juce::Colours::white);
}

void QSSampleStoreTileGrid::resized()
{
    const int width = getWidth();
    const int scrollBar = getViewport().getScrollBarThickness();
    // The bar's thickness is taken off whether or not the bar is showing, so its appearance does
    // not change the column count.
    const int available = width - scrollBar;

    // The tiles here are sized from the whole width, scroll bar included, less the margins.
    const int columns = getColumnsForWidth (available);
    // With a width of 1000 and a bar of 8, 992 gives 4 columns, and (1000 - 5 * 20) / 4 makes each
    // 225 wide.
    setColumnLayout (columns, (width - (columns + 1) * margin) / columns);
    // Read back because setColumnLayout raises a negative size to 0: at width 0 the sum above
    // gives -40.
    const int size = getTileSize();

    // 60 is the 40 pixels of text under a picture plus the row gap of 20. The division drops a
    // part row and the + 1 makes room for it: 5 tiles in 4 columns of 225 give 2 * 285 + 20 = 590.
    const int containerHeight = (getNumTiles() / columns + 1) * (size + 60) + margin;
    auto& container = getContainer();
    // A change of size makes the container place its tiles at once, so the column layout has to be
    // set before this.
    container.setSize (juce::jmax (0, available), containerHeight);
    getViewport().setBounds (0, 0, width, getHeight());

    sortButton.setBounds (margin, 10, size, 30);

    const int gap = getColumnGap (container.getWidth(), columns, size);
    statusLine.setBounds (size + gap + margin, 10, juce::jmax (0, size - 50), 30);

    // Left edge of the last column: 4 columns of 225 with a gap of 20 give 3 * 245 + 20 = 755. The
    // refresh button starts 50 before it and is 30 wide, which leaves 20 free before the search
    // box.
    const int lastColumnX = (columns - 1) * (size + gap) + margin;
    searchBox.setBounds (lastColumnX, 10, size, 30);
    refreshButton.setBounds (lastColumnX - 50, 10, 30, 30);

    container.setBounds (0, headerHeight, juce::jmax (0, available), containerHeight);
    // Has to cover the row and the tiles together, as the viewport scrolls over the bounds of
    // header.
    header.setBounds (0, 0, juce::jmax (0, available), containerHeight + headerHeight);
}

int QSSampleStoreTileGrid::getNumTiles (QSTileGrid&)
{
    return shownProducts.size();
}

// An index outside the list gives a null pointer, which the model methods would dereference. They
// are asked for indices of existing tiles, whose number updateTiles matches to this list.
std::shared_ptr<QSStoreProduct> QSSampleStoreTileGrid::getShownProduct (int index) const
{
    return shownProducts[index];
}

juce::String QSSampleStoreTileGrid::getTileTitle (QSTileGrid&, int index)
{
    return getShownProduct (index)->title;
}

juce::String QSSampleStoreTileGrid::getTileSubtitle (QSTileGrid&, int index)
{
    return getShownProduct (index)->publisherName;
}

juce::String QSSampleStoreTileGrid::getTileBadgeText (QSTileGrid&, int index)
{
    const auto product = getShownProduct (index);

    if (product->forPatronsOnly)
        return {};

    // The match is on the exact text: "$0.00" becomes "FREE", while "$9.99" is shown as it stands.
    return product->price == freePriceText ? juce::String (freeBadge) : product->price;
}

juce::Image QSSampleStoreTileGrid::getTileImage (QSTileGrid&, int index)
{
    return getShownProduct (index)->getThumbnailImage();
}

// The first rule that fits decides. A patrons' product shows no icon to others, even if purchased;
// a product with sample libraries shows the update or check icon, so the download icon is left for
// purchased products without any.
juce::Image QSSampleStoreTileGrid::getTileStatusImage (QSTileGrid&, int index)
{
    const auto product = getShownProduct (index);

    if (product->forPatronsOnly && !onlineManager->isPatron())
        return {};

    if (!product->sampleLibraries.isEmpty())
    {
        if (product->isUpdateAvailable())
            return embeddedImage (BinaryData::available_update_png, BinaryData::available_update_pngSize);

        return embeddedImage (BinaryData::check_circle_solid_png, BinaryData::check_circle_solid_pngSize);
    }

    if (product->purchased)
        return embeddedImage (BinaryData::download_solid_png, BinaryData::download_solid_pngSize);

    return {};
}

juce::Image QSSampleStoreTileGrid::getTileOverlayImage (QSTileGrid&, int index)
{
    if (getShownProduct (index)->forPatronsOnly)
        return embeddedImage (BinaryData::gift_icon_black_png, BinaryData::gift_icon_black_pngSize);

    return {};
}

void QSSampleStoreTileGrid::textEditorReturnKeyPressed (juce::TextEditor& editor)
{
    if (&editor == &searchBox)
        setSearchText (searchBox.getText());
}

void QSSampleStoreTileGrid::buildSortMenu()
{
    // The menu is refilled before each showing, so without this the six items would be added again
    // every time.
    sortMenu.clear();

    for (const auto& item : sortMenuItems)
        sortMenu.addItem (item.id, item.text, true, item.id == sortOrder);
}

void QSSampleStoreTileGrid::buttonClicked (juce::Button* button)
{
    if (button == &sortButton)
    {
        buildSortMenu();
        // The menu closes later, and the grid may have been deleted by then; the safe pointer
        // turns null in that case.
        juce::Component::SafePointer<QSSampleStoreTileGrid> safeThis (this);
        sortMenu.showMenuAsync (juce::PopupMenu::Options().withTargetComponent (&sortButton),
                                [safeThis] (int result)
                                {
                                    if (safeThis != nullptr)
                                        safeThis->sortMenuFinished (result);
                                });
    }
    else if (button == &refreshButton)
    {
        // The answers come back later through the page's catalogUpdated.
        onlineManager->requestCatalog();
        // Sent whether or not anyone is signed in; serverErrorOccurred passes over a refusal.
        onlineManager->requestPurchasedProducts();
    }
}

// The ids are negative, so the lowest is priceLowToHigh (-6) and the highest newestFirst (-1). An
// id added beyond either end would be dropped here until the check is widened.
void QSSampleStoreTileGrid::sortMenuFinished (int result)
{
    // A dismissed menu gives 0; the order in force chosen again changes nothing.
    if (result < priceLowToHigh || result > newestFirst || result == sortOrder)
        return;

    sortOrder = result;
    // No tile moves: each one is reloaded with the product now at its index.
    rebuildTileList();
}

void QSSampleStoreTileGrid::tileClicked (QSTileGrid& grid, QSTileGrid::Tile&, int index)
{
    if (&grid != this || index < 0 || index >= shownProducts.size())
        return;

    // A copy of the shared pointer, so the product lives through all the calls even if a listener
    // hands the grid a new list.
    const auto product = shownProducts[index];
    productListeners.call ([this, &product] (Listener& l) { l.productClicked (*this, product); });
}

void QSSampleStoreTileGrid::userLoggedIn()
{
    updateLoginStatus();
}

// The message is not shown; the line is worked out again from the manager's state.
void QSSampleStoreTileGrid::loginFailed (juce::String)
{
    updateLoginStatus();
}

void QSSampleStoreTileGrid::userLoggedOut()
{
    updateLoginStatus();

    // Purchases and patron status went with the account: the tiles' download marks follow.
    updateTiles();
}

// A catalog that arrived shows the store can be reached, so the flag is cleared before the line is
// rewritten. The products themselves come in through setProducts.
void QSSampleStoreTileGrid::catalogUpdated()
{
    storeUnreachable = false;
    updateLoginStatus();
}

void QSSampleStoreTileGrid::serverErrorOccurred (juce::String message)
{
    // Only a store out of reach is said here; a refusal (a purchases request while signed out)
    // says nothing of the store's presence.
    if (!QSOnlineManager::isUnreachableError (message))
        return;

    storeUnreachable = true;
    updateLoginStatus();
}
