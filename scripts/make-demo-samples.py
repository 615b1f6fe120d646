#!/usr/bin/env python3
"""Writes the samples of the demo instrument (demo/Quorel Demo) from simple waveforms.

Usage: scripts/make-demo-samples.py [instrument folder]

Every sample is a mono 16-bit 44.1 kHz WAV made here, so the demo carries no recorded sound.
"""

import math
import os
import struct
import sys
import wave

RATE = 44100


def write_wav(path, frames, loop=None):
    """Writes the frames (floats in -1..1); loop (start, end) adds a sampler chunk with one loop."""
    os.makedirs(os.path.dirname(path), exist_ok=True)
    data = b"".join(struct.pack("<h", int(max(-1.0, min(1.0, f)) * 32767)) for f in frames)
    with wave.open(path, "wb") as out:
        out.setnchannels(1)
        out.setsampwidth(2)
        out.setframerate(RATE)
        out.writeframes(data)

    if loop is not None:
        # A "smpl" chunk with one forward loop, appended after the data chunk.
        start, end = loop
        chunk = struct.pack("<9I", 0, 0, int(1e9 / RATE), 60, 0, 0, 0, 1, 0)
        chunk += struct.pack("<6I", 0, 0, start, end, 0, 0)
        with open(path, "r+b") as f:
            f.seek(0, os.SEEK_END)
            f.write(b"smpl" + struct.pack("<I", len(chunk)) + chunk)
            size = f.tell() - 8
            f.seek(4)
            f.write(struct.pack("<I", size))


def tone(frequency, seconds, level, harmonics=1, decay=3.0):
    count = int(RATE * seconds)
    frames = []
    for i in range(count):
        t = i / RATE
        value = sum(math.sin(2 * math.pi * frequency * h * t) / h for h in range(1, harmonics + 1))
        frames.append(level * value * math.exp(-decay * t))
    return frames


def main():
    here = os.path.dirname(os.path.abspath(__file__))
    folder = sys.argv[1] if len(sys.argv) > 1 else os.path.join(here, "..", "demo", "Quorel Demo")
    samples = os.path.join(folder, "Samples")

    write_wav(os.path.join(samples, "soft_a3.wav"), tone(220.0, 1.0, 0.3))
    write_wav(os.path.join(samples, "soft_a4.wav"), tone(440.0, 1.0, 0.3))
    write_wav(os.path.join(samples, "loud_a4_rr1.wav"), tone(440.0, 0.8, 0.6, harmonics=4))
    write_wav(os.path.join(samples, "loud_a4_rr2.wav"), tone(440.0, 0.8, 0.55, harmonics=5))
    # A steady tone with a loop of whole periods (100 samples of 441 Hz each).
    write_wav(os.path.join(samples, "Pads", "pad_a4.wav"), tone(441.0, 1.0, 0.4, decay=0.0), loop=(4410, 39690))


if __name__ == "__main__":
    main()
