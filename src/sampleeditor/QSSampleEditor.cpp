/*
 * Joins the group list and the sample list into one view and connects them to undo, the file menu
 * and the stored window size. A change of the group selection arrives through the listener methods
 * and is passed to the sample list as row numbers; refresh takes the same path after re-reading
 * the groups. Buttons and menu items hand their work to the processor or the editor window. A
 * timer cuts the stream of edits into undo steps.
 */
#include "sampleeditor/QSSampleEditor.h"

#include "dialogs/QSModalManager.h"
#include "processor/QSAudioProcessor.h"
#include "ui/QSAudioProcessorEditor.h"

#include <BinaryData.h>

namespace
{
void setButtonImage (juce::ImageButton& button, const void* data, int size, float normalOpacity)
{
    const auto image = juce::ImageCache::getFromMemory (data, size);
    // One image serves all three states, which differ in opacity only: the given one normally, 0.8
    // under the mouse and 0.3 while pressed.
    button.setImages (true, true, true, image, normalOpacity, {}, image, 0.8f, {}, image, 0.3f, {});
    button.setSize (image.getWidth(), image.getHeight());
}
} // namespace

// The lists are declared before the processor and editor references and so are constructed first.
// Their arguments must come from the owner parameter, as the processor member is not bound yet at
// that point.
QSSampleEditor::QSSampleEditor (QSAudioProcessor& owner, QSAudioProcessorEditor& window, QSModalManager& modals) :
    groupList (modals, owner.instrument, &owner.undoManager),
    sampleList (modals, owner.formatManager, owner.instrument, &owner.undoManager, owner.keyboardState),
    processor (owner),
    editor (window)
{
    setButtonImage (backButton, BinaryData::back_arrow_dotted_png, BinaryData::back_arrow_dotted_pngSize, 1.0f);
    setButtonImage (undoButton, BinaryData::undo_arrow_png, BinaryData::undo_arrow_pngSize, 0.5f);
    setButtonImage (redoButton, BinaryData::redo_arrow_png, BinaryData::redo_arrow_pngSize, 0.5f);

    fileButton.setTriggeredOnMouseDown (true);
    fileButton.setGreyColours();

    titleLabel.setText ("PRESET EDITOR", juce::dontSendNotification);
    titleLabel.setJustificationType (juce::Justification::centred);
    titleLabel.setFontStyle (QSLabel::styleBold);
    titleLabel.setFontHeight (25.0f);
    titleLabel.setColour (juce::Label::textColourId, juce::Colour::fromFloatRGBA (0.1f, 0.1f, 0.1f, 0.9f));

    // Negative sizes are shares of the total width, in the order minimum, maximum, preferred. The
    // groups start at 20 percent and can be dragged up to 40, the bar stays 8 pixels wide and the
    // samples get the rest.
    layout.setItemLayout (0, -0.2, -0.4, -0.2);
    layout.setItemLayout (1, 8, 8, 8);
    layout.setItemLayout (2, -0.2, -0.8, -0.8);

    for (auto* button : std::initializer_list<juce::Button*> { &backButton, &fileButton, &undoButton, &redoButton })
        button->addListener (this);

    groupList.addListener (this);
    sampleList.addListener (this);

    for (auto* child : std::initializer_list<juce::Component*> { &backButton, &fileButton, &undoButton, &redoButton, &titleLabel,
                                                                 &groupList, &resizerBar, &sampleList })
        addAndMakeVisible (child);

    startTimer (undoGroupingMs);
}

QSSampleEditor::~QSSampleEditor()
{
    stopTimer();
    groupList.removeListener (this);
    sampleList.removeListener (this);

    for (auto* button : std::initializer_list<juce::Button*> { &backButton, &fileButton, &undoButton, &redoButton })
        button->removeListener (this);
}

void QSSampleEditor::refresh()
{
    ++numRefreshes;

    auto& stage = sampleList.getStage();

    // Emptied before the lists change, so that the stage does not keep samples selected that the
    // preset may no longer contain.
    if (!stage.getSelection().isEmpty())
        stage.setSelection ({}, true);

    // Comes before the row count is read, because it also moves the group list over to the
    // instrument's current groups tree.
    groupList.updateContent();

    if (groupList.table.getNumRows() > 0)
        groupList.table.selectRow (0);

    // A row that was selected already sends no notification, and a load replaces the groups
    // the samples came from: the sample list reads the selection again either way.
    sampleList.setGroupRows (groupList.getSelectedRowNumbers());
}

void QSSampleEditor::paint (juce::Graphics& g)
{
    g.fillAll (juce::Colour (0xffffffff));
}

void QSSampleEditor::resized()
{
    const int w = getWidth();
    const int h = getHeight();

    backButton.setBounds (10, 10, 46, 36);
    fileButton.setBounds (66, 10, 100, 30);
    undoButton.setBounds (176, 10, 30, 30);
    redoButton.setBounds (216, 10, 30, 30);
    titleLabel.setBounds ((w - 200) / 2, 0, 200, topStripHeight);

    juce::Component* items[] = { &groupList, &resizerBar, &sampleList };
    // Lays the items out side by side below the strip and gives each the full remaining height:
    // 622 pixels in a view 668 high.
    layout.layOutComponents (items, 3, 0, topStripHeight, w, h - topStripHeight, false, true);

    // The editor window gives the hidden view its size too: only the shown view's size is the user's.
    if (!isVisible())
        return;

    auto* settings = processor.getUserSettings();

    if (settings == nullptr)
        return;

    // The last stored size starts at 0 and is compared first, so a layout pass that leaves a
    // dimension unchanged does not write it again.
    if (w != lastSavedWidth)
    {
        lastSavedWidth = w;
        settings->setValue (widthKey, w);
    }

    if (h != lastSavedHeight)
    {
        lastSavedHeight = h;
        settings->setValue (heightKey, h);
    }

    if (settings->needsToBeSaved())
        settings->saveIfNeeded();
}

void QSSampleEditor::buttonClicked (juce::Button* button)
{
    if (button == &backButton)
    {
        // Hidden before the window switches views, so that resized() does not store a size the
        // switch may bring as this view's own.
        setVisible (false);
        editor.showView (1, false);
    }
    else if (button == &fileButton)
    {
        fileButton.setColour (juce::PopupMenu::backgroundColourId, juce::Colours::black.withAlpha (0.75f));
        // The menu answers asynchronously, and the view may have been deleted by then.
        const juce::Component::SafePointer<QSSampleEditor> self (this);
        createFileMenu().showMenuAsync (juce::PopupMenu::Options().withTargetComponent (&fileButton),
                                        [self] (int result)
                                        {
                                            if (self != nullptr)
                                                self->fileMenuItemChosen (result);
                                        });
    }
    else if (button == &undoButton)
    {
        processor.undoManager.undo();
        // Also with nothing to undo: the samples of restored nodes load again either way.
        processor.fileManager.beginSampleLoad();
    }
    else if (button == &redoButton)
    {
        processor.undoManager.redo();
        processor.fileManager.beginSampleLoad();
    }
}

// The ids come from FileMenuItems and are what fileMenuItemChosen switches on. They do not follow
// the display order: the fourth entry has id 5.
juce::PopupMenu QSSampleEditor::createFileMenu() const
{
    juce::PopupMenu menu;
    menu.setLookAndFeel (&getLookAndFeel());
    menu.addItem (newItem, "New");
    menu.addItem (loadItem, "Load...");
    menu.addItem (saveItem, "Save...");
    menu.addItem (showPresetXmlItem, "Show Preset XML...");
    menu.addSeparator();
    menu.addItem (sequenceManagerItem, "Sequence Manager...");
    menu.addSeparator();
    menu.addItem (resetWindowSizeItem, "Reset Window Size");
    return menu;
}

void QSSampleEditor::fileMenuItemChosen (int itemId)
{
    switch (itemId)
    {
        case newItem:
            processor.fileManager.newPreset();
            break;
        case loadItem:
            editor.chooseFileToOpen();
            break;
        case saveItem:
            editor.choosePresetToSave();
            break;
        case showPresetXmlItem:
            editor.showPresetXml();
            break;
        case sequenceManagerItem:
            editor.showSequenceManager();
            break;
        case resetWindowSizeItem:
            // Not the 1024 x 768 of a first opening: the stored size follows through resized().
            editor.setBounds (0, 0, resetWidth, resetHeight);
            break;
        default:
            break;
    }
}

void QSSampleEditor::timerCallback()
{
    // A drag on the mapper is one step however long it takes.
    if (sampleList.isEditingRegion())
        return;

    // The UndoManager opens the new transaction with the next recorded action, so ticks without
    // edits leave no empty undo steps. After a drag, the first tick closes the step, which also
    // holds edits made between the previous tick and the drag.
    processor.undoManager.beginNewTransaction ({});
}

void QSSampleEditor::groupSelectionCleared()
{
    sampleList.setGroupRows ({});
}

void QSSampleEditor::groupSelectionChanged (int)
{
    // The row passed in is only the last one selected. Several groups can be selected at once, so
    // the full set is read from the list.
    sampleList.setGroupRows (groupList.getSelectedRowNumbers());
}
