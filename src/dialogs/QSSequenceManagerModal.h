#pragma once

#include "dialogs/QSModal.h"
#include "dialogs/QSSequenceManagerModalMenuBar.h"

#include <juce_data_structures/juce_data_structures.h>

#include <atomic>
#include <memory>

class QSAudioProcessor;
class QSFileChoosers;
class QSModalManager;

/*
    Lists the note sequences of the loaded preset (the <sequence> children of its noteSequences
    section) and lets the user import a MIDI file as a new sequence, select sequences and delete
    them. Every change goes through the processor's undo manager; the table follows the tree by
    listening to it, so an undo elsewhere shows at once.

    Row i is the i-th <sequence> child, for showing and for deleting alike: another kind of child
    in the section is neither shown nor deleted.

    A tree change announced on another thread posts its refresh to the message thread. The posted
    call holds a token of the dialog's that the destructor marks, so a refresh delivered while the
    dialog is closing, or after it has gone, touches nothing. Message thread only otherwise.
*/
class QSSequenceManagerModal : public QSModal,
                               public juce::TableListBoxModel,
                               public QSSequenceManagerModalMenuBar::Listener,
                               public juce::ValueTree::Listener
{
public:
    static constexpr int defaultWidth = 400;
    static constexpr int defaultHeight = 210;
    static constexpr int idColumn = 1;
    static constexpr int nameColumn = 2;
    static constexpr const char* chooserTitle = "Select a MIDI (.mid) file...";
    static constexpr const char* deleteQuestion = "Are you sure you want to delete\n this sequence?";

    QSSequenceManagerModal (QSAudioProcessor& processor, QSModalManager& manager);
    ~QSSequenceManagerModal() override;

    /** Opens the dialog over the dialogs already shown: the editor's "Sequence Manager...". */
    static std::shared_ptr<QSSequenceManagerModal> show (QSAudioProcessor& processor, QSModalManager& manager);

    // juce::TableListBoxModel
    int getNumRows() override;
    void paintRowBackground (juce::Graphics& g, int row, int width, int height, bool selected) override;
    void paintCell (juce::Graphics& g, int row, int columnId, int width, int height, bool selected) override;
    void backgroundClicked (const juce::MouseEvent&) override;
    void selectedRowsChanged (int lastRowSelected) override;
    void deleteKeyPressed (int lastRowSelected) override;

    // QSSequenceManagerModalMenuBar::Listener
    void menuItemChosen (QSSequenceManagerModalMenuBar* menuBar, int itemId) override;

    // juce::ValueTree::Listener
    void valueTreePropertyChanged (juce::ValueTree& tree, const juce::Identifier& property) override;
    void valueTreeChildAdded (juce::ValueTree& parent, juce::ValueTree& child) override;
    void valueTreeChildRemoved (juce::ValueTree& parent, juce::ValueTree& child, int formerIndex) override;

    void resized() override;
    void paint (juce::Graphics& g) override;

    /** Reads the MIDI file into a new sequence named after it, in one undo step; a file that
        cannot be used gives its message and adds nothing. quantize: grid steps per quarter note,
        or -1 for the file's own ticks. */
    void importMidiFile (const juce::String& path, int quantize);

    /** The <sequence> child shown in the row; invalid past the last. */
    juce::ValueTree getSequenceForRow (int row) const;

    /** The text of a cell as painted. */
    juce::String getCellText (int row, int columnId) const;

    QSAudioProcessor& processor;
    QSModalManager& dialogManager;
    juce::UndoManager& undoManager;
    QSSequenceManagerModalMenuBar menuBar;
    juce::TableListBox table;

private:
    /** The refresh rule: at once on the message thread, else posted. */
    void refreshTable();
    void chooseMidiFile();

    juce::ValueTree sequencesTree;
    /** Used only outside an editor. */
    std::unique_ptr<QSFileChoosers> ownChoosers;

    /** Marked by the destructor; posted refreshes hold it and look at it first. */
    struct Token
    {
        std::atomic<bool> closing { false };
    };
    std::shared_ptr<Token> token = std::make_shared<Token>();

    JUCE_DECLARE_WEAK_REFERENCEABLE (QSSequenceManagerModal)
    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (QSSequenceManagerModal)
};
