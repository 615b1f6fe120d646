#pragma once

#include "core/QSSettingsStore.h"

#include <juce_data_structures/juce_data_structures.h>

/** One recent file or menu file entry. */
struct QSRecentFileEntry
{
    /** Shown in the menu: a preset's file name without extension, or a library folder's name. */
    juce::String friendlyName;
    juce::URL url;
    /** Opaque file-access data, handed on unchanged. */
    juce::MemoryBlock bookmark;
};

/*
    The last files the user opened, newest first, at most ten after any addition, kept in the
    user settings ("numRecentFiles", then "recentFileNN" + "FriendlyName" / "Url" / "Bookmark").
    A list read from a file that holds more (up to maxStoredEntries) is kept whole until the next
    addition. [message]
*/
class QSRecentFiles
{
public:
    static constexpr int maxEntries = 10;
    /** The most entries read from the settings, whatever their stored count says. */
    static constexpr int maxStoredEntries = 100;

    class Listener
    {
    public:
        virtual ~Listener() = default;
        virtual void recentFilesChanged() = 0;
    };

    explicit QSRecentFiles (QSSettingsStore& settingsStore);

    void load();
    void save();
    /** Does nothing when an entry has that URL already. */
    void addFile (const juce::String& friendlyName, const juce::URL& url, const juce::MemoryBlock& bookmark);
    void clear();
    juce::Array<QSRecentFileEntry> getEntries() const { return entries; }
    void sendRecentFilesChanged();

    void addListener (Listener* listener) { listeners.add (listener); }
    void removeListener (Listener* listener) { listeners.remove (listener); }

    /** "recentFile" + the index with at least two digits + suffix. */
    static juce::String makeKey (int index, const juce::String& suffix);

private:
    juce::ListenerList<Listener> listeners;
    juce::Array<QSRecentFileEntry> entries;
    QSSettingsStore& settingsStore;

    JUCE_DECLARE_NON_COPYABLE (QSRecentFiles)
};
