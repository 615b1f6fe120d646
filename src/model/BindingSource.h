#pragma once

/** The kind of event that feeds a binding. The instrument's note-sequence target uses it to name
    the sequence player and to decide whether a note-off stops the sequence. */
enum class BindingSource : int
{
    control = 1,
    noteOn = 2,
    noteOff = 3,
    controller = 4
};
