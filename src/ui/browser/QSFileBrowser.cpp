/*
 * Builds the browser page and keeps three things in step: the tree, the search lists that filter
 * it, and the detail pane. Changes of search text, library folder or catalog end in refresh, which
 * collects the lists again before the rows reopen. Selection callbacks from the rows set
 * shownLibraryPath, which decides in resized and paint whether the pane takes half the width. Load
 * requests are only passed on to the listeners.
 */
#include "ui/browser/QSFileBrowser.h"

#include "core/QSLogger.h"
#include "dialogs/QSModalManager.h"
#include "ui/QSLookAndFeel.h"

#include <BinaryData.h>

namespace
{
// One picture serves the three states, told apart by opacity: 1.0 normally, 0.8 under the mouse,
// 0.3 while pressed. It scales with the button and keeps its proportions.
void setButtonImage (juce::ImageButton& button, const void* data, int size)
{
    const auto image = juce::ImageCache::getFromMemory (data, size);
    button.setImages (false, true, true, image, 1.0f, {}, image, 0.8f, {}, image, 0.3f, {});
}
} // namespace

// The root row is given the addresses of the two search lists, so they must be constructed before
// it, and later searches refill them in place.
QSFileBrowser::QSFileBrowser (QSModalManager& modals, QSDatabase& catalog, QSFileManager& libraryManager) :
    database (catalog),
    modalManager (modals),
    fileManager (libraryManager),
    rootItem (this, catalog, libraryManager.getLibraryFolderPath(), {}, {}, QSFileBrowserTreeViewItem::typeRoot, 0, {}, {},
              &matchedItems, &visibleFolders)
{
    tree.setRootItem (&rootItem);
    tree.setRootItemVisible (false);
    tree.setMultiSelectEnabled (true);
    addAndMakeVisible (tree);

    setButtonImage (newFolderButton, BinaryData::folder_plus_solid_png, BinaryData::folder_plus_solid_pngSize);
    newFolderButton.addListener (this);
    addAndMakeVisible (newFolderButton);

    searchBox.setMultiLine (false);
    searchBox.setJustification (juce::Justification::centredLeft);
    searchBox.setColour (juce::TextEditor::backgroundColourId, juce::Colours::white);
    searchBox.setColour (juce::TextEditor::textColourId, juce::Colour (QSLookAndFeel::searchTextColour));
    searchBox.setTextToShowWhenEmpty ("Search", juce::Colour (QSLookAndFeel::searchHintColour));
    searchBox.addListener (this);
    addAndMakeVisible (searchBox);

    setButtonImage (optionsButton, BinaryData::bars_solid_png, BinaryData::bars_solid_pngSize);
    addAndMakeVisible (optionsButton);
    optionsButton.addListener (this);

    detail.addListener (this);
    addChildComponent (detail);

    searchText = {};
    refresh (&rootItem);
    // Listening to the catalog and the library manager starts last, once the tree is built and
    // filled.
    database.addListener (this);
    fileManager.addListener (this);
}

QSFileBrowser::~QSFileBrowser()
{
    fileManager.removeListener (this);
    newFolderButton.removeListener (this);
    optionsButton.removeListener (this);
    searchBox.removeListener (this);
    detail.removeListener (this);
    database.removeListener (this);
    // The root row is a member declared after the tree and is destroyed before it, so the tree
    // must let go of it here.
    tree.setRootItem (nullptr);
}

//==============================================================================
void QSFileBrowser::collectSearchLists (const juce::String& scope, bool append)
{
    // Appending keeps the matches already held; the folder list starts over either way. With no
    // search text, nothing is added.
    if (!append)
        matchedItems.clear();

    visibleFolders.clear();

    if (searchText.isEmpty())
        return;

    for (const auto& row : database.search (searchText, QSDatabaseSearchIndexFile::kindFolder, scope))
        visibleFolders.add (juce::String::fromUTF8 (row.path.c_str()));

    const juce::File scopeFolder (scope);

    for (const auto& row : database.search (searchText, QSDatabaseSearchIndexFile::kindSampleLibrary, scope))
    {
        const auto path = juce::String::fromUTF8 (row.path.c_str());
        matchedItems.add (path);

        // The folders on the way down to a found library show too, up to ten of them.
        auto parent = juce::File (path).getParentDirectory();

        // With scope /S, a match at /S/A/B/x adds /S/A/B and /S/A, then stops at /S.
        for (int steps = 0; steps < 10; ++steps)
        {
            if (parent.getFullPathName().isEmpty() || parent == scopeFolder || !parent.exists())
                break;

            if (!QSFileBrowserTreeViewItem::containsPath (visibleFolders, parent.getFullPathName()))
                visibleFolders.add (parent.getFullPathName());

            const auto next = parent.getParentDirectory();

            // At the top of the file system a folder is its own parent, which ends the walk.
            if (next == parent)
                break;

            parent = next;
        }
    }
}

// Whichever row is passed, the lists are collected for the whole library folder, and the filter
// text is set before any row reopens. A null item does nothing.
void QSFileBrowser::refresh (juce::TreeViewItem* item)
{
    if (item == nullptr)
        return;

    collectSearchLists (fileManager.getLibraryFolderPath(), false);
    rootItem.filterText = searchText;

    // The open rows must be recorded before the item closes, or there would be nothing to restore.
    // Scroll position and selection are not part of what is restored.
    const auto openness = tree.getOpennessState (false);
    item->setOpen (false);

    if (openness != nullptr)
        tree.restoreOpennessState (*openness, false);
}

// An unchanged text is ignored unless force asks for the search to run again.
void QSFileBrowser::setSearchText (const juce::String& text, bool force)
{
    if (text == searchText && !force)
        return;

    searchText = text;
    refresh (&rootItem);
}

void QSFileBrowser::textEditorReturnKeyPressed (juce::TextEditor& editor)
{
    if (&editor == &searchBox)
        setSearchText (searchBox.getText(), false);
}

void QSFileBrowser::sampleLibraryDirectoryChanged (const juce::String& path)
{
    // The tree shows the folder the library manager uses, not the one it used when it was made.
    if (juce::File (path) == juce::File (rootItem.path))
        return;

    // The pane and the selection belong to rows of the old folder, so both are cleared before the
    // root takes its new path.
    closeDetail();
    tree.clearSelectedItems();
    rootItem.path = path;
    refresh (&rootItem);
    resized();
}

void QSFileBrowser::sampleLibraryDeleted (int)
{
    // The catalog announces a deletion on the deleting thread, with its lock held; rows are the
    // message thread's alone.
    if (!juce::MessageManager::existsAndIsCurrentThread())
    {
        // The call runs later, and the browser may be gone by then; the safe pointer turns it into
        // nothing.
        juce::Component::SafePointer<QSFileBrowser> self (this);
        juce::MessageManager::callAsync (
            [self]
            {
                if (self != nullptr)
                    self->refresh (&self->rootItem);
            });
        return;
    }

    refresh (&rootItem);
}

//==============================================================================
void QSFileBrowser::resized()
{
    juce::FlexBox controls;
    controls.flexDirection = juce::FlexBox::Direction::row;
    controls.items.add (juce::FlexItem (newFolderButton).withWidth (30.0f));
    controls.items.add (juce::FlexItem (searchBox).withFlex (1.0f).withMargin ({ 2.0f, 0.0f, 2.0f, 0.0f }));
    controls.items.add (juce::FlexItem (optionsButton).withWidth (30.0f));

    juce::FlexBox column;
    column.flexDirection = juce::FlexBox::Direction::column;
    column.items.add (juce::FlexItem (tree).withFlex (1.0f));
    column.items.add (juce::FlexItem (controls).withHeight ((float) controlRowHeight).withMargin ({ 2.0f, 0.0f, 0.0f, 0.0f }));

    juce::FlexBox outer;
    outer.flexDirection = juce::FlexBox::Direction::row;
    outer.items.add (juce::FlexItem (column).withFlex (1.0f));

    // The pane joins the layout only while a library is shown. Both sides have flex 1, so a page
    // 800 pixels wide gives them 400 each.
    if (shownLibraryPath.isNotEmpty())
        outer.items.add (juce::FlexItem (detail).withFlex (1.0f));

    outer.performLayout (getLocalBounds());
}

void QSFileBrowser::paint (juce::Graphics& g)
{
    // The line falls in the 2-pixel margin above the 30-pixel control row: at height 400 the row
    // starts at 370 and the line is at 369. It ends where the detail pane begins.
    const auto y = (float) (getHeight() - 31);
    const auto right = shownLibraryPath.isNotEmpty() ? (float) getWidth() / 2.0f : (float) getWidth();
    g.setColour (juce::Colour (0xffd3d3d3));
    g.drawLine (0.0f, y, right, y, 1.0f);
}

//==============================================================================
void QSFileBrowser::folderSelected (const juce::String&)
{
    resized();
}

void QSFileBrowser::folderDeselected (const juce::String&)
{
    resized();
}

void QSFileBrowser::sampleLibrarySelected (const juce::String& path, const QSDatabaseSampleLibrary& record)
{
    detail.setVisible (true);
    // The path must be set before resized, which reads it to make room for the pane.
    shownLibraryPath = path;
    detail.showSampleLibrary (path, record);
    resized();
    repaint();
}

// Several rows can be selected at once, so the pane moves on to another selected library before it
// closes. With A and B selected and A shown, deselecting A shows B, while deselecting B leaves A
// in place.
void QSFileBrowser::sampleLibraryDeselected (const juce::String& path)
{
    if (juce::File (shownLibraryPath) == juce::File (path))
        shownLibraryPath = {};

    QSFileBrowserTreeViewItem* selectedLibrary = nullptr;

    for (int i = 0; i < tree.getNumSelectedItems() && selectedLibrary == nullptr; ++i)
        if (auto* row = dynamic_cast<QSFileBrowserTreeViewItem*> (tree.getSelectedItem (i)))
            if (row->itemType == QSFileBrowserTreeViewItem::typeSampleLibrary)
                selectedLibrary = row;

    if (selectedLibrary != nullptr)
    {
        if (shownLibraryPath.isEmpty())
        {
            shownLibraryPath = selectedLibrary->path;
            detail.showSampleLibrary (selectedLibrary->path, selectedLibrary->libraryRecord);
        }
    }
    else
    {
        shownLibraryPath = {};
        detail.setVisible (false);
    }

    resized();
    repaint();
}

void QSFileBrowser::loadSampleLibrary (const juce::String& path, const QSDatabaseSampleLibrary& record)
{
    listeners.call ([&] (Listener& l) { l.sampleLibraryLoadRequested (path, record); });
}

void QSFileBrowser::loadPreset (const juce::String& path, const QSDatabasePreset& record)
{
    listeners.call ([&] (Listener& l) { l.presetLoadRequested (path, record); });
}

void QSFileBrowser::loadButtonClicked (const juce::String& path, const QSDatabaseSampleLibrary& record)
{
    listeners.call ([&] (Listener& l) { l.sampleLibraryLoadRequested (path, record); });
}

QSDatabaseSampleLibrary QSFileBrowser::toggleSampleLibraryFavorite (int catalogId)
{
    return database.toggleSampleLibraryFavorite (catalogId);
}

QSDatabasePreset QSFileBrowser::togglePresetFavorite (int catalogId)
{
    return database.togglePresetFavorite (catalogId);
}

// Changes the state only; callers must call resized afterwards to give the tree its full width
// back.
void QSFileBrowser::closeDetail()
{
    shownLibraryPath = {};
    detail.setVisible (false);
}
