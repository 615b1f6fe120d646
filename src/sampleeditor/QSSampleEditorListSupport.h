#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

#include <functional>

class QSModalManager;

/** What the sample editor's group and sample lists share: how their rows look, how they ask
    before deleting, and how they take nodes out of the preset tree. Message thread only. */
namespace QSSampleEditorListSupport
{
constexpr juce::uint32 outlineColour = 0xff808080;
constexpr juce::uint32 selectedRowColour = 0xffadd8e6;
constexpr juce::uint32 selectedTextColour = 0xff00008b;
constexpr int deleteQuestionWidth = 300;
constexpr int deleteQuestionHeight = 110;
constexpr const char* audioFileExtensions = "wav;aif;aiff";

/** Selected rows light blue; odd rows tinted 3 % toward the list's text colour. */
void paintRowBackground (juce::Graphics& g, const juce::LookAndFeel& lookAndFeel, int row, bool selected);

/** The rows of a selection, ascending, each range expanded. */
juce::Array<int> toRowNumbers (const juce::SparseSet<int>& rows);

/** Asks the question over the open dialogs; only "Yes" runs the deletion (a click beside the
    question closes it unanswered). */
void askBeforeDeleting (QSModalManager& modalManager, const juce::String& question, std::function<void()> deletion);

/** Takes each node that still has a parent out of it, through the undo manager. */
void removeFromParents (const juce::Array<juce::ValueTree>& nodes, juce::UndoManager* undoManager);

/** Whether any of the files is a wav or aiff file by its extension. */
bool containsAudioFile (const juce::StringArray& files);
} // namespace QSSampleEditorListSupport
