#pragma once

#include "library/database/QSDatabase.h"

#include <juce_gui_basics/juce_gui_basics.h>

/*
    One row of the file browser's tree: the hidden root, a folder, a sample library or a preset of
    the sample-library folder. A row reads its children from disk when it is opened (folders first,
    then libraries and presets by path; a library lists its presets two levels deep), registers
    every library and preset it shows in the catalog so that it carries its catalog row, and keeps
    only the children that the file browser's search lets through. Paths are compared as files
    (case-sensitive on Linux); names match the search text ignoring case.

    Rows are deleted and made again whenever their parent is re-read: whatever outlives a row (a
    menu, a dialog) holds it by weak reference. Message thread only.
*/
class QSFileBrowserTreeViewItem : public juce::TreeViewItem
{
public:
    static constexpr int typeRoot = 0;
    static constexpr int typeFolder = 1;
    static constexpr int typeSampleLibrary = 2;
    static constexpr int typePreset = 3;

    static constexpr int menuRename = 1;
    static constexpr int menuDelete = 2;
    static constexpr int menuMarkAsLibrary = 3;
    static constexpr int menuTurnIntoFolder = 4;
    static constexpr int menuLoad = 5;
    static constexpr int menuToggleFavorite = 6;
    static constexpr int menuReveal = 7;

    /** The star's square and where a row's text starts. */
    static constexpr int starSize = 15;
    static constexpr int starAreaWidth = 20;
    static constexpr const char* revealText = "Reveal in Explorer";

    class Listener
    {
    public:
        virtual ~Listener() = default;
        virtual void folderSelected (const juce::String& path) = 0;
        virtual void folderDeselected (const juce::String& path) = 0;
        virtual void sampleLibrarySelected (const juce::String& path, const QSDatabaseSampleLibrary& record) = 0;
        virtual void sampleLibraryDeselected (const juce::String& path) = 0;
        virtual void loadSampleLibrary (const juce::String& path, const QSDatabaseSampleLibrary& record) = 0;
        virtual void loadPreset (const juce::String& path, const QSDatabasePreset& record) = 0;
        virtual void itemMoved (const juce::String& oldPath, const juce::String& newPath, int catalogId) = 0;
        virtual void renameItem (QSFileBrowserTreeViewItem* item) = 0;
        virtual void deleteItem (QSFileBrowserTreeViewItem* item) = 0;
        virtual void turnSampleLibraryIntoFolder (QSFileBrowserTreeViewItem* item) = 0;
        virtual void markFolderAsSampleLibrary (QSFileBrowserTreeViewItem* item) = 0;
        virtual QSDatabaseSampleLibrary toggleSampleLibraryFavorite (int catalogId) = 0;
        virtual QSDatabasePreset togglePresetFavorite (int catalogId) = 0;
        /** Rows were dropped onto a folder: the folders they left and the one they joined show
            their new contents. */
        virtual void refreshAfterDrop() = 0;
    };

    QSFileBrowserTreeViewItem (Listener* listener, QSDatabase& database, const juce::String& path,
                               const QSDatabaseSampleLibrary& libraryRecord, const QSDatabasePreset& presetRecord, int itemType,
                               int catalogId, const juce::String& displayName, const juce::String& filterText,
                               const juce::StringArray* matchedItems, const juce::StringArray* visibleFolders);
    ~QSFileBrowserTreeViewItem() override;

    //==============================================================================
    bool mightContainSubItems() override { return itemType != typePreset; }
    juce::String getUniqueName() const override;
    void itemOpennessChanged (bool isNowOpen) override;
    bool canBeSelected() const override { return itemType != typeRoot; }
    std::unique_ptr<juce::Component> createItemComponent() override;
    void paintItem (juce::Graphics& g, int width, int height) override;
    void itemClicked (const juce::MouseEvent& event) override;
    void itemDoubleClicked (const juce::MouseEvent& event) override;
    void itemSelectionChanged (bool isNowSelected) override;
    juce::var getDragSourceDescription() override;
    bool isInterestedInDragSource (const juce::DragAndDropTarget::SourceDetails& details) override;
    void itemDropped (const juce::DragAndDropTarget::SourceDetails& details, int insertIndex) override;

    //==============================================================================
    bool addPresetItem (const juce::File& file, const juce::String& libraryName, int libraryId, const juce::String& productId,
                        const juce::String& presetName, bool inFolder);
    bool addSampleLibraryItem (const juce::File& file, const juce::String& name);

    /** The row's menu for its type and state; empty for the root and for a folder that is gone. */
    juce::PopupMenu createContextMenu() const;
    /** Shows the menu at the mouse pointer, without waiting; the choice goes to handleMenuResult
        while the row still exists. An empty menu does not open. */
    void showContextMenu (juce::Component* target);
    void handleMenuResult (int id);

    /** Re-reads the children now (removing the present ones), as opening the row does. */
    void readChildren();

    //==============================================================================
    QSDatabase& database;
    int itemType;
    int catalogId;
    juce::String displayName;
    juce::String path;
    QSDatabaseSampleLibrary libraryRecord;
    QSDatabasePreset presetRecord;
    Listener* listener;
    juce::String filterText;
    const juce::StringArray* matchedItems;
    const juce::StringArray* visibleFolders;

    /** True when the list holds the path, compared as files. */
    static bool containsPath (const juce::StringArray& paths, const juce::String& path);

    /** The item's name in the folder, or when that is taken the name followed by 2, 3, ... before
        the extension ("Kit2"; "Kit9_2" for a name ending in a digit). */
    static juce::File findFreeName (const juce::File& folder, const juce::File& item);

    /** The browser's moving rule: the same path succeeds at once, an empty or missing source
        fails, and an existing file or folder of the new name is never replaced. */
    static bool moveWithoutReplacing (const juce::File& from, const juce::File& to);

private:
    bool isStarClick (const juce::MouseEvent& event) const;

    JUCE_DECLARE_WEAK_REFERENCEABLE (QSFileBrowserTreeViewItem)
    JUCE_DECLARE_NON_COPYABLE (QSFileBrowserTreeViewItem)
};

/** The component of one row: clicks pass through to the tree, except on the three-dot button at
    its right edge, which opens the row's menu. */
class QSFileBrowserTreeViewItemComponent : public juce::Component, private juce::Button::Listener
{
public:
    static constexpr int buttonWidth = 30;

    explicit QSFileBrowserTreeViewItemComponent (QSFileBrowserTreeViewItem& item);
    ~QSFileBrowserTreeViewItemComponent() override;

    void resized() override;

    juce::ImageButton menuButton;

private:
    void buttonClicked (juce::Button*) override;

    QSFileBrowserTreeViewItem& item;
};
