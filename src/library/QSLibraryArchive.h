#pragma once

#include <juce_core/juce_core.h>

/*
    The file work under library installation: copying a library folder, and unpacking a library
    archive into a folder of its own.

    An archive comes from outside, so nothing in it decides where a file lands or how much is
    written. Every entry is checked before the first byte is written: a name that is absolute or
    climbs out with "..", and an entry that is a symbolic link, refuse the whole archive, and so
    do declared sizes that add up to more than the free space of the target's volume. While
    unpacking, an entry that yields more (or fewer) bytes than it declared fails the unpack. The
    caller removes the target folder after a failure.

    The copy never follows a link and stops at the first error, so a library is copied whole or
    reported as not copied.
*/
class QSLibraryArchive
{
public:
    /** Copies every file and sub-folder of source (hidden ones included) into target, which is
        created with its parents. False, with the reason in the log, when the source is not a
        folder, when the target lies inside the source, when anything is a link or neither a file
        nor a folder, and at the first file or folder that cannot be copied. [message] */
    static bool copyFolder (const juce::File& source, const juce::File& target);

    /** Unpacks every entry of the archive into the folder, replacing files of the same name. False
        at the first refusal or failure, with the reason in reason (nothing is logged). [message] */
    static bool unpack (juce::ZipFile& archive, const juce::File& folder, juce::String& reason);

    /** When the folder holds exactly one sub-folder besides "__MACOSX" folders and ".DS_Store"
        files, that sub-folder is renamed to a new temporary folder and the first folder is
        removed; the new folder is returned. Otherwise (or when the rename fails) the folder
        itself. [message] */
    static juce::File liftSingleTopFolder (const juce::File& folder);

    /** The entry's path inside the target ("/" separated), or empty when the name is absolute,
        climbs out with "..", or is empty. [any] */
    static juce::String getSafeEntryPath (const juce::String& entryName);
};
