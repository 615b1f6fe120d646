/*
 * Implements the rows of a file tree that is read from disk and backed by a database. Opening a
 * row re-creates its children, and a preset or sample library the database does not know is
 * registered on the way, so browsing also fills the database. Filter text and path lists pass from
 * parent to child unchanged. Clicks, selection and menu choices go to the listener, and a
 * favourite toggle brings back a new record for the row to keep. A drop moves the files first,
 * reports each move, and then asks for a refresh, after which the row must not be used.
 */
#include "ui/browser/QSFileBrowserTreeViewItem.h"

#include "core/QSDesktopServices.h"
#include "core/QSFileUtilities.h"
#include "core/QSLogger.h"
#include "library/QSLibraryInfo.h"
#include "ui/QSAudioProcessorEditor.h"

#include <BinaryData.h>

#include <algorithm>

namespace
{
// Called on each paint of a starred row; the cache avoids decoding the embedded image again while
// it still holds it.
juce::Image embeddedImage (const void* data, int size)
{
    return juce::ImageCache::getFromMemory (data, size);
}

// Gives the rows a stable alphabetical order whatever order the disk lists them in: "bass" comes
// between "Amp" and "Choir". Paths that differ only in case compare as equal, so their order among
// themselves is not fixed.
void sortByPathIgnoringCase (juce::Array<juce::File>& files)
{
    std::sort (files.begin(), files.end(),
               [] (const juce::File& a, const juce::File& b)
               { return a.getFullPathName().compareIgnoreCase (b.getFullPathName()) < 0; });
}
} // namespace

// The listener and both path lists are kept as pointers and handed on to the children, so they
// have to outlive the rows. Either list may be null, which the filter tests treat as no match.
QSFileBrowserTreeViewItem::QSFileBrowserTreeViewItem (Listener* owner, QSDatabase& catalog, const juce::String& itemPath,
                                                      const QSDatabaseSampleLibrary& library, const QSDatabasePreset& preset,
                                                      int type, int id, const juce::String& name, const juce::String& filter,
                                                      const juce::StringArray* matched, const juce::StringArray* visible) :
    database (catalog),
    itemType (type),
    catalogId (id),
    displayName (name),
    path (itemPath),
    libraryRecord (library),
    presetRecord (preset),
    listener (owner),
    filterText (filter),
    matchedItems (matched),
    visibleFolders (visible)
{
    // The suffix goes on the displayed text only: a record named "Pads" is drawn as "Pads [Sample
    // Library]", while the record and path stay as they are.
    if (itemType == typeSampleLibrary)
        displayName << " [Sample Library]";
    else if (itemType == typePreset)
        displayName << " [Preset]";
}

QSFileBrowserTreeViewItem::~QSFileBrowserTreeViewItem() = default;

// Compares as juce::File and not as text, so the platform's own rule on upper and lower case
// decides. An empty list gives false.
bool QSFileBrowserTreeViewItem::containsPath (const juce::StringArray& paths, const juce::String& wanted)
{
    const juce::File file (wanted);
    return std::any_of (paths.begin(), paths.end(), [&file] (const juce::String& p) { return juce::File (p) == file; });
}

// The tree view uses these names to find rows again when it restores which ones were open. The
// type prefix keeps a folder and a sample library at the same path apart, so a folder that becomes
// a library does not inherit the folder's state.
juce::String QSFileBrowserTreeViewItem::getUniqueName() const
{
    switch (itemType)
    {
        case typeRoot:
            return "Root";
        case typeFolder:
            return "Folder_" + path;
        case typeSampleLibrary:
            return "SampleLibrary_" + path;
        case typePreset:
            return "Preset_" + path;
        default:
            return {};
    }
}

//==============================================================================
void QSFileBrowserTreeViewItem::itemOpennessChanged (bool isNowOpen)
{
    // Closing keeps the children, stale or not, until the row is opened again.
    if (isNowOpen && itemType != typePreset)
        readChildren();
}

// Rebuilds the children from disk: a sample library gets its presets only, while a root or folder
// gets its subfolders first and then its presets and libraries, each group sorted by path.
void QSFileBrowserTreeViewItem::readChildren()
{
    // Deletes the old child rows, so no pointer to one may be kept across a reopening. Without
    // this, each opening would add the same rows once more.
    clearSubItems();

    const juce::File folder (path);

    // Presets found here are registered with this library's name and ids. The early return means
    // directories inside a library get no rows of their own.
    if (itemType == typeSampleLibrary)
    {
        for (const auto& file : findFilesRecursively (folder, 1, juce::File::findFiles, "*.qspreset"))
            addPresetItem (file, libraryRecord.name, libraryRecord.sampleLibraryId, libraryRecord.productId,
                           file.getFileNameWithoutExtension(), false);
        return;
    }

    auto folders = findFilesRecursively (folder, 0, juce::File::findDirectories, "*");
    sortByPathIgnoringCase (folders);

    for (const auto& child : folders)
    {
        // With a filter, a folder is shown if it is in the list of visible folders or if its own
        // name contains the text: "pad" keeps "Warm Pads".
        const bool shown = filterText.isEmpty()
                           || (visibleFolders != nullptr && containsPath (*visibleFolders, child.getFullPathName()))
                           || child.getFileNameWithoutExtension().containsIgnoreCase (filterText);

        // A directory that counts as a sample library gets no folder row here; library rows come
        // from the second loop.
        if (!shown || QSLibraryInfo::isSampleLibrary (child))
            continue;

        addSubItem (new QSFileBrowserTreeViewItem (listener, database, child.getFullPathName(), {}, {}, typeFolder, 0,
                                                   child.getFileNameWithoutExtension(), filterText, matchedItems,
                                                   visibleFolders));
    }

    auto items = findLibraryItems (folder, 0);
    sortByPathIgnoringCase (items);
    // A match on the folder's own name shows all the items directly in it: with the filter "pad",
    // a folder "Pads" also lists "Bass.qspreset".
    const bool folderMatches = folder.getFileName().containsIgnoreCase (filterText);

    for (const auto& item : items)
    {
        const bool shown = filterText.isEmpty() || folderMatches
                           || (matchedItems != nullptr && containsPath (*matchedItems, item.getFullPathName()));

        if (!shown)
            continue;

        // A preset outside a library is passed with an empty library name and the id -1. The final
        // true says the filter has been applied here already, so addPresetItem does not test it
        // again.
        if (item.getFileExtension() == ".qspreset")
            addPresetItem (item, {}, -1, {}, item.getFileNameWithoutExtension(), true);
        else if (QSLibraryInfo::isSampleLibrary (item))
            addSampleLibraryItem (item, item.getFileNameWithoutExtension());
        // Anything else (a ".zip" archive) gets no row.
    }
}

// Returns true only if a row was added; false means that the file could not be registered or that
// the filter hides it.
bool QSFileBrowserTreeViewItem::addPresetItem (const juce::File& file, const juce::String& libraryName, int libraryId,
                                               const juce::String& productId, const juce::String& presetName, bool inFolder)
{
    // Looked up by URL first, so that a file already known is not registered again each time the
    // row is opened. A presetId of -1 marks a record that was not found.
    auto record = database.findPresetByUrl (juce::URL (file));

    if (record.presetId == -1)
    {
        // The registering call works on copies, so the filter test further down still sees the
        // library name the caller passed.
        auto registeredLibraryName = libraryName;
        auto registeredLibraryId = libraryId;
        auto registeredProductId = productId;
        const auto id =
            database.addPresetFile (file, presetName, registeredLibraryName, registeredLibraryId, registeredProductId);

        if (id != -1)
            record = database.getPreset (id);
    }

    if (record.presetId == -1)
        return false;

    // Applies to presets inside a library. It comes after the registration, so a preset the filter
    // hides is in the database all the same. A match on the library's name shows all its presets:
    // "pad" lists everything in "Warm Pads".
    if (!inFolder && filterText.isNotEmpty())
    {
        const bool shown = (matchedItems != nullptr && containsPath (*matchedItems, file.getFullPathName()))
                           || libraryName.containsIgnoreCase (filterText) || presetName.containsIgnoreCase (filterText);

        if (!shown)
            return false;
    }

    // The row takes its name from the record and not from the file, so the two may differ.
    addSubItem (new QSFileBrowserTreeViewItem (listener, database, file.getFullPathName(), {}, record, typePreset,
                                               record.presetId, record.name, filterText, matchedItems, visibleFolders));
    return true;
}

// Works like addPresetItem, but without a filter test, because readChildren has done it before
// calling. Returns false, with no row added, if the library is neither known nor can be
// registered.
bool QSFileBrowserTreeViewItem::addSampleLibraryItem (const juce::File& file, const juce::String& name)
{
    auto record = database.findSampleLibraryByUrl (juce::URL (file));

    if (record.sampleLibraryId == -1)
    {
        auto registeredName = name;
        juce::String productId;
        const auto id = database.addOrUpdateSampleLibrary (file, registeredName, productId);

        // Read back by id, so that the row holds the record as the database stored it.
        if (id != -1)
            record = database.getSampleLibrary (id);
    }

    if (record.sampleLibraryId == -1)
        return false;

    addSubItem (new QSFileBrowserTreeViewItem (listener, database, file.getFullPathName(), record, {}, typeSampleLibrary,
                                               record.sampleLibraryId, record.name, filterText, matchedItems, visibleFolders));
    return true;
}

//==============================================================================
std::unique_ptr<juce::Component> QSFileBrowserTreeViewItem::createItemComponent()
{
    // The component keeps a reference to this row, so it must not outlive it.
    return std::make_unique<QSFileBrowserTreeViewItemComponent> (*this);
}

void QSFileBrowserTreeViewItem::paintItem (juce::Graphics& g, int width, int height)
{
    g.fillAll (isSelected() ? juce::Colour (0xffadd8e6) : juce::Colours::white.withAlpha (0.7f));
    g.setColour (juce::Colours::black);

    // The text takes 70 percent of the row height: 20 pixels give a height of 14. The lower limit
    // keeps the font height above zero when the row has no height.
    auto font = g.getCurrentFont().withHeight (juce::jlimit (0.1f, 10000.0f, (float) height * 0.7f));
    // Folder rows made by readChildren carry the id 0 and so stay in the regular weight.
    font.setBold (catalogId > 0 || itemType == typeSampleLibrary);
    g.setFont (font);

    int x = 5;

    if (itemType == typeSampleLibrary || itemType == typePreset)
    {
        const bool favourite = itemType == typeSampleLibrary ? libraryRecord.isFavorite : presetRecord.isFavorite;
        const auto star = favourite ? embeddedImage (BinaryData::star_solid_black_png, BinaryData::star_solid_black_pngSize)
                                    : embeddedImage (BinaryData::star_solid_white_w_black_outline_png,
                                                     BinaryData::star_solid_white_w_black_outline_pngSize);
        g.drawImageWithin (star, 0, 2, starSize, starSize, juce::RectanglePlacement::centred);
        // Moves the text clear of the star. isStarClick tests against the same width, so the drawn
        // star and the clickable area have to change together.
        x = starAreaWidth;
    }

    g.drawText (displayName, x, 0, width, height, juce::Justification::centredLeft, true);
}

// Only sample libraries and presets have a star. A drag that began on it does not count, so
// dragging a library by its left edge leaves the favourite alone.
bool QSFileBrowserTreeViewItem::isStarClick (const juce::MouseEvent& event) const
{
    return !event.mouseWasDraggedSinceMouseDown() && event.mods.isLeftButtonDown()
           && (itemType == typeSampleLibrary || itemType == typePreset) && event.x < starAreaWidth;
}

void QSFileBrowserTreeViewItem::itemClicked (const juce::MouseEvent& event)
{
    if (!event.mouseWasDraggedSinceMouseDown() && (event.mods.isRightButtonDown() || event.mods.isCtrlDown()))
    {
        // A click that opens the menu is only that: a Ctrl+click on the star must not also flip the favourite.
        showContextMenu (event.eventComponent);
        return;
    }

    if (!isStarClick (event) || listener == nullptr)
        return;

    // The returned record replaces the row's copy, since paintItem picks the star from that copy;
    // the repaint alone would draw the old state.
    if (itemType == typeSampleLibrary)
        libraryRecord = listener->toggleSampleLibraryFavorite (catalogId);
    else
        presetRecord = listener->togglePresetFavorite (catalogId);

    repaintItem();
}

void QSFileBrowserTreeViewItem::itemDoubleClicked (const juce::MouseEvent&)
{
    if (listener == nullptr)
        return;

    if (itemType == typeSampleLibrary)
        listener->loadSampleLibrary (path, libraryRecord);
    else if (itemType == typePreset)
        listener->loadPreset (path, presetRecord);
}

// Folders and libraries report both selection and deselection, and a library sends its record only
// when selected. Selecting a preset tells the listener nothing.
void QSFileBrowserTreeViewItem::itemSelectionChanged (bool isNowSelected)
{
    if (listener == nullptr)
        return;

    if (itemType == typeRoot || itemType == typeFolder)
    {
        if (isNowSelected)
            listener->folderSelected (path);
        else
            listener->folderDeselected (path);
    }
    else if (itemType == typeSampleLibrary)
    {
        if (isNowSelected)
            listener->sampleLibrarySelected (path, libraryRecord);
        else
            listener->sampleLibraryDeselected (path);
    }
}

// isInterestedInDragSource compares against these exact texts, so a change here has to be made
// there too. They name the type of the row only; itemDropped finds the rows to move from the
// tree's selection.
juce::var QSFileBrowserTreeViewItem::getDragSourceDescription()
{
    if (itemType == typeSampleLibrary)
        return "SampleLibrary";

    if (itemType == typePreset)
        return "Preset";

    return "Folder";
}

//==============================================================================
QSFileBrowserTreeViewItemComponent::QSFileBrowserTreeViewItemComponent (QSFileBrowserTreeViewItem& owner) : item (owner)
{
    const auto image = juce::ImageCache::getFromMemory (BinaryData::ellipsis_h_solid_png, BinaryData::ellipsis_h_solid_pngSize);
    // One image serves all three states, told apart by opacity: 1.0 at rest, 0.8 under the mouse
    // and 0.3 when pressed.
    menuButton.setImages (false, true, true, image, 1.0f, {}, image, 0.8f, {}, image, 0.3f, {});
    menuButton.addListener (this);
    addAndMakeVisible (menuButton);
    // The component covers the row, so it lets clicks through to it and only the button takes its
    // own. Otherwise star clicks and double clicks would not reach the row.
    setInterceptsMouseClicks (false, true);
}

QSFileBrowserTreeViewItemComponent::~QSFileBrowserTreeViewItemComponent()
{
    menuButton.removeListener (this);
}

void QSFileBrowserTreeViewItemComponent::resized()
{
    menuButton.setBounds (getWidth() - buttonWidth, 0, buttonWidth, getHeight());
}

void QSFileBrowserTreeViewItemComponent::buttonClicked (juce::Button*)
{
    item.showContextMenu (&menuButton);
}

//==============================================================================
// Context menu, drag and drop

juce::PopupMenu QSFileBrowserTreeViewItem::createContextMenu() const
{
    // Stays empty for the root and for a folder that is no longer on disk, and showContextMenu
    // then opens nothing. The ids chosen here are the ones handleMenuResult switches on.
    juce::PopupMenu menu;
    const juce::File file (path);

    if (itemType == typeSampleLibrary)
    {
        menu.addItem (menuLoad, "Load Sample Library...");
        menu.addItem (menuToggleFavorite, libraryRecord.isFavorite ? "Unmark as Favorite" : "Mark as Favorite");
        menu.addSeparator();
        menu.addItem (menuRename, "Rename Sample Library...");
        menu.addItem (menuDelete, "Delete Sample Library...");

        // Store libraries stay libraries, and an archive is no folder to turn into one.
        if (file.isDirectory() && libraryRecord.productId.isEmpty())
            menu.addItem (menuTurnIntoFolder, "Turn this sample library into a folder");

        menu.addItem (menuReveal, revealText);
    }
    else if (itemType == typePreset)
    {
        menu.addItem (menuLoad, "Load Preset...");
        menu.addItem (menuToggleFavorite, presetRecord.isFavorite ? "Unmark as Favorite" : "Mark as Favorite");
        menu.addItem (menuReveal, revealText);
    }
    else if (itemType == typeFolder && file.isDirectory())
    {
        const bool isEmpty = isEmptyFolder (file);
        menu.addItem (menuRename, "Rename Folder...");
        // The entry is always listed for a folder but is enabled only when the folder is empty.
        menu.addItem (menuDelete, "Delete Folder...", isEmpty);
        menu.addItem (menuMarkAsLibrary, "Mark this folder as a sample library");
        menu.addItem (menuReveal, revealText);
    }

    return menu;
}

void QSFileBrowserTreeViewItem::showContextMenu (juce::Component* target)
{
    auto menu = createContextMenu();

    if (menu.getNumItems() == 0)
        return;

    // showMenuAsync returns at once and the choice arrives later, so the callback holds a weak
    // reference and not a plain pointer.
    juce::WeakReference<QSFileBrowserTreeViewItem> self (this);
    menu.showMenuAsync (juce::PopupMenu::Options().withTargetComponent (target).withMousePosition(),
                        [self] (int id)
                        {
                            // A refresh while the menu was open may have deleted the row.
                            if (self != nullptr)
                                self->handleMenuResult (id);
                        });
}

void QSFileBrowserTreeViewItem::handleMenuResult (int id)
{
    if (listener == nullptr)
        return;

    switch (id)
    {
        // The listener gets the row itself in this case and the next three. Nothing of the row is
        // used after those calls, so a listener may rebuild the tree inside them.
        case menuRename:
            listener->renameItem (this);
            break;
        case menuDelete:
            listener->deleteItem (this);
            break;
        case menuMarkAsLibrary:
            listener->markFolderAsSampleLibrary (this);
            break;
        case menuTurnIntoFolder:
            listener->turnSampleLibraryIntoFolder (this);
            break;

        case menuLoad:
            if (itemType == typeSampleLibrary)
                listener->loadSampleLibrary (path, libraryRecord);
            else if (itemType == typePreset)
                listener->loadPreset (path, presetRecord);
            break;

        case menuToggleFavorite:
            // Toggling needs a database id, and a value of 0 or below stands for none.
            if (catalogId <= 0)
                break;

            if (itemType == typeSampleLibrary)
                libraryRecord = listener->toggleSampleLibraryFavorite (catalogId);
            else if (itemType == typePreset)
                presetRecord = listener->togglePresetFavorite (catalogId);

            repaintItem();
            break;

        case menuReveal:
        {
            const juce::File file (path);

            if (!file.exists())
                break;

            // Stays in place to the end of this block, so it covers whichever of the two calls
            // below is made.
            const QSDesktopServices::ScopedRequestOwner requestedFor (QSAudioProcessorEditor::processorHolding (getOwnerView()));

            // A plain folder is opened to show its contents, while a library is revealed as an
            // item even when it is a directory, as are files.
            if (file.isDirectory() && !QSLibraryInfo::isSampleLibrary (file))
                QSDesktopServices::get().openFolder (file);
            else
                QSDesktopServices::get().reveal (file);
            break;
        }

        // Closing the menu without a choice gives 0 and ends here.
        default:
            break;
    }
}

// Only the root and folders take drops, and a drag that starts on a preset is refused.
bool QSFileBrowserTreeViewItem::isInterestedInDragSource (const juce::DragAndDropTarget::SourceDetails& details)
{
    if (itemType != typeRoot && itemType != typeFolder)
        return false;

    const auto description = details.description.toString();
    return description == "SampleLibrary" || description == "Folder";
}

void QSFileBrowserTreeViewItem::itemDropped (const juce::DragAndDropTarget::SourceDetails& details, int)
{
    const juce::File target (path);

    if (!target.isDirectory())
    {
        qsLogError ("For some reason, a folder TreeViewItem exists for the folder \"" + path
                    + "\", but that doesn't seem to be a directory.");
        return;
    }

    // The drag may start from the tree itself or from a component inside it, so the parents are
    // searched as well. If the source has been deleted meanwhile, the pointer is null and the drop
    // does nothing.
    auto* sourceTree = dynamic_cast<juce::TreeView*> (details.sourceComponent.get());

    if (sourceTree == nullptr && details.sourceComponent != nullptr)
        sourceTree = details.sourceComponent->findParentComponentOfClass<juce::TreeView>();

    if (sourceTree == nullptr || listener == nullptr)
        return;

    // The rows to move, taken before any of them moves: every refresh below re-creates rows.
    struct Move
    {
        juce::File from;
        // The database id for a sample library, and 0 for a folder or preset.
        int id;
    };

    juce::Array<Move> moves;

    for (int i = 0; i < sourceTree->getNumSelectedItems(); ++i)
    {
        auto* row = dynamic_cast<QSFileBrowserTreeViewItem*> (sourceTree->getSelectedItem (i));

        if (row == nullptr || row->itemType == typeRoot)
            continue;

        const juce::File from (row->path);

        // Skips rows that have nowhere to go. For the target "/a/b", "/a/b/x" is in it already,
        // "/a" directly contains it and "/a/b" is the target itself. The other selected rows still
        // move.
        if (from.getParentDirectory() == target || from == target.getParentDirectory() || from == target)
            continue;

        moves.add ({ from, row->itemType == typeSampleLibrary ? row->catalogId : 0 });
    }

    for (const auto& move : moves)
    {
        const auto destination = findFreeName (target, move.from);

        // The first failure ends the loop. Rows moved before it stay moved and have been reported,
        // and the refresh below still runs.
        if (!moveWithoutReplacing (move.from, destination))
            break;

        listener->itemMoved (move.from.getFullPathName(), destination.getFullPathName(), move.id);
    }

    // The refresh deletes and re-creates rows, this one among them: nothing of it is touched after.
    listener->refreshAfterDrop();
}

// Returns the item's own name if it is free in the folder, or else the first free numbered one:
// with "Kit.zip" and "Kit2.zip" taken, "Kit.zip" becomes "Kit3.zip".
juce::File QSFileBrowserTreeViewItem::findFreeName (const juce::File& folder, const juce::File& item)
{
    const auto name = item.getFileNameWithoutExtension();
    const auto extension = item.getFileExtension();
    auto candidate = folder.getChildFile (item.getFileName());
    // Keeps the added number apart from one the name ends in: "Pads2" becomes "Pads2_2" and not
    // "Pads22".
    const auto separator = name.isNotEmpty() && juce::CharacterFunctions::isDigit (name.getLastCharacter()) ? "_" : "";

    // exists follows a link, so one whose target is gone reports false. The second test counts its
    // name as taken too.
    for (int n = 2; candidate.exists() || candidate.isSymbolicLink(); ++n)
        candidate = folder.getChildFile (name + separator + juce::String (n) + extension);

    return candidate;
}

// Moving an item onto itself counts as success and touches nothing. An empty path or a source that
// is not there fails, but a link with a missing target can still be moved.
bool QSFileBrowserTreeViewItem::moveWithoutReplacing (const juce::File& from, const juce::File& to)
{
    if (from == to)
        return true;

    if (from.getFullPathName().isEmpty() || !(from.exists() || from.isSymbolicLink()))
        return false;

    return renameWithoutReplacing (from, to);
}
