/*
 * Sizes the bus's buffer, counting a negative frame number as zero.
 */
#include "QSBusBuffer.h"

void QSBusBuffer::prepare (int numFrames)
{
    buffer.setSize (numChannels, juce::jmax (0, numFrames), false, true, true);
}
