/*
 * Keeps a row of Tile components equal in number to what the model reports, fills them from the
 * model and places them in columns inside a viewport. updateTiles settles the count and
 * refreshTile loads one tile, while placing is separate: resized() works out columns and size,
 * stores them through setColumnLayout and then sizes the container, whose own resized() puts the
 * tiles in place. The tiles array and the container's children run in the same order, so one index
 * serves both. A click travels from the tile through the grid's listeners with that index.
 */
#include "QSTileGrid.h"

QSTileGrid::Tile::Tile (QSTileGrid& owner) : grid (owner)
{
    // The order is also the stacking order: both icons come after the picture and so are drawn
    // over it.
    for (auto* child : std::initializer_list<juce::Component*> { &titleLabel, &subtitleLabel, &badgeLabel, &image, &overlayImage,
                                                                 &statusImage })
    {
        // Clicks reach the tile itself, whichever part of it is pressed.
        child->setInterceptsMouseClicks (false, false);
        addAndMakeVisible (*child);
    }

    titleLabel.setJustificationType (juce::Justification::topLeft);
    titleLabel.setColour (juce::Label::textColourId, juce::Colour (0xff555555));
    titleLabel.setFontHeight (14.0f);
    subtitleLabel.setJustificationType (juce::Justification::topLeft);
    subtitleLabel.setColour (juce::Label::textColourId, juce::Colour (0xff808080));
    subtitleLabel.setFontHeight (14.0f);
    badgeLabel.setJustificationType (juce::Justification::topRight);
    badgeLabel.setColour (juce::Label::textColourId, juce::Colour (0xff808080));
    badgeLabel.setFontHeight (14.0f);
    overlayImage.setAlpha (0.5f);
}

void QSTileGrid::Tile::paint (juce::Graphics& g)
{
    g.fillAll (juce::Colours::white);
}

void QSTileGrid::Tile::resized()
{
    const int w = getWidth();
    const int h = getHeight();
    // The container makes tiles 40 higher than wide, so a tile of 225 by 265 gets a picture of 225
    // by 225. The title then starts at 228 and ends at 243, and its width of 170 stops 5 short of
    // the badge at 175.
    const int s = juce::jmin (w, h - textHeight);

    image.setBounds (0, 0, s, s);
    overlayImage.setBounds (s - 25, 5, 20, 20);
    statusImage.setBounds (s - 30, s - 30, 20, 20);
    // One line high, ending where the publisher's line begins: a title too long for it is
    // narrowed and cut short rather than wrapped onto the line below.
    titleLabel.setBounds (0, h - 37, s - 55, titleLineHeight);
    badgeLabel.setBounds (s - 50, h - 37, 50, 30);
    subtitleLabel.setBounds (0, h - 22, s, 30);
}

void QSTileGrid::Tile::mouseDown (const juce::MouseEvent&)
{
    pressed = true;
}

void QSTileGrid::Tile::mouseUp (const juce::MouseEvent& event)
{
    if (!pressed)
        return;

    // Cleared before the distance check, so a drag does not leave the tile pressed.
    pressed = false;

    // A press that ends far from where it began is a drag (a scroll, say), not a click.
    const auto start = event.getMouseDownPosition().toFloat();
    const auto end = event.getPosition().toFloat();

    // The limit is half the tile each way: on a tile of 225 by 265, a move of 111 across still
    // counts as a click and one of 112 does not.
    if (std::abs (end.x - start.x) >= (float) (getWidth() / 2) || std::abs (end.y - start.y) >= (float) (getHeight() / 2))
        return;

    // Looked up at each click, since a tile does not store its own index.
    const int index = grid.tiles.indexOf (this);
    grid.listeners.call ([this, index] (Listener& l) { l.tileClicked (grid, *this, index); });
}

// Relies on setColumnLayout having been called with the current width, and on its promise of at
// least one column, as the loop below divides by the count.
void QSTileGrid::TileContainer::resized()
{
    const int columns = grid.numColumns;
    const int size = grid.tileSize;
    const int gap = getColumnGap (getWidth(), columns, size);

    juce::Grid layout;
    layout.columnGap = juce::Grid::Px (gap);
    layout.rowGap = juce::Grid::Px (margin);

    for (int i = 0; i < columns; ++i)
        layout.templateColumns.add (juce::Grid::TrackInfo (juce::Grid::Px (size)));

    for (int i = 0; i < getNumChildComponents(); ++i)
    {
        // Every first tile of a row adds that row: 5 tiles in 4 columns add one at index 0 and one
        // at index 4.
        if (i % columns == 0)
            layout.templateRows.add (juce::Grid::TrackInfo (juce::Grid::Px (size + textHeight)));

        layout.items.add (juce::GridItem (getChildComponent (i)));
    }

    layout.performLayout ({ margin, margin, juce::jmax (0, getWidth() - 2 * margin), juce::jmax (0, getHeight() - 2 * margin) });
}

QSTileGrid::QSTileGrid()
{
    container.setSize (1000, 1000);
    viewport.setViewedComponent (&container, false);
    addAndMakeVisible (viewport);
}

// The array owns the tiles and the container merely lists them, so they are detached and then
// deleted. A derived grid that is its own model is already gone here, so the model must not be
// asked anything.
QSTileGrid::~QSTileGrid()
{
    container.removeAllChildren();
    tiles.clear();
}

// Setting the same model again does nothing; when its contents change, call updateTiles. Null
// takes all the tiles away.
void QSTileGrid::setModel (Model* newModel)
{
    if (newModel == model)
        return;

    model = newModel;
    repaint();
    updateTiles();
}

// Does not place anything: a new tile has no bounds until the container's resized() next runs.
void QSTileGrid::updateTiles()
{
    // A negative count is taken as 0, as the removal loop could never get down to it and would not
    // end.
    const int count = model != nullptr ? juce::jmax (0, model->getNumTiles (*this)) : 0;

    while (tiles.size() > count)
    {
        // The last child and the last array entry are the same tile, because both lists grow and
        // shrink at the end. It is detached before removeLast deletes it.
        container.removeChildComponent (container.getNumChildComponents() - 1);
        tiles.removeLast();
    }

    while (tiles.size() < count)
    {
        auto* tile = tiles.add (new Tile (*this));
        container.addAndMakeVisible (tile);
    }

    for (int i = 0; i < count; ++i)
        refreshTile (i);

    repaint();
}

void QSTileGrid::refreshTile (int index)
{
    if (model == nullptr || index < 0 || index >= tiles.size())
        return;

    auto& tile = *tiles[index];
    tile.titleLabel.setText (model->getTileTitle (*this, index), juce::dontSendNotification);
    tile.subtitleLabel.setText (model->getTileSubtitle (*this, index), juce::dontSendNotification);
    tile.badgeLabel.setText (model->getTileBadgeText (*this, index), juce::dontSendNotification);
    tile.image.setImage (model->getTileImage (*this, index));

    for (auto [component, picture] : { std::pair (&tile.overlayImage, model->getTileOverlayImage (*this, index)),
                                       std::pair (&tile.statusImage, model->getTileStatusImage (*this, index)) })
    {
        // A null picture hides the icon, and the component keeps its former picture unseen until a
        // valid one replaces it.
        component->setVisible (picture.isValid());

        if (picture.isValid())
            component->setImage (picture);
    }
}

void QSTileGrid::paint (juce::Graphics& g)
{
    g.fillAll (juce::Colours::white);
}

void QSTileGrid::resized()
{
    const int available = getWidth() - viewport.getScrollBarThickness();
    const int columns = getColumnsForWidth (available);
    // Must come before the container is sized, which places the tiles by these values.
    setColumnLayout (columns, available / columns);

    const int rows = tiles.size() / numColumns + 1;
    container.setSize (juce::jmax (0, available), rows * (tileSize + 60) + margin);
    viewport.setBounds (0, 0, getWidth(), getHeight());
}

// 650 gives 3 columns, 1000 would give 5 and is held at 4, and 150 or a negative width gives 1.
int QSTileGrid::getColumnsForWidth (int availableWidth) noexcept
{
    return juce::jlimit (1, maximumColumns, availableWidth / minimumColumnWidth);
}

// For 4 columns of 200 in 992, (992 - 800 - 40) / 3 gives 50; for columns of 225 it gives 17,
// which is raised to 20. A single column returns early, as the division would be by zero.
int QSTileGrid::getColumnGap (int containerWidth, int columns, int size) noexcept
{
    if (columns <= 1)
        return margin;

    return juce::jmax (margin, (int) ((double) (containerWidth - columns * size - 2 * margin) / (double) (columns - 1)));
}

// Stores the values with their lower limits and lays nothing out; the caller sizes the container
// afterwards.
void QSTileGrid::setColumnLayout (int columns, int size) noexcept
{
    numColumns = juce::jmax (1, columns);
    tileSize = juce::jmax (0, size);
}
