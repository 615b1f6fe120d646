#pragma once

#include "store/QSOnlineManager.h"
#include "ui/store/QSSampleStoreTileGrid.h"

#include <juce_gui_basics/juce_gui_basics.h>

class QSAudioProcessor;
class QSLibraryBrowser;
class QSModalManager;

/*
    The "SAMPLE STORE" page of the library browser: the product grid, handed the store client's
    product list whenever the catalog changes. Message thread only.
*/
class QSSampleStoreBrowser : public juce::Component, private QSOnlineManager::Listener
{
public:
    QSSampleStoreBrowser (QSAudioProcessor& processor, QSOnlineManager& onlineManager, QSModalManager& modalManager,
                          QSLibraryBrowser& libraryBrowser);
    ~QSSampleStoreBrowser() override;

    /** Hands the store client's current product list to the grid. */
    void catalogUpdated() override;
    /** Forwards to the grid's tile refresh. */
    void refreshProductTile (const juce::String& productId);

    QSSampleStoreTileGrid& getGrid() noexcept { return grid; }

    void paint (juce::Graphics& g) override;
    void resized() override;

private:
    QSAudioProcessor* processor;
    QSOnlineManager* onlineManager;
    QSModalManager* modalManager;
    QSLibraryBrowser* libraryBrowser;
    QSSampleStoreTileGrid grid;

    JUCE_DECLARE_NON_COPYABLE (QSSampleStoreBrowser)
};
