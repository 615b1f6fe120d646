#pragma once

#include "../ui/QSUiTestSupport.h"

#include "dialogs/QSModalManager.h"
#include "processor/QSAudioProcessor.h"
#include "support/QSSampleFiles.h"
#include "support/QSTestEnvironment.h"
#include "ui/QSAudioProcessorEditor.h"

#include <gtest/gtest.h>

namespace qsdialogtest
{
/** A preset whose group plays each named sample at its own key, from 60 up. */
inline juce::String presetWithSamples (const juce::StringArray& samples, const juce::String& rootAttributes = {})
{
    juce::String xml = "<QuorelSampler " + rootAttributes + ">\n  <ui width=\"812\" height=\"375\"/>\n  <groups>\n"
                       + "    <group name=\"tones\" attack=\"0\" release=\"0.01\">\n";

    for (int i = 0; i < samples.size(); ++i)
        xml << "      <sample path=\"" << samples[i] << "\" loNote=\"" << 60 + i << "\" hiNote=\"" << 60 + i << "\" rootNote=\""
            << 60 + i << "\"/>\n";

    return xml + "    </group>\n  </groups>\n</QuorelSampler>\n";
}

/** A processor prepared as a host prepares it, with its editor shown in a desktop window. */
class EditorDialogTest : public ::testing::Test
{
protected:
    EditorDialogTest() { processor->prepareToPlay (44100.0, 256); }

    ~EditorDialogTest() override
    {
        closeEditor();
        processor->releaseResources();
        processor->fileManager.unloadPreset (true, true);
    }

    void writeTone (const juce::String& name, double frequency = 440.0)
    {
        qstest::writeSineFile (folder.getChildFile (name), 44100.0, 4410, frequency, 0.5f, 16);
    }

    juce::File writePreset (const juce::String& name, const juce::StringArray& samples, const juce::String& rootAttributes = {})
    {
        auto file = folder.getChildFile (name + ".qspreset");
        file.replaceWithText (presetWithSamples (samples, rootAttributes));
        return file;
    }

    /** Opens as the user does (origin 3); the load goes on in the background. */
    bool open (const juce::File& file)
    {
        return processor->fileManager.openFile (juce::URL (file), false, false, QSLoadOrigin::user).success;
    }

    bool waitUntilLoadedAndVerified()
    {
        auto& state = processor->fileManager.getLoadingState();
        return qstest::pumpUntil (
            [&] {
                return state.status.load() == QSSampleLoadingState::statusComplete && !state.isLoading() && state.verified.load();
            },
            10000);
    }

    QSAudioProcessorEditor& showEditor()
    {
        editor = qsui::showEditor (*processor);
        EXPECT_NE (editor, nullptr);
        return *editor;
    }

    void closeEditor() { qsui::closeEditor (*processor, editor); }

    QSModalManager& overlay() { return editor->getModalManager(); }

    /** The top dialog of the overlay as T, or null. */
    template <typename T>
    T* topDialog()
    {
        return overlay().getNumModals() > 0 ? dynamic_cast<T*> (overlay().getModal (overlay().getNumModals() - 1)) : nullptr;
    }

    template <typename T>
    int countDialogs()
    {
        int count = 0;

        for (int i = 0; i < overlay().getNumModals(); ++i)
            count += dynamic_cast<T*> (overlay().getModal (i)) != nullptr ? 1 : 0;

        return count;
    }

    /** A left click on the overlay beside the dialogs. */
    void clickBeside()
    {
        overlay().mouseDown (
            qsui::mouseEvent (overlay(), { 3.0f, 3.0f }, juce::ModifierKeys (juce::ModifierKeys::leftButtonModifier)));
    }

    /** The editor's choosers replaced by ones that answer at once. */
    qsui::AnsweringChoosers& answerChoosers()
    {
        auto choosers = std::make_unique<qsui::AnsweringChoosers>();
        auto* answering = choosers.get();
        editor->setFileChoosers (std::move (choosers));
        return *answering;
    }

    juce::File folder = qstest::makeScratchFolder ("dialogs");
    std::unique_ptr<QSAudioProcessor> processor = std::make_unique<QSAudioProcessor>();
    QSAudioProcessorEditor* editor = nullptr;
};
} // namespace qsdialogtest
