#!/usr/bin/env python3
"""Compares two renders of qs_render sample by sample.

Usage: compare-renders.py <before.wav> <after.wav> [tolerance]

Both files must be 32-bit float WAV files (what qs_render writes) of the same channel count and
length. Prints the frames, the peak of the first file and the largest difference with the frame it
is at; exits 1 when that difference is above the tolerance (default 1e-6), 2 when the files cannot
be compared. A change that should leave the sound alone (an optimisation of the render) keeps two
renders of the same instrument and MIDI within it.
"""

import array
import struct
import sys

WAVE_FORMAT_IEEE_FLOAT = 3
WAVE_FORMAT_EXTENSIBLE = 0xFFFE


def read_float_wav(path):
    """The channel count and the interleaved samples of a 32-bit float WAV file."""
    with open(path, "rb") as f:
        data = f.read()
    if len(data) < 12 or data[:4] != b"RIFF" or data[8:12] != b"WAVE":
        raise ValueError("%s is not a WAV file" % path)
    channels = None
    samples = None
    offset = 12
    while offset + 8 <= len(data):
        chunk_id = data[offset:offset + 4]
        size = struct.unpack("<I", data[offset + 4:offset + 8])[0]
        body = data[offset + 8:offset + 8 + size]
        if chunk_id == b"fmt " and len(body) >= 16:
            tag, channels, _, _, _, bits = struct.unpack("<HHIIHH", body[:16])
            if tag not in (WAVE_FORMAT_IEEE_FLOAT, WAVE_FORMAT_EXTENSIBLE) or bits != 32:
                raise ValueError("%s is not 32-bit float" % path)
        elif chunk_id == b"data":
            samples = array.array("f")
            samples.frombytes(body[:len(body) - len(body) % 4])
        offset += 8 + size + (size & 1)
    if not channels or samples is None:
        raise ValueError("%s has no format or no data" % path)
    return channels, samples


def main():
    if len(sys.argv) < 3:
        print(__doc__)
        return 2
    tolerance = float(sys.argv[3]) if len(sys.argv) > 3 else 1e-6
    try:
        channels_a, a = read_float_wav(sys.argv[1])
        channels_b, b = read_float_wav(sys.argv[2])
    except (OSError, ValueError) as error:
        print("compare-renders: %s" % error, file=sys.stderr)
        return 2
    if channels_a != channels_b or len(a) != len(b):
        print("compare-renders: %d channels x %d samples against %d x %d"
              % (channels_a, len(a), channels_b, len(b)), file=sys.stderr)
        return 2

    worst, worst_at = 0.0, -1
    for index, (x, y) in enumerate(zip(a, b)):
        difference = abs(x - y)
        if difference > worst or difference != difference:
            worst, worst_at = difference, index
    peak = max((abs(x) for x in a), default=0.0)
    at = "at frame %d" % (worst_at // channels_a) if worst_at >= 0 else "(identical)"
    print("frames %d, peak %.4f, largest difference %.3g %s"
          % (len(a) // channels_a, peak, worst, at))
    return 0 if worst <= tolerance else 1


if __name__ == "__main__":
    sys.exit(main())
