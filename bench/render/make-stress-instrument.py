#!/usr/bin/env python3
"""Writes a layered instrument for measuring streaming: every note plays one sample per layer.

Usage: make-stress-instrument.py <folder> [layers] [seconds] [--looped-saw] [--crossfade N] [--key-ranges N]

Each of the layers (default 8) is a group with one stereo 16-bit 48 kHz WAV of a slowly decaying
tone (default 30 s long) mapped over the whole keyboard, so 15 held notes ask for 15 x layers wave
players: with 8 layers more than the pool's 100, all of them streaming. The files are long so
that streaming, not the preload, serves almost every frame. Writes "<folder>/Stress.qspreset".

With --looped-saw every layer is instead a stereo 24-bit saw of the given length (a second or
so) whose last half loops, so held notes keep streaming the same short loop body over and over. With --crossfade N as well,
the loops fade over N frames, equal-power in odd layers and linear in even ones.

With --key-ranges N every layer's file is mapped N times, to N neighbouring key ranges that
split the keyboard, so the instrument has N sounds per file: an instrument of many sounds over
few files, as multi-sampled libraries are, for the memory and opening-time figures.
"""

import array
import math
import os
import sys
import wave

RATE = 48000


def write_layer(path, frequency, seconds, seed):
    """A tone of a few partials, detuned a little per channel, in one-second chunks."""
    period_mix = [(1.0, 1.0), (2.0, 0.4), (3.0, 0.2), (5.0, 0.05)]
    total = int(RATE * seconds)
    with wave.open(path, "wb") as out:
        out.setnchannels(2)
        out.setsampwidth(2)
        out.setframerate(RATE)
        state = seed * 2654435761 % 4294967296
        for chunk_start in range(0, total, RATE):
            frames = array.array("h")
            for i in range(chunk_start, min(total, chunk_start + RATE)):
                t = i / RATE
                level = 0.25 * math.exp(-0.05 * t)
                left = sum(a * math.sin(2 * math.pi * frequency * h * t) for h, a in period_mix)
                right = sum(a * math.sin(2 * math.pi * frequency * 1.002 * h * t) for h, a in period_mix)
                state = (state * 1103515245 + 12345) % 2147483648
                noise = (state / 2147483648.0 - 0.5) * 0.01
                frames.append(int(max(-1.0, min(1.0, level * left + noise)) * 32767))
                frames.append(int(max(-1.0, min(1.0, level * right - noise)) * 32767))
            out.writeframes(frames.tobytes())


def write_saw(path, frequency, seconds):
    """A 24-bit stereo saw, the right channel a little detuned."""
    total = int(RATE * seconds)
    data = bytearray()
    for i in range(total):
        for f in (frequency, frequency * 1.003):
            phase = (i * f / RATE) % 1.0
            value = int((phase * 2.0 - 1.0) * 0.3 * 8388607)
            data += (value & 0xFFFFFF).to_bytes(3, "little")
    with wave.open(path, "wb") as out:
        out.setnchannels(2)
        out.setsampwidth(3)
        out.setframerate(RATE)
        out.writeframes(bytes(data))


def main():
    if len(sys.argv) < 2:
        print(__doc__)
        return 2

    saw = "--looped-saw" in sys.argv
    arguments = [a for a in sys.argv[1:] if a != "--looped-saw"]
    crossfade = 0
    if "--crossfade" in arguments:
        index = arguments.index("--crossfade")
        crossfade = max(0, int(arguments[index + 1]))
        del arguments[index:index + 2]
    key_ranges = 1
    if "--key-ranges" in arguments:
        index = arguments.index("--key-ranges")
        key_ranges = max(1, min(128, int(arguments[index + 1])))
        del arguments[index:index + 2]
    folder = arguments[0]
    layers = int(arguments[1]) if len(arguments) > 1 else 8
    seconds = float(arguments[2]) if len(arguments) > 2 else (1.0 if saw else 30.0)
    samples = os.path.join(folder, "Samples")
    os.makedirs(samples, exist_ok=True)

    groups = []
    for layer in range(layers):
        name = "layer%02d.wav" % (layer + 1)
        frequency = 261.63 * (1.0 + 0.003 * layer)
        loop = ""
        if saw:
            write_saw(os.path.join(samples, name), frequency, seconds)
            frames = int(RATE * seconds)
            loop = ' loopEnabled="1" loopStart="%d" loopEnd="%d"' % (frames // 2, frames - 1)
            if crossfade > 0:
                mode = "equal_power" if layer % 2 == 0 else "linear"
                loop += ' loopCrossfade="%d" loopCrossfadeMode="%s"' % (crossfade, mode)
        else:
            write_layer(os.path.join(samples, name), frequency, seconds, layer + 1)
        samples_xml = []
        for key_range in range(key_ranges):
            low = 128 * key_range // key_ranges
            high = 128 * (key_range + 1) // key_ranges - 1
            samples_xml.append('      <sample path="Samples/%s" rootNote="60" loNote="%d" hiNote="%d"%s/>\n'
                               % (name, low, high, loop))
        groups.append('    <group name="Layer %d">\n%s    </group>' % (layer + 1, "".join(samples_xml)))

    with open(os.path.join(folder, "Stress.qspreset"), "w") as preset:
        preset.write('<?xml version="1.0" encoding="UTF-8"?>\n<QuorelSampler>\n  <groups>\n')
        preset.write("\n".join(groups))
        preset.write("\n  </groups>\n</QuorelSampler>\n")

    return 0


if __name__ == "__main__":
    sys.exit(main())
