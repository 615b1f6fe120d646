#pragma once

#include "dialogs/choosers/QSListChooserModal.h"
#include "library/database/QSDatabaseSampleLibrary.h"

class QSAudioProcessor;

/** "CHOOSE SAMPLE LIBRARY": the installed libraries of one store product, in the order given; the
    chosen one opens like a library file. */
class QSChooseProductLibraryModal : public QSListChooserModal
{
public:
    QSChooseProductLibraryModal (QSAudioProcessor& processor, juce::Array<QSDatabaseSampleLibrary> libraries);

    int getNumRows() override { return libraries.size(); }
    juce::String getRowText (int row) const override;
    void rowChosen (int row) override;

private:
    QSAudioProcessor& processor;
    juce::Array<QSDatabaseSampleLibrary> libraries;
};
