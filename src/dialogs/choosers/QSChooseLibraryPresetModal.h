#pragma once

#include "dialogs/choosers/QSListChooserModal.h"

class QSAudioProcessor;

/** "CHOOSE PRESET": the presets of a library that holds several, listed by file name in the order
    of their paths (by character code); the chosen one loads as a preset of that library. */
class QSChooseLibraryPresetModal : public QSListChooserModal
{
public:
    QSChooseLibraryPresetModal (QSAudioProcessor& processor, juce::Array<juce::URL> presetUrls, juce::URL libraryUrl);

    int getNumRows() override { return presetPaths.size(); }
    juce::String getRowText (int row) const override;
    void rowChosen (int row) override;

    const juce::StringArray& getPresetPaths() const noexcept { return presetPaths; }
    const juce::URL& getLibraryUrl() const noexcept { return libraryUrl; }

private:
    QSAudioProcessor& processor;
    juce::StringArray presetPaths;
    juce::URL libraryUrl;
};
