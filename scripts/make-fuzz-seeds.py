#!/usr/bin/env python3
"""Writes the seeds of the fuzz targets for the inputs other than documents.

  make-fuzz-seeds.py TESTS_DIR SEED_DIR SAMPLE_DIR

Run after make-fuzz-inputs.py, whose preset and SFZ seeds (SEED_DIR/preset, SEED_DIR/sfz) it reads.
Every seed comes from what the tests feed the program:

  state/    host state blocks: each preset seed in the binary form a host keeps, once as it is, once
            with the "_" paths of a saved state pointing into SAMPLE_DIR and once with a library that
            is gone; and the blocks the host-state tests refuse (bad header, text that is no UTF-8).
  tuning/   every string literal of the tuning tests (scales, mappings, the malformed ones).
  midi/     MIDI files as the import tests write them: notes on one and on several tracks, running
            status, huge delta times, data bytes with the high bit set, a file cut short.
  archive/  .qslibrary archives as the archive tests make them: a library of one preset and its
            sample, one of two presets, one inside a single top folder with an archiver's clutter,
            and names that climb out, are absolute or are no UTF-8.
  sample/   sample files: 16-bit mono and 24-bit stereo WAV, WAV with loop and cue chunks, AIFF
            with a loop in both byte orders and with a rate, a compression and an instrument chunk
            the reader must refuse, a FLAC stream header.
  store/    store replies: every JSON text the store and version-check tests answer with (catalogs,
            purchases, sign-in tokens and refusals, versions documents), each after a byte that
            names the request it answers (0 catalog, 1 purchases, 2 sign-in, 3 versions document).
  sfz-long/ long SFZ texts made of the SFZ seeds, so that the SFZ target explores files longer than
            its short seeds: libFuzzer's length limit starts at the longest seed. Runs on these are
            slow, so only the exploring runs take them, not the bounded CI run.
"""

import importlib.util
import io
import math
import pathlib
import struct
import sys
import zipfile

SAMPLE_RATE = 44100
STATE_MAGIC = 0x21324356


def load_inputs_module():
    path = pathlib.Path(__file__).with_name("make-fuzz-inputs.py")
    spec = importlib.util.spec_from_file_location("make_fuzz_inputs", path)
    module = importlib.util.module_from_spec(spec)
    spec.loader.exec_module(module)
    return module


def state_block(text):
    data = text if isinstance(text, bytes) else text.encode("utf-8")
    return struct.pack("<II", STATE_MAGIC, len(data)) + data + b"\0"


def with_root_attributes(document, attributes):
    """The document with attributes added to its <QuorelSampler> root, or None when it has none."""
    start = document.find("<QuorelSampler")
    if start < 0:
        return None
    end = start + len("<QuorelSampler")
    added = "".join(f' {name}="{value}"' for name, value in attributes.items())
    return document[:end] + added + document[end:]


def write_states(seeds, samples, presets):
    folder = seeds / "state"
    folder.mkdir(parents=True, exist_ok=True)
    count = 0
    for index, preset in enumerate(presets):
        document = preset.read_text(encoding="utf-8", errors="replace")
        variants = [document]
        found = with_root_attributes(
            document,
            {
                "_presetName": f"seed{index}",
                "_samplePath": str(samples),
                "_libraryUrl": f"file://{samples}/seed{index}.qspreset",
                "_libraryCanonicalUrl": f"file://{samples}",
                "_tuningA69Frequency": "432.0",
                "_velocityPreprocessorDrive": "0.5",
            },
        )
        gone = with_root_attributes(
            document,
            {
                "_samplePath": "/nonexistent-library/Samples",
                "_libraryUrl": "file:///nonexistent-library/Knobs.qspreset",
                "_libraryCanonicalUrl": "file:///nonexistent-library",
            },
        )
        variants += [v for v in (found, gone) if v is not None]
        for variant in variants:
            (folder / f"state{count:04d}").write_bytes(state_block(variant))
            count += 1
    refused = [
        struct.pack("<II", STATE_MAGIC, 30),
        struct.pack("<II", STATE_MAGIC + 1, 16) + b"<QuorelSampler/>\0",
        struct.pack("<II", STATE_MAGIC, 0x80000010) + b"<QuorelSampler/>\0",
        state_block(b"<QuorelSampler></" + b"\xf0" * 16 + b">"),
        state_block(b'<QuorelSampler name="\xc0\xaf"/>'),
    ]
    for block in refused:
        (folder / f"state{count:04d}").write_bytes(block)
        count += 1
    return count


def write_tunings(seeds, tests, inputs):
    folder = seeds / "tuning"
    folder.mkdir(parents=True, exist_ok=True)
    texts = []
    for name in ("TuningsTest.cpp", "QSTuningManagerTest.cpp"):
        source = tests / "engine" / name
        if source.exists():
            for _, _, value in inputs.read_literals(source.read_text(encoding="utf-8", errors="replace")):
                if value not in texts and ("\n" in value or value.strip().startswith("!")):
                    texts.append(value)
    for index, text in enumerate(texts):
        (folder / f"tuning{index:03d}").write_text(text, encoding="utf-8")
    return len(texts)


def variable_length(value):
    groups = [value & 0x7F]
    value >>= 7
    while value:
        groups.append((value & 0x7F) | 0x80)
        value >>= 7
    return bytes(reversed(groups))


def midi_file(tracks, ticks=480, format_=1):
    data = b"MThd" + struct.pack(">IHHH", 6, format_, len(tracks), ticks)
    for events in tracks:
        data += b"MTrk" + struct.pack(">I", len(events)) + events
    return data


def events(*items):
    """(delta, bytes) pairs, closed by the end-of-track event."""
    return b"".join(variable_length(delta) + bytes(message) for delta, message in items) + b"\x00\xff\x2f\x00"


def write_midi(seeds):
    folder = seeds / "midi"
    folder.mkdir(parents=True, exist_ok=True)
    groove = events((0, [0x90, 60, 100]), (480, [0x80, 60, 0]), (0, [0x90, 64, 100]), (480, [0x80, 64, 0]))
    files = [
        midi_file([groove]),
        # A tempo track first, then notes on two channels with running status.
        midi_file(
            [
                events((0, [0xFF, 0x51, 0x03, 0x07, 0xA1, 0x20])),
                events((0, [0x90, 48, 90]), (0, [62, 70]), (240, [48, 0]), (240, [62, 0]), (0, [0x91, 72, 127]), (960, [0x81, 72, 64])),
            ]
        ),
        # Data bytes with the high bit set, as the sequence-manager test imports.
        midi_file([events((0, [0x90, 0x3C, 0x64]), (0, [0x90, 0xEF, 0x40]), (0, [0x90, 0x3E, 0xC0]), (480, [0x80, 0x3C, 0x00]), (0, [0x80, 0xEF, 0x6B]))]),
        # Huge delta times.
        midi_file([events(*[(0 if i == 0 else 250000000, [0x90 if i % 2 == 0 else 0x80, 60, 100 if i % 2 == 0 else 0]) for i in range(12)])], ticks=1),
        # SMPTE time and no tracks, which are refused.
        midi_file([groove], ticks=0xE728),
        midi_file([]),
    ]
    files.append(files[0][: len(files[0]) // 2])
    for index, data in enumerate(files):
        (folder / f"midi{index:03d}.mid").write_bytes(data)
    return len(files)


def wav_bytes(channels=1, bits=16, frames=2205, extra_chunks=b""):
    width = bits // 8
    frames_data = bytearray()
    for i in range(frames):
        value = int((2 ** (bits - 2)) * math.sin(2 * math.pi * 440.0 * i / SAMPLE_RATE))
        for _ in range(channels):
            frames_data += value.to_bytes(width, "little", signed=True)
    fmt = struct.pack("<HHIIHH", 1, channels, SAMPLE_RATE, SAMPLE_RATE * channels * width, channels * width, bits)
    body = b"WAVE" + b"fmt " + struct.pack("<I", len(fmt)) + fmt + extra_chunks
    body += b"data" + struct.pack("<I", len(frames_data)) + bytes(frames_data)
    return b"RIFF" + struct.pack("<I", len(body)) + body


def smpl_chunk(start, end):
    loop = struct.pack("<IIIIII", 0, 0, start, end, 0, 0)
    data = struct.pack("<IIIIIIIII", 0, 0, 22675, 60, 0, 0, 0, 1, 0) + loop
    return b"smpl" + struct.pack("<I", len(data)) + data


def cue_chunk(points):
    data = struct.pack("<I", len(points)) + b"".join(struct.pack("<II4sIII", i, p, b"data", 0, 0, p) for i, p in enumerate(points))
    return b"cue " + struct.pack("<I", len(data)) + data


def extended80(value):
    """An IEEE 754 80-bit extended number, as AIFF gives its sample rate."""
    exponent = int(math.floor(math.log2(value)))
    mantissa = int(value / (2.0**exponent) * (1 << 63))
    return struct.pack(">HQ", exponent + 16383, mantissa)


def aiff_bytes(frames=2205, rate=SAMPLE_RATE, compression=None, inst_claim=None):
    """A mono 16-bit AIFF file with markers and a loop, or an AIFC file of the compression. A rate of
    2^31 Hz or an unknown compression is one the reader cannot play; inst_claim makes the
    instrument chunk claim that many bytes."""
    samples = b"".join(struct.pack(">h", int(16000 * math.sin(2 * math.pi * 440.0 * i / SAMPLE_RATE))) for i in range(frames))
    comm = struct.pack(">hIh", 1, frames, 16) + extended80(rate) + (compression or b"")
    markers = struct.pack(">H", 2) + struct.pack(">HI", 1, 100) + b"\x05start" + struct.pack(">HI", 2, 2000) + b"\x03end"
    inst = struct.pack(">bbbbbbh", 60, 0, 0, 127, 1, 127, 0) + struct.pack(">hhh", 1, 1, 2) + struct.pack(">hhh", 0, 0, 0)
    ssnd = struct.pack(">II", 0, 0) + samples
    body = b"AIFC" if compression else b"AIFF"
    for name, data in ((b"COMM", comm), (b"MARK", markers), (b"INST", inst), (b"SSND", ssnd)):
        claim = inst_claim if name == b"INST" and inst_claim is not None else len(data)
        body += name + struct.pack(">I", claim) + data + (b"\0" if len(data) % 2 else b"")
    return b"FORM" + struct.pack(">I", len(body)) + body


def flac_header():
    # STREAMINFO only: block sizes, frame sizes, 44100 Hz, mono, 16 bits, 2205 samples, no MD5.
    info = struct.pack(">HH", 4096, 4096) + b"\0\0\0" + b"\0\0\0"
    packed = (SAMPLE_RATE << 44) | (0 << 41) | (15 << 36) | 2205
    info += packed.to_bytes(8, "big") + b"\0" * 16
    return b"fLaC" + bytes([0x80]) + len(info).to_bytes(3, "big") + info


def write_samples(seeds):
    folder = seeds / "sample"
    folder.mkdir(parents=True, exist_ok=True)
    files = {
        "mono16.wav": wav_bytes(),
        "stereo24.wav": wav_bytes(channels=2, bits=24),
        "looped.wav": wav_bytes(extra_chunks=smpl_chunk(100, 2000) + cue_chunk([0, 1000])),
        "looped.aif": aiff_bytes(),
        "little-endian.aif": aiff_bytes(compression=b"sowt"),
        # What fuzzing found: a rate the reader does not take left the frames' byte order unset.
        "no-rate.aif": aiff_bytes(rate=2.0**31),
        "unknown-compression.aif": aiff_bytes(compression=b"ima4"),
        "instrument-claims-4gb.aif": aiff_bytes(inst_claim=0xFFFFFFF0),
        "header.flac": flac_header(),
    }
    for name, data in files.items():
        (folder / name).write_bytes(data)
    return len(files)


def one_pitch_preset(sample):
    return (
        '<QuorelSampler><groups><group name="tone"><sample path="'
        + sample
        + '" loNote="0" hiNote="127" rootNote="69"/></group></groups></QuorelSampler>'
    )


def zip_bytes(entries, raw_names=()):
    """A zip archive of (name, data); names in raw_names are written as the given bytes."""
    out = io.BytesIO()
    with zipfile.ZipFile(out, "w", zipfile.ZIP_DEFLATED) as archive:
        for name, data in entries:
            archive.writestr(name, data)
    data = out.getvalue()
    for marker, replacement in raw_names:
        data = data.replace(marker, replacement)
    return data


def write_archives(seeds):
    folder = seeds / "archive"
    folder.mkdir(parents=True, exist_ok=True)
    tone = wav_bytes()
    info = '<QuorelSamplerLibraryInfo name="Strings"/>'
    library = [
        ("Strings/QSLibraryInfo.xml", info),
        ("Strings/Bright.qspreset", one_pitch_preset("Samples/Bright.wav")),
        ("Strings/Samples/Bright.wav", tone),
    ]
    archives = {
        "one.qslibrary": zip_bytes(library),
        "two.qslibrary": zip_bytes(
            library + [("Strings/Dark.qspreset", one_pitch_preset("Samples/Dark.wav")), ("Strings/Samples/Dark.wav", tone)]
        ),
        "clutter.qslibrary": zip_bytes(
            library + [("__MACOSX/Strings/._Bright.qspreset", "resource fork"), (".DS_Store", "finder data")]
        ),
        "flat.qslibrary": zip_bytes([(name.split("/", 1)[1], data) for name, data in library]),
        "escaping.qslibrary": zip_bytes(library + [("Strings/../../escaped.txt", "out")]),
        "backslash.qslibrary": zip_bytes(library + [("..\\escaped.txt", "out")]),
        "absolute.qslibrary": zip_bytes(library + [("/tmp/absolute.txt", "out")]),
        "raw-name.qslibrary": zip_bytes(
            library + [("Strings/NNNNNNNNNNNNNNNN.wav", "RIFF")], raw_names=[(b"NNNNNNNNNNNNNNNN", b"\xf0" * 16)]
        ),
    }
    for name, data in archives.items():
        (folder / name).write_bytes(data)
    return len(archives)


STORE_KINDS = {"catalog": 0, "purchases": 1, "login": 2, "versions": 3}


def store_kinds(text):
    """The requests a JSON reply text answers, judged by its shape; every one when it says nothing."""
    stripped = text.strip()
    if stripped.startswith("["):
        return ["catalog"]
    if "purchases" in stripped or "is_patron" in stripped:
        return ["purchases"]
    if any(key in stripped for key in ("access_token", "expires_in", '"error"', '"message"')):
        return ["login"]
    if "tag_name" in stripped:
        return ["versions"]
    return list(STORE_KINDS)


def write_store_replies(seeds, tests, inputs):
    folder = seeds / "store"
    folder.mkdir(parents=True, exist_ok=True)
    sources = sorted((tests / "store").glob("*.cpp")) + sorted((tests / "store").glob("*.h"))
    sources += [tests / "ui" / "QSVersionCheckerTest.cpp", tests / "ui" / "QSSampleStoreTest.cpp"]
    replies = []
    for source in sources:
        if not source.exists():
            continue
        for _, _, value in inputs.read_literals(source.read_text(encoding="utf-8", errors="replace")):
            if value.strip()[:1] in ("{", "[") and value not in replies:
                replies.append(value)
    # The tests build their whole catalogs and tokens from pieces (catalogProduct, the test
    # server's token answer): the same replies whole.
    def product(id_, title, version, extra=""):
        return (f'{{"id": {id_}, "title": "{title}", "price": "$0.00", "price_raw": 0, "version": "{version}", '
                f'"publisher_name": "Quorel", "publisher_id": 7{extra}}}')

    replies += [
        "[" + product(11, "Free Keys", "1.0", ', "thumbnail": "http://127.0.0.1:1/img/free.png"') + ", "
        + '{"id": "12", "title": "Paid Strings", "price": "$19.99", "price_raw": 19.99, "version": "2.1", '
        '"release_date": 1700000000, "short_description": "Bowed", "url": "https://shop/p12"}, '
        + product(13, "Patron Choir", "3", ', "for_patrons_only": true, "installation_directory": "Choir"') + "]",
        "[" + product(21, "Keys", "1.0.2") + "]",
        # What fuzzing found: an integer beyond 64 bits overflowed the parser.
        "[" + "5" * 46 + "]",
        "[" + product(22, "Wide Keys", "1.0") + ", 9223372036854775807, 0.12345678901234567890123, 1.5e+300]",
        '{"access_token": "header.payload.signature", "expires_in": 7200}',
        '{"is_patron": true, "purchases": []}',
    ]
    count = 0
    for text in replies:
        for kind in store_kinds(text):
            (folder / f"store{count:03d}").write_bytes(bytes([STORE_KINDS[kind]]) + text.encode("utf-8"))
            count += 1
    return count


def write_long_sfz(seeds):
    folder = seeds / "sfz-long"
    folder.mkdir(parents=True, exist_ok=True)
    short = [seed.read_text(encoding="utf-8", errors="replace") for seed in sorted((seeds / "sfz").glob("*")) if seed.is_file()]
    joined = "\n".join(short)
    regions = "".join(
        f"<region>sample=a.wav lokey={k} hikey={k} pitch_keycenter={k} lovel={1 + k % 64} hivel=127 "
        f"ampeg_release={0.1 + k / 100:.2f} loop_mode=loop_continuous loop_start=10 loop_end={900 + k}\n"
        for k in range(128)
    )
    groups = "".join(f"<group>group={g} off_by={g + 1} seq_length=2\n<region>seq_position=1 sample=rr1.wav key={g}\n" for g in range(64))
    texts = {"long-joined.sfz": joined * 4, "long-regions.sfz": "<global>volume=-3\n" + regions, "long-groups.sfz": groups + joined}
    for name, text in texts.items():
        (folder / name).write_text(text, encoding="utf-8")
    return {name: len(text) for name, text in texts.items()}


def main():
    if len(sys.argv) != 4:
        sys.exit(__doc__)

    tests, seeds, samples = (pathlib.Path(p).resolve() for p in sys.argv[1:4])
    inputs = load_inputs_module()
    presets = sorted((seeds / "preset").glob("*.qspreset"))

    counts = {
        "state": write_states(seeds, samples, presets),
        "tuning": write_tunings(seeds, tests, inputs),
        "midi": write_midi(seeds),
        "archive": write_archives(seeds),
        "sample": write_samples(seeds),
        "store": write_store_replies(seeds, tests, inputs),
    }
    lengths = write_long_sfz(seeds)
    print(", ".join(f"{count} {kind} seeds" for kind, count in counts.items()) + f"; long SFZ seeds {lengths}")


if __name__ == "__main__":
    main()
