/*
 * Drives a QSTileGrid directly, without a window, and checks its layout, tile contents and click
 * reporting; a last test decodes embedded PNGs. TestModel feeds the grid fixed texts and
 * flat-coloured images, and records reported clicks once it is also added as a listener. The tests
 * change the model's fields first and then call updateTiles or refreshTile, because a plain field
 * write tells the grid nothing. Widths are mostly written as the wanted content width plus the
 * scroll bar's thickness, so the expected numbers do not depend on that thickness.
 */
#include "ui/QSUiTestSupport.h"

#include "ui/store/QSTileGrid.h"

#include <BinaryData.h>
#include <gtest/gtest.h>

/*
    The store's tile grid as a user meets it: columns for the width it is given, the tiles'
    places, their texts and corner icons, and which presses are clicks.
*/
namespace
{
// One flat colour keeps its value when the picture is scaled, so a single pixel of a snapshot is
// enough to tell which image was drawn there.
juce::Image solid (juce::Colour colour)
{
    juce::Image image (juce::Image::ARGB, 16, 16, true);
    image.clear (image.getBounds(), colour);
    return image;
}

struct TestModel : QSTileGrid::Model, QSTileGrid::Listener
{
    int count = 0;
    bool withIcons = true;
    std::vector<int> clicks;

    int getNumTiles (QSTileGrid&) override { return count; }
    juce::String getTileTitle (QSTileGrid&, int index) override { return "Title " + juce::String (index); }
    juce::String getTileSubtitle (QSTileGrid&, int index) override { return "Publisher " + juce::String (index); }
    juce::String getTileBadgeText (QSTileGrid&, int) override { return "FREE"; }
    juce::Image getTileImage (QSTileGrid&, int) override { return solid (juce::Colours::darkcyan); }
    juce::Image getTileStatusImage (QSTileGrid&, int) override
    {
        // A null image stands for "no icon"; the grid test expects the icon component to be hidden
        // then.
        return withIcons ? solid (juce::Colours::green) : juce::Image();
    }
    juce::Image getTileOverlayImage (QSTileGrid&, int) override { return withIcons ? solid (juce::Colours::red) : juce::Image(); }
    void tileClicked (QSTileGrid&, QSTileGrid::Tile&, int index) override { clicks.push_back (index); }
};

TEST (QSTileGridTest, ColumnsTileSizesAndContainerHeightFollowTheWidth)
{
    struct GeometryCase
    {
        int width;
        int tiles;
        int columns;
    };

    // Declared before the grid, so it is destroyed after it: the grid is handed this object's
    // address.
    TestModel model;
    QSTileGrid grid;
    grid.setModel (&model);
    const int bar = grid.getViewport().getScrollBarThickness();

    for (const auto& c : { GeometryCase { 150, 3, 1 }, GeometryCase { 600 + bar, 0, 3 }, GeometryCase { 799 + bar, 3, 3 },
                           GeometryCase { 800 + bar, 4, 4 }, GeometryCase { 800 + bar, 4096, 4 }, GeometryCase { 3000, 9, 4 },
                           GeometryCase { bar, 2, 1 } })
    {
        SCOPED_TRACE (juce::String (c.width) + " px, " + juce::String (c.tiles) + " tiles");
        model.count = c.tiles;
        grid.updateTiles();
        grid.setBounds (0, 0, c.width, 500);
        // JUCE's setBounds calls resized only when the size changes. The 4 and 4096 tile cases
        // share one size, so this call makes the layout run for the new count too.
        grid.resized();

        const int available = c.width - bar;
        EXPECT_EQ (grid.getNumColumns(), c.columns);
        // Integer division drops the remainder: 799 px in 3 columns gives 266. At a width of just
        // the scroll bar nothing is left, so the size is 0 and the column count must still be 1.
        EXPECT_EQ (grid.getTileSize(), available / c.columns);
        EXPECT_EQ (grid.getNumTiles(), c.tiles);
        // A full last row is followed by one empty row: no tiles still give one row's height.
        EXPECT_EQ (grid.getContainer().getHeight(), (c.tiles / c.columns + 1) * (grid.getTileSize() + 60) + 20);
        EXPECT_EQ (grid.getContainer().getWidth(), juce::jmax (0, available));
    }
}

TEST (QSTileGridTest, TilesSitInColumnsWithTheirTextsAndCornerIcons)
{
    TestModel model;
    model.count = 5;
    QSTileGrid grid;
    grid.setModel (&model);
    const int bar = grid.getViewport().getScrollBarThickness();
    grid.setBounds (0, 0, 800 + bar, 600);

    EXPECT_EQ (grid.getNumColumns(), 4);
    const auto* first = grid.getTile (0);
    const auto* fifth = grid.getTile (4);
    // Tile height is the 200 px width plus 40, and rows are 260 apart. Index 4 with 4 columns is
    // row 1, column 0, hence y = 20 + 260 = 280.
    EXPECT_EQ (first->getBounds(), juce::Rectangle<int> (20, 20, 200, 240));
    EXPECT_EQ (fifth->getBounds(), juce::Rectangle<int> (20, 280, 200, 240));
    // The gap spreads the columns over the width: (800 - 4 * 200 - 40) / 3 is below 20, so 20.
    EXPECT_EQ (grid.getTile (1)->getX(), 240);

    EXPECT_EQ (first->titleLabel.getText(), "Title 0");
    EXPECT_EQ (first->subtitleLabel.getText(), "Publisher 0");
    EXPECT_EQ (first->badgeLabel.getText(), "FREE");
    // Both icons are 20 px and placed from the tile's right edge: 200 - 20 - 5 = 175 here, and 200
    // - 20 - 10 = 170 for the status icon.
    EXPECT_EQ (first->overlayImage.getBounds(), juce::Rectangle<int> (175, 5, 20, 20));
    EXPECT_EQ (first->statusImage.getBounds(), juce::Rectangle<int> (170, 170, 20, 20));
    EXPECT_TRUE (first->overlayImage.isVisible());
    EXPECT_TRUE (first->statusImage.isVisible());

    // Icons that go away on a refresh are hidden; refreshing outside the tiles changes nothing.
    model.withIcons = false;
    grid.refreshTile (0);
    grid.refreshTile (-1);
    grid.refreshTile (5);
    EXPECT_FALSE (grid.getTile (0)->overlayImage.isVisible());
    EXPECT_FALSE (grid.getTile (0)->statusImage.isVisible());
    // Tile 1 was not refreshed, so it keeps the icon it took before withIcons was cleared.
    EXPECT_TRUE (grid.getTile (1)->statusImage.isVisible());

    // Fewer tiles: the first ones are kept, not made anew.
    auto* kept = grid.getTile (0);
    model.count = 2;
    grid.updateTiles();
    EXPECT_EQ (grid.getNumTiles(), 2);
    EXPECT_EQ (grid.getTile (0), kept);
    EXPECT_EQ (grid.getContainer().getNumChildComponents(), 2);

    model.withIcons = true;
    // Tile 0 is a kept tile whose icons were hidden above, so the green pixel below also needs
    // updateTiles to read the model again for existing tiles.
    grid.updateTiles();
    const auto shot = qsui::saveSnapshot (grid, "tile-grid");
    EXPECT_EQ (shot.getPixelAt (20 + 100, 20 + 100), juce::Colours::darkcyan);
    // Tile 0 starts at (20, 20), and (180, 180) inside it is the middle of the status icon, which
    // spans 170 to 190 both ways.
    EXPECT_EQ (shot.getPixelAt (20 + 180, 20 + 180), juce::Colours::green);
}

TEST (QSTileGridTest, APressReleasedFarAwayIsNoClick)
{
    TestModel model;
    model.count = 2;
    QSTileGrid grid;
    grid.setModel (&model);
    grid.addListener (&model);
    grid.setBounds (0, 0, 800 + grid.getViewport().getScrollBarThickness(), 600);
    auto& tile = *grid.getTile (1);

    struct PressCase
    {
        juce::Point<float> release;
        bool click;
    };

    // The tile is 200 x 240: a click ends less than 100 across and 120 down from the press.
    for (const auto& c : { PressCase { { 100, 100 }, true }, PressCase { { 199, 100 }, true }, PressCase { { 200, 100 }, false },
                           PressCase { { 100, 219 }, true }, PressCase { { 100, 220 }, false }, PressCase { { 1, 1 }, true },
                           PressCase { { 0, 0 }, false } })
    {
        SCOPED_TRACE (c.release.toString());
        model.clicks.clear();
        const auto down = qsui::mouseEvent (tile, { 100, 100 }, juce::ModifierKeys::leftButtonModifier);
        tile.mouseDown (down);
        tile.mouseUp (down.withNewPosition (c.release));
        // Releasing at (1, 1) is 99 px off on both axes, about 140 px in a straight line, and
        // still counts: each axis has its own limit. At (0, 0) the 100 px across already rules it
        // out.
        EXPECT_EQ (model.clicks, c.click ? std::vector<int> { 1 } : std::vector<int> {});
    }

    // A release with no press before it reports nothing.
    model.clicks.clear();
    // The last case above ended in a rejected release, so this also checks that no press is left
    // over from it.
    tile.mouseUp (qsui::mouseEvent (tile, { 100, 100 }, {}));
    EXPECT_TRUE (model.clicks.empty());
    grid.removeListener (&model);
}
TEST (QSTileGridTest, TheStoreIconsAreEmbeddedAtTheirSizes)
{
    struct IconCase
    {
        const void* data;
        int size;
        int width;
        int height;
    };

    for (const auto& c : { IconCase { BinaryData::reload_solid_btn_png, BinaryData::reload_solid_btn_pngSize, 60, 60 },
                           IconCase { BinaryData::reload_solid_btn_over_png, BinaryData::reload_solid_btn_over_pngSize, 60, 60 },
                           IconCase { BinaryData::gift_icon_black_png, BinaryData::gift_icon_black_pngSize, 512, 512 },
                           IconCase { BinaryData::download_solid_png, BinaryData::download_solid_pngSize, 100, 100 },
                           IconCase { BinaryData::check_circle_solid_png, BinaryData::check_circle_solid_pngSize, 100, 100 },
                           IconCase { BinaryData::available_update_png, BinaryData::available_update_pngSize, 256, 256 },
                           IconCase { BinaryData::three_dots_png, BinaryData::three_dots_pngSize, 100, 100 },
                           IconCase { BinaryData::back_arrow_dotted_png, BinaryData::back_arrow_dotted_pngSize, 46, 36 } })
    {
        const auto image = juce::ImageCache::getFromMemory (c.data, c.size);
        // Data that cannot be decoded gives a null image, whose width and height are 0, so it
        // fails here.
        EXPECT_EQ (image.getWidth(), c.width);
        EXPECT_EQ (image.getHeight(), c.height);
        // A fully transparent picture of the right size would pass both checks above.
        EXPECT_GT (qsui::maxAlpha (image), 0x80) << "drawn, not empty";
    }
}
} // namespace
