// The file browser's actions: its buttons, and renaming, deleting, moving and re-marking rows.

#include "ui/browser/QSFileBrowser.h"

#include "core/QSFileUtilities.h"
#include "core/QSLogger.h"
#include "dialogs/QSModalManager.h"
#include "dialogs/QSSimpleTextboxModal.h"
#include "dialogs/QSYesNoModal.h"
#include "library/QSLibraryInfo.h"

namespace
{
// A menu dismissed without a choice reports 0, so the ids start at 1.
constexpr int optionsRescan = 1;
constexpr int optionsShowFolder = 2;
const juce::String bundleExtension (".qsbundle");

// An empty URL matches nothing, not even another empty one, so having no library loaded does not
// look like a match for a record without a URL. Local files are compared as files, which ignores
// differences in how the URL is written; other URLs are compared as text, parameters included.
bool sameLocation (const juce::URL& a, const juce::URL& b)
{
    if (a.isEmpty() || b.isEmpty())
        return false;

    if (a.isLocalFile() && b.isLocalFile())
        return a.getLocalFile() == b.getLocalFile();

    return a.toString (true) == b.toString (true);
}

/** The cover's place once its library folder moved: a cover inside the old folder moves with it. */
juce::URL followMovedFolder (const juce::URL& cover, const juce::File& oldFolder, const juce::File& newFolder)
{
    if (!cover.isLocalFile())
        return cover;

    const auto file = cover.getLocalFile();

    if (!file.isAChildOf (oldFolder))
        return cover;

    // With the folder moved from /S/Old to /S/New, a cover at /S/Old/art/c.png becomes
    // /S/New/art/c.png.
    return juce::URL (newFolder.getChildFile (file.getRelativePathFrom (oldFolder)));
}
} // namespace

// The name is later joined to a parent folder with getChildFile, which would follow a separator or
// ".." into a different folder.
bool QSFileBrowser::isSingleFileName (const juce::String& name)
{
    return name.isNotEmpty() && name != "." && name != ".." && !name.containsAnyOf ("/\\") && !name.containsChar (0);
}

// The root row has no parent and stands for itself.
juce::TreeViewItem* QSFileBrowser::parentToRefresh (QSFileBrowserTreeViewItem& item)
{
    if (auto* parent = item.getParentItem())
        return parent;

    return &item;
}

//==============================================================================
// Buttons

void QSFileBrowser::buttonClicked (juce::Button* button)
{
    if (button == &newFolderButton)
    {
        // The dialog answers after this function has returned, possibly after the browser is gone,
        // so the callback holds a safe pointer and not a plain one.
        juce::Component::SafePointer<QSFileBrowser> self (this);
        auto dialog = std::make_shared<QSSimpleTextboxModal> ("New Folder:", "Folder name", "",
                                                              [self] (bool accepted, juce::String text)
                                                              {
                                                                  if (accepted && self != nullptr)
                                                                      self->createNewFolder (text);
                                                              });
        modalManager.showModal (dialog, textBoxWidth, textBoxHeight, true);
    }
    else if (button == &optionsButton)
    {
        juce::Component::SafePointer<QSFileBrowser> self (this);
        createOptionsMenu().showMenuAsync (juce::PopupMenu::Options().withTargetComponent (&optionsButton),
                                           [self] (int id)
                                           {
                                               if (self != nullptr)
                                                   self->handleOptionsResult (id);
                                           });
    }
}

juce::PopupMenu QSFileBrowser::createOptionsMenu() const
{
    juce::PopupMenu menu;
    menu.addItem (optionsRescan, "Rescan Samples Folder");
    menu.addItem (optionsShowFolder, "Show Samples Folder...");
    return menu;
}

// An id of 0, from a dismissed menu, matches neither choice and does nothing.
void QSFileBrowser::handleOptionsResult (int id)
{
    if (id == optionsRescan)
    {
        database.rebuildSearchIndexAsync (juce::File (fileManager.getLibraryFolderPath()));
        refresh (&rootItem);
    }
    else if (id == optionsShowFolder)
    {
        fileManager.showSampleLibraryFolder();
    }
}

// Makes a folder below the first selected row, or in the library folder when nothing is selected.
// Several levels can be typed at once: "A/B" makes A and B inside it.
void QSFileBrowser::createNewFolder (const juce::String& text)
{
    juce::File parent (fileManager.getLibraryFolderPath());
    juce::TreeViewItem* rowToRefresh = &rootItem;

    if (auto* selected = tree.getSelectedItem (0))
    {
        auto* row = dynamic_cast<QSFileBrowserTreeViewItem*> (selected);

        // A row that cannot hold others, such as a preset, stands for the row it lies in.
        if (row != nullptr && !row->mightContainSubItems())
            row = dynamic_cast<QSFileBrowserTreeViewItem*> (row->getParentItem());

        // No folder is made inside a sample library, whether the library itself or a row directly
        // in it is selected.
        if (row == nullptr || row->itemType == QSFileBrowserTreeViewItem::typeSampleLibrary)
            return;

        parent = juce::File (row->path);
        rowToRefresh = row;
    }

    // The row may describe a folder that is no longer on the disk.
    if (parent.getFullPathName().isEmpty() || !parent.isDirectory())
        return;

    if (text.isNotEmpty())
    {
        // Intermediate folders are made too, but the new folder must lie inside its parent.
        const auto folder = parent.getChildFile (text);

        // "../X" and an absolute path elsewhere resolve outside the parent, and "." resolves to
        // the parent itself; all of them are refused here.
        if (!folder.isAChildOf (parent))
            return;

        if (!folder.createDirectory())
            qsLogError ("Unable to create the folder " + folder.getFullPathName());
    }

    // Reached for an empty text and after a failed creation too, so the row is re-read and opened
    // in those cases as well.
    refresh (rowToRefresh);
    rowToRefresh->setOpen (true);
}

//==============================================================================
// Rename

void QSFileBrowser::renameItem (QSFileBrowserTreeViewItem* item)
{
    // Only folders and libraries can be renamed. The root row has a type of its own and is turned
    // away here, as are presets.
    if (item == nullptr
        || (item->itemType != QSFileBrowserTreeViewItem::typeFolder
            && item->itemType != QSFileBrowserTreeViewItem::typeSampleLibrary))
        return;

    const bool isLibrary = item->itemType == QSFileBrowserTreeViewItem::typeSampleLibrary;
    const juce::File file (item->path);
    // Both references are weak because the answer comes later: the row and the browser can each
    // disappear on their own in the meantime.
    juce::WeakReference<QSFileBrowserTreeViewItem> row (item);
    juce::Component::SafePointer<QSFileBrowser> self (this);

    auto dialog = std::make_shared<QSSimpleTextboxModal> (
        isLibrary ? "Rename Sample Library:" : "Rename Folder:", isLibrary ? "Sample Library name" : "Folder name",
        file.getFileNameWithoutExtension(),
        [self, row] (bool accepted, juce::String text)
        {
            // A refresh while the dialog was open may have replaced the row: then nothing is renamed.
            if (accepted && self != nullptr && row != nullptr)
                self->renameItemTo (*row, text);
        });
    modalManager.showModal (dialog, textBoxWidth, textBoxHeight, true);
}

void QSFileBrowser::renameItemTo (QSFileBrowserTreeViewItem& item, const juce::String& text)
{
    if (!isSingleFileName (text))
        return;

    const bool isLibrary = item.itemType == QSFileBrowserTreeViewItem::typeSampleLibrary;
    const juce::File oldFile (item.path);

    // A library keeps its extension (".qsbundle"); a folder takes the typed name as it stands.
    const auto extension = isLibrary ? oldFile.getFileExtension() : juce::String();
    // Typing "Grand" for the library Piano.qsbundle gives Grand.qsbundle in the same parent
    // folder.
    const auto newFile = oldFile.getParentDirectory().getChildFile (text + extension);

    // A link whose target is missing does not count as existing, so links are asked about
    // separately. On Windows and macOS, File ignores letter case when comparing, so changing only
    // the case of a name is not reported as taken.
    if (newFile != oldFile && (newFile.exists() || newFile.isSymbolicLink()))
    {
        modalManager.showMessage (nameTakenMessage);
        return;
    }

    // The disk comes first: if the move fails, the catalog and the info file keep describing the
    // old place.
    if (!QSFileBrowserTreeViewItem::moveWithoutReplacing (oldFile, newFile))
        return;

    const auto catalogId = item.catalogId;
    itemMoved (oldFile.getFullPathName(), newFile.getFullPathName(), catalogId);

    if (isLibrary)
    {
        // These defaults are written for a library without a catalog record: no product, no cover
        // and version 1.0.0.
        juce::String productId;
        juce::URL coverArt;
        QSVersion version ("1.0.0");

        // An id of -1 marks a row without a catalog record.
        if (item.libraryRecord.sampleLibraryId != -1)
        {
            productId = item.libraryRecord.productId;
            coverArt = followMovedFolder (item.libraryRecord.coverArtUrl, oldFile, newFile);

            if (productId.isNotEmpty())
            {
                const auto product = database.getProduct (productId.getIntValue());

                // A product found in the catalog overrides the record's cover and supplies the
                // downloaded version. A negative id means none was found, and the record's cover
                // stays.
                if (product.id >= 0)
                {
                    coverArt = product.coverArtUrl;
                    version = product.downloadedVersion;
                }
            }
        }

        // The info file gets the typed name without the extension, and is written at the new
        // place.
        QSLibraryInfo::writeLibraryInfo (newFile, text, productId, coverArt, version);
    }

    refresh (parentToRefresh (item));
}

//==============================================================================
// Delete

void QSFileBrowser::deleteItem (QSFileBrowserTreeViewItem* item)
{
    if (item == nullptr)
        return;

    const juce::File file (item->path);
    juce::String message;

    if (item->itemType == QSFileBrowserTreeViewItem::typeFolder)
        message = "Are you sure you want to delete\nthe \"" + file.getFileName()
                  + "\" folder? This will also delete any sample libraries inside this folder.";
    else if (item->itemType == QSFileBrowserTreeViewItem::typeSampleLibrary)
        message = "Are you sure you want to delete\nthe \"" + file.getFileNameWithoutExtension() + "\" sample library?";
    else
        return;

    // As with renaming, the answer arrives later, and Yes does nothing once the row or the browser
    // is gone.
    juce::WeakReference<QSFileBrowserTreeViewItem> row (item);
    juce::Component::SafePointer<QSFileBrowser> self (this);
    auto question = std::make_shared<QSYesNoModal> (message, "Yes", "No",
                                                    [self, row] (bool yes)
                                                    {
                                                        if (yes && self != nullptr && row != nullptr)
                                                            self->deleteItemConfirmed (*row);
                                                    });
    // A click beside the question does not dismiss it.
    question->dismissOnBackgroundClick = false;
    modalManager.showModal (question, questionWidth, questionHeight, true);
}

void QSFileBrowser::deleteItemConfirmed (QSFileBrowserTreeViewItem& item)
{
    // What is needed later is copied out of the row first, because the deletion below can remove
    // the row while this function still runs.
    const juce::File file (item.path);
    const auto record = item.libraryRecord;
    const auto type = item.itemType;
    auto* parent = item.getParentItem();
    const auto parentIdentifier = parent != nullptr ? parent->getItemIdentifierString() : juce::String();
    bool outcome = false;

    if (type == QSFileBrowserTreeViewItem::typeSampleLibrary)
    {
        const auto loaded = fileManager.getCurrentLibraryUrl();

        // The loaded library is compared both with the URL in the catalog record and with the
        // row's own path, so a row without a recorded URL is still recognised.
        if (sameLocation (loaded, record.fileUrl) || sameLocation (loaded, juce::URL (file)))
        {
            modalManager.showMessage (loadedLibraryMessage);
            return;
        }

        outcome = fileManager.deleteSampleLibrary (file, record);
    }
    else if (type == QSFileBrowserTreeViewItem::typeFolder)
    {
        outcome = fileManager.trashSampleLibraryFolder (file);
    }

    // The catalog's deletion notice has refreshed the tree by now, so the row may be gone: its
    // parent is found again by its place in the tree.
    if (!outcome)
        return;

    // From here on the item must not be used; only the copies taken above are.
    closeDetail();
    tree.clearSelectedItems();
    resized();

    // If the parent is no longer in the tree, there is nothing left to re-read.
    if (parentIdentifier.isNotEmpty())
        if (auto* parentNow = tree.findItemFromIdentifierString (parentIdentifier))
            refresh (parentNow);

    resized();
    repaint();
}

//==============================================================================
// Moves

void QSFileBrowser::itemMoved (const juce::String& oldPath, const juce::String& newPath, int catalogId)
{
    // Tells the catalog about a move that has already happened on the disk. An id of 0 or less
    // means the row has no single record, as with a folder, so the catalog is synced from the old
    // path to the new one. Otherwise the one record gets its new URL and then its name, taken from
    // the file without its extension.
    const juce::File newFile (newPath);

    if (catalogId <= 0)
    {
        database.syncSampleLibraries (juce::File (oldPath), newFile);
    }
    else
    {
        const juce::URL url (newFile);

        // A failed update is only logged; the move on the disk stands, and the name is still
        // tried.
        if (!database.setSampleLibraryFileUrl (catalogId, url))
            qsLogError ("Unable to tell the internal sample database that sample library ID " + juce::String (catalogId)
                        + " has moved to " + url.toString (false));

        const auto name = newFile.getFileNameWithoutExtension();

        if (!database.renameSampleLibrary (catalogId, name))
            qsLogError ("Unable to tell the internal sample database that sample library ID " + juce::String (catalogId)
                        + " has been renamed to " + name);
    }

    // The search covers only the folder the item arrived in, and appending keeps matches found
    // elsewhere.
    collectSearchLists (newFile.getParentDirectory().getFullPathName(), true);
}

void QSFileBrowser::refreshAfterDrop()
{
    // Refreshing from the root re-reads every open row, the folders the rows left and joined among them.
    refresh (&rootItem);
}

//==============================================================================
// Library or folder

void QSFileBrowser::turnSampleLibraryIntoFolder (QSFileBrowserTreeViewItem* item)
{
    if (item == nullptr || item->itemType != QSFileBrowserTreeViewItem::typeSampleLibrary
        || !juce::File (item->path).isDirectory())
        return;

    // The former path is kept beside the current one because the catalog and the index still know
    // the library by it.
    const juce::File formerPath (item->path);
    auto folder = formerPath;
    auto* parent = item->getParentItem();
    // The parent is remembered by its identifier and not by pointer, since the rows can be
    // replaced before the refresh at the end.
    const auto parentIdentifier = parent != nullptr ? parent->getItemIdentifierString() : juce::String();

    if (folder.getFileName().endsWithIgnoreCase (bundleExtension))
    {
        // Piano.qsbundle becomes Piano. If the move fails, for instance because Piano already
        // exists, the folder keeps its name and the remaining steps go on with the former path.
        const auto target = folder.getSiblingFile (folder.getFileNameWithoutExtension());

        if (QSFileBrowserTreeViewItem::moveWithoutReplacing (folder, target))
            folder = target;
        else
            qsLogError ("QSFileBrowser was unable to rename folder " + formerPath.getFullPathName() + " to "
                        + target.getFullPathName());
    }

    // Looked up in the folder as it is called now, after the rename.
    const auto infoFile = folder.getChildFile (libraryInfoFileName);

    if (infoFile.existsAsFile() && !infoFile.deleteFile())
        qsLogError ("File browser was unable to delete the file " + infoFile.getFullPathName());

    // Deleting the row refreshes every file browser from its root, which deletes this row.
    const auto record = database.findSampleLibraryByUrl (juce::URL (formerPath));

    if (record.sampleLibraryId != -1)
        database.deleteSampleLibrary (record.sampleLibraryId);

    // The index entry goes from the former path to the current one and changes its kind to folder;
    // without a rename the two paths are the same.
    database.updateSearchIndexEntry (formerPath, folder, folder.getFileNameWithoutExtension(),
                                     QSDatabaseSearchIndexFile::kindFolder);

    // The item itself may be gone, so the parent is searched for again, with the root row as the
    // fallback.
    auto* toRefresh = parentIdentifier.isNotEmpty() ? tree.findItemFromIdentifierString (parentIdentifier) : nullptr;
    refresh (toRefresh != nullptr ? toRefresh : &rootItem);
}

void QSFileBrowser::markFolderAsSampleLibrary (QSFileBrowserTreeViewItem* item)
{
    if (item == nullptr || item->itemType != QSFileBrowserTreeViewItem::typeFolder || !juce::File (item->path).isDirectory())
        return;

    const juce::File formerPath (item->path);
    auto folder = formerPath;

    if (!folder.getFileName().endsWithIgnoreCase (bundleExtension))
    {
        // Strings becomes Strings.qsbundle. A failed move is logged, and the folder is then made a
        // library under its present name.
        const auto target = folder.getSiblingFile (folder.getFileNameWithoutExtension() + bundleExtension);

        if (QSFileBrowserTreeViewItem::moveWithoutReplacing (folder, target))
            folder = target;
        else
            qsLogError ("File browser was unable to rename folder " + formerPath.getFullPathName() + " to "
                        + target.getFullPathName());
    }

    auto name = folder.getFileNameWithoutExtension();
    juce::String productId;
    const auto record = database.findSampleLibraryByUrl (juce::URL (formerPath));

    // A record the catalog already holds for the former path supplies the name and the product ID,
    // where it has them; otherwise the name comes from the folder and the product ID stays empty.
    if (record.sampleLibraryId != -1)
    {
        if (record.name.isNotEmpty())
            name = record.name;

        if (record.productId.isNotEmpty())
            productId = record.productId;
    }

    // An info file that is already there is left as it is; a new one is written only when there is
    // none, with no cover and version 1.0.0.
    if (!folder.getChildFile (libraryInfoFileName).existsAsFile()
        && !QSLibraryInfo::writeLibraryInfo (folder, name, productId, {}, QSVersion ("1.0.0")))
        qsLogError ("File browser was unable to create a QSLibraryInfo.xml file for " + folder.getFullPathName());

    // Three cases: a folder unknown to the catalog is registered, a known one that was renamed is
    // synced to its new path, and a known one still in place needs nothing.
    if (record.sampleLibraryId == -1)
    {
        // The call gets copies, so the name used for the index below stays the one chosen above.
        auto registeredName = name;
        auto registeredProductId = productId;
        database.addOrUpdateSampleLibrary (folder, registeredName, registeredProductId);
    }
    else if (folder != formerPath)
    {
        database.syncSampleLibraries (formerPath, folder);
    }

    // The search index is changed after the disk and the catalog, and before the refresh, whose
    // search reads it.
    database.updateSearchIndexEntry (formerPath, folder, name, QSDatabaseSearchIndexFile::kindSampleLibrary);
    refresh (parentToRefresh (*item));
}
