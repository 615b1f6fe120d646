#include "QSRecentFiles.h"

QSRecentFiles::QSRecentFiles (QSSettingsStore& store) : settingsStore (store) { }

juce::String QSRecentFiles::makeKey (int index, const juce::String& suffix)
{
    return "recentFile" + juce::String (index).paddedLeft ('0', 2) + suffix;
}

void QSRecentFiles::load()
{
    entries.clear();
    auto* settings = settingsStore.getUserSettings();

    if (settings == nullptr)
        return;

    // The count is a number in a file anyone may edit: the list ends at the first entry none of
    // whose keys is there, and at maxStoredEntries whatever the count says, so that a count of
    // millions cannot stall every start of the program or plug-in scan.
    const auto count = juce::jmin (maxStoredEntries, settings->getValue ("numRecentFiles").getIntValue());

    for (int i = 0; i < count; ++i)
    {
        if (!settings->containsKey (makeKey (i, "FriendlyName")) && !settings->containsKey (makeKey (i, "Url"))
            && !settings->containsKey (makeKey (i, "Bookmark")))
            break;

        QSRecentFileEntry entry;
        entry.friendlyName = settings->getValue (makeKey (i, "FriendlyName"));
        entry.url = juce::URL (settings->getValue (makeKey (i, "Url")));

        if (!entry.bookmark.fromBase64Encoding (settings->getValue (makeKey (i, "Bookmark"))))
            entry.bookmark.reset();

        entries.add (entry);
    }
}

void QSRecentFiles::save()
{
    auto* settings = settingsStore.getUserSettings();

    if (settings == nullptr)
        return;

    settings->setValue ("numRecentFiles", entries.size());

    for (int i = 0; i < entries.size(); ++i)
    {
        const auto& entry = entries.getReference (i);
        settings->setValue (makeKey (i, "FriendlyName"), entry.friendlyName);
        settings->setValue (makeKey (i, "Url"), entry.url.toString (true));
        settings->setValue (makeKey (i, "Bookmark"), entry.bookmark.toBase64Encoding());
    }

    settingsStore.saveIfNeeded();
}

void QSRecentFiles::addFile (const juce::String& friendlyName, const juce::URL& url, const juce::MemoryBlock& bookmark)
{
    for (const auto& entry : entries)
        if (entry.url == url)
            return;

    entries.insert (0, { friendlyName, url, bookmark });

    while (entries.size() > maxEntries)
        entries.removeLast();

    save();
    sendRecentFilesChanged();
}

void QSRecentFiles::clear()
{
    entries.clear();
    save();
    sendRecentFilesChanged();
}

void QSRecentFiles::sendRecentFilesChanged()
{
    listeners.call ([] (Listener& l) { l.recentFilesChanged(); });
}
