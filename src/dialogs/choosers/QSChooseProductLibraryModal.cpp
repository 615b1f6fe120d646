#include "dialogs/choosers/QSChooseProductLibraryModal.h"

#include "processor/QSAudioProcessor.h"

QSChooseProductLibraryModal::QSChooseProductLibraryModal (QSAudioProcessor& owner, juce::Array<QSDatabaseSampleLibrary> rows) :
    QSListChooserModal ("CHOOSE SAMPLE LIBRARY", 5.0f, false), processor (owner), libraries (std::move (rows))
{
    attachList();
}

juce::String QSChooseProductLibraryModal::getRowText (int row) const
{
    return juce::isPositiveAndBelow (row, libraries.size()) ? libraries.getReference (row).name : juce::String();
}

void QSChooseProductLibraryModal::rowChosen (int row)
{
    // Installed product libraries lie inside the library folder, so the install question is never asked for them.
    processor.fileManager.openFileWithInstallPrompt (libraries.getReference (row).fileUrl, true, false, QSLoadOrigin::user);
    closeSelf();
}
