/*
 * Lists preset files by name and loads the one picked. The constructor turns the URLs into sorted
 * paths, and both the row texts and the choice index into that one array, so a row number means
 * the same preset throughout.
 */
#include "dialogs/choosers/QSChooseLibraryPresetModal.h"

#include "dialogs/QSModalManager.h"
#include "processor/QSAudioProcessor.h"

#include <algorithm>

QSChooseLibraryPresetModal::QSChooseLibraryPresetModal (QSAudioProcessor& owner, juce::Array<juce::URL> presetUrls,
                                                        juce::URL library) :
    QSListChooserModal ("CHOOSE PRESET", 0.0f, true), processor (owner), libraryUrl (std::move (library))
{
    for (const auto& url : presetUrls)
        presetPaths.add (url.getLocalFile().getFullPathName());

    // Upper case sorts before lower case here: "Zed" comes ahead of "alto".
    std::sort (presetPaths.begin(), presetPaths.end(),
               [] (const juce::String& a, const juce::String& b) { return a.compare (b) < 0; });
    attachList();
}

juce::String QSChooseLibraryPresetModal::getRowText (int row) const
{
    if (!juce::isPositiveAndBelow (row, presetPaths.size()))
        return {};

    // "Grand.Soft.qspreset" lists as "Grand.Soft"; ".hidden" and "Plain" keep their whole name.
    return juce::File (presetPaths[row]).getFileNameWithoutExtension();
}

void QSChooseLibraryPresetModal::rowChosen (int row)
{
    // Rebuilt from the sorted paths, because the order of the URLs passed in need not match the
    // rows.
    juce::Array<juce::URL> urls;

    for (const auto& path : presetPaths)
        urls.add (juce::URL (juce::File (path)));

    const auto chosen = urls[row];

    // Without a library URL the preset's own URL stands in for it.
    if (libraryUrl.isEmpty())
        libraryUrl = chosen;

    processor.fileManager.loadPresetFromUrl (chosen, libraryUrl, urls, false, QSLoadOrigin::user);
    closeSelf();
}
