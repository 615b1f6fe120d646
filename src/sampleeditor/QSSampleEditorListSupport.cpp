/*
 * Stateless helpers that act at once on what the caller passes in, except for the deletion, which
 * waits inside the question's dialog for the answer.
 */
#include "sampleeditor/QSSampleEditorListSupport.h"

#include "dialogs/QSModalManager.h"
#include "dialogs/QSYesNoModal.h"

namespace QSSampleEditorListSupport
{
void paintRowBackground (juce::Graphics& g, const juce::LookAndFeel& lookAndFeel, int row, bool selected)
{
    if (selected)
        g.fillAll (juce::Colour (selectedRowColour));
    else if (row % 2 == 1)
        g.fillAll (lookAndFeel.findColour (juce::ListBox::backgroundColourId)
                       .interpolatedWith (lookAndFeel.findColour (juce::ListBox::textColourId), 0.03f));
}

juce::Array<int> toRowNumbers (const juce::SparseSet<int>& rows)
{
    juce::Array<int> numbers;

    // size() counts the single rows of all ranges, not the ranges, so a selection of 2 to 4 and 7
    // gives four passes and the numbers 2, 3, 4, 7.
    for (int i = 0; i < rows.size(); ++i)
        numbers.add (rows[i]);

    return numbers;
}

void askBeforeDeleting (QSModalManager& modalManager, const juce::String& question, std::function<void()> deletion)
{
    // The deletion moves into the dialog's callback, so whatever it captures must still be valid
    // when the callback runs.
    auto dialog = std::make_shared<QSYesNoModal> (question, "Yes", "No",
                                                  [deletion = std::move (deletion)] (bool yes)
                                                  {
                                                      if (yes)
                                                          deletion();
                                                  });
    modalManager.showModal (dialog, deleteQuestionWidth, deleteQuestionHeight, true);
}

void removeFromParents (const juce::Array<juce::ValueTree>& nodes, juce::UndoManager* undoManager)
{
    for (auto node : nodes)
    {
        // Looked up afresh for each node, so one listed twice is skipped the second time. Removal
        // goes by node, not by index, so earlier removals do not shift later ones.
        auto parent = node.getParent();

        if (parent.isValid())
            parent.removeChild (node, undoManager);
    }
}

bool containsAudioFile (const juce::StringArray& files)
{
    // Case is ignored, and an empty list gives false.
    for (const auto& path : files)
        if (juce::File (path).hasFileExtension (audioFileExtensions))
            return true;

    return false;
}
} // namespace QSSampleEditorListSupport
