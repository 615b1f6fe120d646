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

    const auto count = settings->getValue ("numRecentFiles").getIntValue();

    for (int i = 0; i < count; ++i)
    {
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
