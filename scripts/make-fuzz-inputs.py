#!/usr/bin/env python3
"""Prepares what the fuzz targets start from.

  make-fuzz-inputs.py TESTS_DIR PRESET_SEED_DIR SAMPLE_DIR DICTIONARY [OTHER_SEED_DIR ...]

Preset seeds: every preset document the tests write inline. The string literals of each test
source are read as the compiler reads them (raw strings, escapes, adjacent literals joined); a
document starts at a literal that holds "<QuorelSampler" and takes the literals that follow it in
the same expression. Pieces a test computes (a value spliced in with +) are left out, so some seeds
are not well-formed: the fuzzer learns from those too.

Samples: a short sine WAV under every relative sample name that the seeds name (the presets' path
attributes, and the file names in the SFZ and EXS seeds), so that an input opened in SAMPLE_DIR
finds its samples and the fuzzer reaches the loading and playing code. Names that would leave the
folder are skipped.

Dictionary: the preset vocabulary (the texts of src/core/QSIdentifiers.h, found beside TESTS_DIR)
as a libFuzzer dictionary, so that mutations write element and attribute names the loader knows.
"""

import math
import pathlib
import re
import struct
import sys
import wave

ROOT_TAG = "<QuorelSampler"
# Literals further apart than this, or with a statement end between them, are not one document.
MAX_GAP = 200
SAMPLE_RATE = 44100


def read_literals(text):
    """Yields (start, end, value) for each string literal outside comments and char literals."""
    i, n = 0, len(text)
    simple = {"n": "\n", "t": "\t", "r": "\r", "0": "\0", "\\": "\\", '"': '"', "'": "'"}

    while i < n:
        c = text[i]
        if text.startswith("//", i):
            i = text.find("\n", i)
            i = n if i < 0 else i
        elif text.startswith("/*", i):
            i = text.find("*/", i + 2)
            i = n if i < 0 else i + 2
        elif c == "'":
            j = i + 1
            while j < n and text[j] != "'":
                j += 2 if text[j] == "\\" else 1
            i = j + 1
        elif c == "R" and text.startswith('R"', i) and (i == 0 or not (text[i - 1].isalnum() or text[i - 1] == "_")):
            open_paren = text.find("(", i + 2)
            delimiter = text[i + 2 : open_paren]
            close = text.find(")" + delimiter + '"', open_paren)
            if open_paren < 0 or close < 0:
                return
            yield i, close + len(delimiter) + 2, text[open_paren + 1 : close]
            i = close + len(delimiter) + 2
        elif c == '"':
            j, value = i + 1, []
            while j < n and text[j] != '"':
                if text[j] == "\\" and j + 1 < n:
                    value.append(simple.get(text[j + 1], text[j + 1]))
                    j += 2
                else:
                    value.append(text[j])
                    j += 1
            yield i, j + 1, "".join(value)
            i = j + 1
        else:
            i += 1


def documents(text):
    literals = list(read_literals(text))
    k = 0

    while k < len(literals):
        start, end, value = literals[k]
        k += 1
        at = value.find(ROOT_TAG)
        if at < 0:
            continue

        pieces = [value[at:]]
        while k < len(literals) and not re.search(r"</QuorelSampler>|<QuorelSampler[^>]*/>", "".join(pieces)):
            gap = text[end : literals[k][0]]
            if len(gap) > MAX_GAP or ";" in gap or "{" in gap or "}" in gap:
                break
            _, end, value = literals[k]
            pieces.append(value)
            k += 1

        yield "".join(pieces)


def sample_names(data):
    names = set()
    text = data.decode("latin-1")

    for name in re.findall(r'\bpath="([^"]*)"', text):
        names.add(name)
    for name in re.findall(r"([A-Za-z0-9_ \\/.-]+\.(?:wav|aif|aiff|flac))", text, re.IGNORECASE):
        names.add(name.strip())

    return names


def is_safe(name):
    parts = pathlib.PurePosixPath(name.replace("\\", "/")).parts
    return bool(parts) and not name.startswith(("/", "\\")) and ".." not in parts and ":" not in name


def write_sine(path, seconds=0.25, frequency=440.0):
    path.parent.mkdir(parents=True, exist_ok=True)
    frames = int(SAMPLE_RATE * seconds)
    data = b"".join(
        struct.pack("<h", int(16000 * math.sin(2 * math.pi * frequency * i / SAMPLE_RATE))) for i in range(frames)
    )
    with wave.open(str(path), "wb") as out:
        out.setnchannels(1)
        out.setsampwidth(2)
        out.setframerate(SAMPLE_RATE)
        out.writeframes(data)


def main():
    if len(sys.argv) < 5:
        sys.exit(__doc__)

    tests, seeds, samples, dictionary = (pathlib.Path(p) for p in sys.argv[1:5])
    seeds.mkdir(parents=True, exist_ok=True)
    samples.mkdir(parents=True, exist_ok=True)

    found = []
    for source in sorted(tests.rglob("*")):
        if source.suffix in (".cpp", ".h"):
            for document in documents(source.read_text(encoding="utf-8", errors="replace")):
                if document not in found:
                    found.append(document)

    for index, document in enumerate(found):
        (seeds / f"seed{index:03d}.qspreset").write_text(document, encoding="utf-8")

    names = set()
    for folder in [seeds] + [pathlib.Path(p) for p in sys.argv[5:]]:
        for seed in folder.glob("*"):
            if seed.is_file():
                names |= sample_names(seed.read_bytes())

    written = 0
    for name in sorted(names):
        if is_safe(name):
            target = samples / name.replace("\\", "/")
            if not target.exists():
                write_sine(target)
                written += 1

    identifiers = (tests.parent / "src" / "core" / "QSIdentifiers.h").read_text(encoding="utf-8")
    words = sorted(set(re.findall(r'X \(\w+, "([^"\\]+)"\)', identifiers)))
    dictionary.write_text("".join(f'"{word}"\n' for word in words), encoding="utf-8")

    print(f"{len(found)} preset seeds, {written} samples, {len(words)} dictionary words")


if __name__ == "__main__":
    main()
