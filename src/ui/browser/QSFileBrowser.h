#pragma once

#include "library/QSFileManager.h"
#include "library/database/QSDatabase.h"
#include "ui/browser/QSFileBrowserDetail.h"
#include "ui/browser/QSFileBrowserTreeViewItem.h"

#include <juce_gui_basics/juce_gui_basics.h>

class QSModalManager;

/*
    The "FILE BROWSER" page: the sample-library folder as a tree of folders, libraries and presets,
    a search box (searching on Return only), a new-folder button and an options button, and the
    detail pane beside the tree while a library is selected.

    The search asks the catalog's index for folders and libraries whose names hold the text; the
    rows then show what lies on the way to them (see QSFileBrowserTreeViewItem). A refresh re-reads
    a row and every row open below it, keeping which rows are open.

    The tree's root follows the library manager's folder: when the folder setting changes, the
    tree shows the new folder.

    Everything that changes files (rename, delete, new folder, moves by drag and drop, turning a
    library into a folder and back) changes the disk first, then the catalog and its index, then
    the rows. A typed name is one file name: with a "/" or as "." or ".." it changes nothing, and
    nothing ever replaces an existing file or folder. Message thread only.
*/
class QSFileBrowser : public juce::Component,
                      public QSFileBrowserDetail::Listener,
                      public QSFileBrowserTreeViewItem::Listener,
                      public juce::DragAndDropContainer,
                      public juce::Button::Listener,
                      public juce::TextEditor::Listener,
                      public QSDatabase::Listener,
                      private QSFileManager::Listener
{
public:
    static constexpr int controlRowHeight = 30;
    static constexpr int textBoxWidth = 300;
    static constexpr int textBoxHeight = 110;
    static constexpr int questionWidth = 300;
    static constexpr int questionHeight = 200;
    static constexpr const char* loadedLibraryMessage = "You can't delete the currently loaded library.";
    static constexpr const char* nameTakenMessage = "A file or folder with that name already exists.";

    class Listener
    {
    public:
        virtual ~Listener() = default;
        virtual void sampleLibraryLoadRequested (const juce::String& path, const QSDatabaseSampleLibrary& record) = 0;
        virtual void presetLoadRequested (const juce::String& path, const QSDatabasePreset& record) = 0;
    };

    QSFileBrowser (QSModalManager& modalManager, QSDatabase& database, QSFileManager& fileManager);
    ~QSFileBrowser() override;

    void addListener (Listener* listener) { listeners.add (listener); }
    void removeListener (Listener* listener) { listeners.remove (listener); }

    /** Collects the search lists again and re-reads the item and the rows open below it. */
    void refresh (juce::TreeViewItem* item);
    void setSearchText (const juce::String& text, bool force);

    void resized() override;
    void paint (juce::Graphics& g) override;

    // juce::TextEditor::Listener: typing alone does not search.
    void textEditorReturnKeyPressed (juce::TextEditor& editor) override;
    // juce::Button::Listener
    void buttonClicked (juce::Button* button) override;
    // QSDatabase::Listener
    void sampleLibraryDeleted (int sampleLibraryId) override;
    // QSFileBrowserDetail::Listener
    void loadButtonClicked (const juce::String& path, const QSDatabaseSampleLibrary& record) override;

    // QSFileBrowserTreeViewItem::Listener
    void folderSelected (const juce::String& path) override;
    void folderDeselected (const juce::String& path) override;
    void sampleLibrarySelected (const juce::String& path, const QSDatabaseSampleLibrary& record) override;
    void sampleLibraryDeselected (const juce::String& path) override;
    void loadSampleLibrary (const juce::String& path, const QSDatabaseSampleLibrary& record) override;
    void loadPreset (const juce::String& path, const QSDatabasePreset& record) override;
    void itemMoved (const juce::String& oldPath, const juce::String& newPath, int catalogId) override;
    void renameItem (QSFileBrowserTreeViewItem* item) override;
    void deleteItem (QSFileBrowserTreeViewItem* item) override;
    void turnSampleLibraryIntoFolder (QSFileBrowserTreeViewItem* item) override;
    void markFolderAsSampleLibrary (QSFileBrowserTreeViewItem* item) override;
    QSDatabaseSampleLibrary toggleSampleLibraryFavorite (int catalogId) override;
    QSDatabasePreset togglePresetFavorite (int catalogId) override;
    void refreshAfterDrop() override;

    /** The options button's menu ("Rescan Samples Folder", "Show Samples Folder..."). */
    juce::PopupMenu createOptionsMenu() const;
    void handleOptionsResult (int id);

    /** What the new-folder button's dialog does with its text. */
    void createNewFolder (const juce::String& text);
    /** What the rename dialog does with its text. */
    void renameItemTo (QSFileBrowserTreeViewItem& item, const juce::String& text);
    /** What Yes in the delete question does. */
    void deleteItemConfirmed (QSFileBrowserTreeViewItem& item);

    QSFileBrowserTreeViewItem& getRootItem() noexcept { return rootItem; }
    const juce::String& getShownLibraryPath() const noexcept { return shownLibraryPath; }
    const juce::String& getSearchText() const noexcept { return searchText; }

    /** True for a name that is one file name: not empty, no "/" or "\", not "." or "..". */
    static bool isSingleFileName (const juce::String& name);

    QSFileBrowserDetail detail;
    juce::TreeView tree { "Sample List" };
    juce::ImageButton newFolderButton;
    juce::ImageButton optionsButton;
    juce::TextEditor searchBox { "Search Box" };

private:
    void sampleLibraryDirectoryChanged (const juce::String& path) override;
    void collectSearchLists (const juce::String& scope, bool append);
    /** The row to re-read after a row changed: its parent, else itself. */
    juce::TreeViewItem* parentToRefresh (QSFileBrowserTreeViewItem& item);
    void closeDetail();

    juce::ListenerList<Listener> listeners;
    QSDatabase& database;
    QSModalManager& modalManager;
    QSFileManager& fileManager;
    juce::String shownLibraryPath;
    juce::StringArray matchedItems;
    juce::StringArray visibleFolders;
    QSFileBrowserTreeViewItem rootItem;
    juce::String searchText;

    JUCE_DECLARE_NON_COPYABLE (QSFileBrowser)
};
