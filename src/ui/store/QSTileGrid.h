#pragma once

#include "ui/QSLabel.h"

#include <juce_gui_basics/juce_gui_basics.h>

/*
    A scrolling grid of equal picture tiles, each with a title, a subtitle, a short badge and two
    corner icons. It knows nothing of what it shows: a Model gives the number of tiles and each
    tile's texts and pictures, and a click on a tile reaches the Listeners with its index.

    Layout: columns of at least 200 pixels, at most four, always at least one (a grid narrower
    than one column still shows its tiles in one); the tiles' square pictures are one column
    wide with 40 pixels of text below. Tiles are kept and only refreshed when the model changes;
    only the difference in count is created or deleted.

    Message thread only.
*/
class QSTileGrid : public juce::Component
{
public:
    static constexpr int minimumColumnWidth = 200;
    static constexpr int maximumColumns = 4;
    static constexpr int margin = 20;
    static constexpr int textHeight = 40;
    /** The title's line under the picture; the publisher's begins right below it. */
    static constexpr int titleLineHeight = 15;

    class Tile;

    class Model
    {
    public:
        virtual ~Model() = default;
        virtual int getNumTiles (QSTileGrid& grid) = 0;
        virtual juce::String getTileTitle (QSTileGrid& grid, int index) = 0;
        virtual juce::String getTileSubtitle (QSTileGrid& grid, int index) = 0;
        virtual juce::String getTileBadgeText (QSTileGrid& grid, int index) = 0;
        virtual juce::Image getTileImage (QSTileGrid& grid, int index) = 0;
        /** Lower-right corner icon; a null image hides it. */
        virtual juce::Image getTileStatusImage (QSTileGrid& grid, int index) = 0;
        /** Upper-right corner icon; a null image hides it. */
        virtual juce::Image getTileOverlayImage (QSTileGrid& grid, int index) = 0;
    };

    class Listener
    {
    public:
        virtual ~Listener() = default;
        virtual void tileClicked (QSTileGrid& grid, Tile& tile, int index) = 0;
    };

    class Tile : public juce::Component
    {
    public:
        explicit Tile (QSTileGrid& owner);

        void paint (juce::Graphics& g) override;
        void resized() override;
        void mouseDown (const juce::MouseEvent& event) override;
        void mouseUp (const juce::MouseEvent& event) override;

        QSLabel titleLabel, subtitleLabel, badgeLabel;
        juce::ImageComponent image, overlayImage, statusImage;

    private:
        QSTileGrid& grid;
        bool pressed = false;

        JUCE_DECLARE_NON_COPYABLE (Tile)
    };

    /** Holds the tiles and places them in the grid's columns. */
    class TileContainer : public juce::Component
    {
    public:
        explicit TileContainer (QSTileGrid& owner) : grid (owner) { }
        void resized() override;

    private:
        QSTileGrid& grid;
    };

    QSTileGrid();
    ~QSTileGrid() override;

    /** The model is not owned and must outlive its use here. */
    void setModel (Model* newModel);
    Model* getModel() const noexcept { return model; }

    /** Makes the tile count the model's and refreshes every tile. */
    void updateTiles();
    /** Loads the model's texts and pictures into one tile; an index outside the tiles does nothing. */
    void refreshTile (int index);

    void addListener (Listener* listener) { listeners.add (listener); }
    void removeListener (Listener* listener) { listeners.remove (listener); }

    int getNumColumns() const noexcept { return numColumns; }
    int getTileSize() const noexcept { return tileSize; }
    int getNumTiles() const noexcept { return tiles.size(); }
    Tile* getTile (int index) const noexcept { return tiles[index]; }
    TileContainer& getContainer() noexcept { return container; }
    juce::Viewport& getViewport() noexcept { return viewport; }

    void paint (juce::Graphics& g) override;
    void resized() override;

protected:
    /** Columns for an available width: one per 200 pixels, at most four, and one even when the
        width is below a column's (where the plain division would give none). */
    static int getColumnsForWidth (int availableWidth) noexcept;
    /** The gap between columns of that width in a container of that width: the room left after
        the columns and both margins, shared out, and never below the margin. */
    static int getColumnGap (int containerWidth, int columns, int size) noexcept;
    /** Sets the columns and column width the container places its tiles by; derived grids that
        size their tiles differently call it from their own resized. */
    void setColumnLayout (int columns, int size) noexcept;

private:
    juce::ListenerList<Listener> listeners;
    TileContainer container { *this };
    juce::Viewport viewport;
    int numColumns = maximumColumns;
    int tileSize = minimumColumnWidth;
    juce::OwnedArray<Tile> tiles;
    Model* model = nullptr;

    JUCE_DECLARE_NON_COPYABLE (QSTileGrid)
};
