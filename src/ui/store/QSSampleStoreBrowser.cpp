#include "ui/store/QSSampleStoreBrowser.h"

QSSampleStoreBrowser::QSSampleStoreBrowser (QSAudioProcessor& owner, QSOnlineManager& manager, QSModalManager& modals,
                                            QSLibraryBrowser& browser) :
    processor (&owner), onlineManager (&manager), modalManager (&modals), libraryBrowser (&browser), grid (manager)
{
    // The product dialog that the store page opens reaches these.
    juce::ignoreUnused (processor, modalManager, libraryBrowser);
    addAndMakeVisible (grid);
    onlineManager->addListener (this);
}

QSSampleStoreBrowser::~QSSampleStoreBrowser()
{
    onlineManager->removeListener (this);
}

void QSSampleStoreBrowser::catalogUpdated()
{
    grid.setProducts (onlineManager->getProducts());
}

void QSSampleStoreBrowser::refreshProductTile (const juce::String& productId)
{
    grid.refreshProductTile (productId);
}

void QSSampleStoreBrowser::paint (juce::Graphics& g)
{
    g.fillAll (juce::Colours::white);
}

void QSSampleStoreBrowser::resized()
{
    grid.setBounds (getLocalBounds());
}
