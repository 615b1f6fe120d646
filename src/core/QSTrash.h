#pragma once

#include <juce_core/juce_core.h>

/*
    Moving files and folders to the user's trash, where they can be restored from.

    On Linux this is the freedesktop.org home trash ($XDG_DATA_HOME/Trash, else
    ~/.local/share/Trash): the item is renamed into "files" and a ".trashinfo" record in "info"
    says where it came from and when, which is what file managers need to put it back. The info
    record is reserved first (created exclusively), so two items of one name never share a record.
    An item on another file system than the trash is not trashed: copying it there would be a
    slow, half-finishable delete, so that is refused and the item stays where it is.

    Elsewhere JUCE's own move to the trash is used.
*/
namespace QSTrash
{
/** Moves the file or folder (a link itself, never what it points at) to the trash. True when
    it was moved, and for a path that does not exist; false when it stays in place. [message] */
bool moveToTrash (const juce::File& item);

/** The home trash folder (holding "files" and "info"); not created. [any] */
juce::File getHomeTrashFolder();
} // namespace QSTrash
