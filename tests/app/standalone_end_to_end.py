#!/usr/bin/env python3
"""The built desktop program, started as a user starts it, under a private X server.

Run by ctest through xvfb-run with the program's path. Each step waits for a condition with a
bound, and every process this script starts is ended before it returns:

- with no display the program says so on stderr and ends with 1;
- started with a relative preset path (HOME sandboxed, the maker's site at the tests' own
  server), it loads that preset and asks the site for its versions document with os, version,
  format "Standalone" and host "Unknown" in that order;
- a second launch ends with 0 within seconds and the first opens what a first launch with the same
  arguments in the second's working folder would: a path relative to the second's folder, a path
  followed by another argument, and of several files the first that exists;
- SIGTERM ends the first with 0, and "filterState" in QuorelSamplerStandalone.xml holds its state;
- the next start empties "filterState" again, and with "dontQueryForUpdate" stored asks nothing.
"""

import json
import math
import os
import shutil
import signal
import struct
import subprocess
import sys
import tempfile
import time
import wave
import xml.etree.ElementTree as ElementTree

HERE = os.path.dirname(os.path.abspath(__file__))
SERVER = os.path.join(HERE, "..", "support", "qs_test_server.py")

PRESET = """<QuorelSampler>
  <groups>
    <group name="tone" attack="0" release="0.01">
      <sample path="tone.wav" loNote="0" hiNote="127" rootNote="69"/>
    </group>
  </groups>
</QuorelSampler>
"""

failures = []


def check(condition, text):
    if not condition:
        failures.append(text)
        print("FAILED: " + text, flush=True)
    return condition


def wait_for(condition, seconds):
    deadline = time.monotonic() + seconds
    while time.monotonic() < deadline:
        if condition():
            return True
        time.sleep(0.1)
    return condition()


def write_tone(path):
    with wave.open(path, "wb") as out:
        out.setnchannels(1)
        out.setsampwidth(2)
        out.setframerate(44100)
        out.writeframes(b"".join(struct.pack("<h", int(12000 * math.sin(2 * math.pi * 440 * i / 44100)))
                                 for i in range(4410)))


class Server:
    def __init__(self):
        self.process = subprocess.Popen([sys.executable, SERVER], stdin=subprocess.PIPE, stdout=subprocess.PIPE,
                                        text=True)
        self.port = int(self.process.stdout.readline())

    def command(self, **fields):
        self.process.stdin.write(json.dumps(fields) + "\n")
        self.process.stdin.flush()
        return self.process.stdout.readline().strip()

    def close(self):
        self.process.stdin.close()
        self.process.wait(timeout=10)


def log_text(home):
    # The log folder lies under the hidden ~/.config, which glob's ** does not enter.
    text = ""
    for folder, _, names in os.walk(home):
        for name in names:
            if name.startswith("QSLog_") and name.endswith(".log"):
                with open(os.path.join(folder, name), errors="replace") as log:
                    text += log.read()
    return text


def filter_state(settings_file):
    if not os.path.exists(settings_file):
        return None
    for value in ElementTree.parse(settings_file).getroot().iter("VALUE"):
        if value.get("name") == "filterState":
            return value.get("val", "")
    return ""


def exit_code(process, seconds):
    """The process's exit code once it ends within the time, None while it still runs."""
    try:
        return process.wait(timeout=seconds)
    except subprocess.TimeoutExpired:
        return None


def stop(process):
    if process.poll() is None:
        process.kill()
        process.wait(timeout=10)


def main():
    program = os.path.abspath(sys.argv[1])
    sandbox = tempfile.mkdtemp(prefix="qs-standalone-")
    home = os.path.join(sandbox, "home")
    presets = os.path.join(sandbox, "presets")
    app_data = os.path.join(home, ".config", "Tenvorick", "QuorelSampler")
    os.makedirs(app_data)
    os.makedirs(presets)
    write_tone(os.path.join(presets, "tone.wav"))
    for name in ("first", "second", "third", "fourth"):
        with open(os.path.join(presets, name + ".qspreset"), "w") as preset:
            preset.write(PRESET)

    environment = dict(os.environ, HOME=home, XDG_CONFIG_HOME=os.path.join(home, ".config"),
                       TMPDIR=os.path.join(sandbox, "tmp"))
    environment.pop("XDG_RUNTIME_DIR", None)
    os.makedirs(environment["TMPDIR"])

    # No display: a message and exit code 1, not a crash.
    bare = dict(environment)
    bare.pop("DISPLAY", None)
    bare.pop("WAYLAND_DISPLAY", None)
    result = subprocess.run([program], env=bare, cwd=presets, capture_output=True, text=True, timeout=60)
    check(result.returncode == 1, "without a display the exit code is 1, not %d" % result.returncode)
    check("display" in result.stderr, "without a display stderr names it: %r" % result.stderr)

    server = Server()
    server.command(op="set", path="/quorelsampler-versions.json", status=200,
                   body=json.dumps({"tag_name": "1.16.0", "body": "Notes of the new version."}))
    with open(os.path.join(app_data, "QuorelSampler.xml"), "w") as settings:
        settings.write('<?xml version="1.0" encoding="UTF-8"?>\n<PROPERTIES>\n'
                       '  <VALUE name="storeSiteAddress" val="http://127.0.0.1:%d"/>\n</PROPERTIES>\n' % server.port)
    standalone_settings = os.path.join(app_data, "QuorelSamplerStandalone.xml")

    first = subprocess.Popen([program, "first.qspreset"], env=environment, cwd=presets)
    processes = [first]
    try:
        check(wait_for(lambda: "Loading preset from URL:file://" + presets + "/first.qspreset" in log_text(home), 60),
              "the first launch loads the relative preset path")
        if not os.path.exists("/dev/snd"):
            check("No audio output device was opened" in log_text(home), "the log says no output device was opened")

        check(wait_for(lambda: any(r["path"] == "/quorelsampler-versions.json"
                                   for r in json.loads(server.command(op="log"))), 30),
              "the editor asks the site for the versions document")
        requests = [r for r in json.loads(server.command(op="log")) if r["path"] == "/quorelsampler-versions.json"]
        if requests:
            check(requests[0]["query"] == [["os", "Linux"], ["version", "1.15.5"], ["format", "Standalone"],
                                           ["host", "Unknown"]],
                  "the versions query names os, version, format and host in order: %r" % requests[0]["query"])

        def loads(name):
            return "Loading preset from URL:file://" + os.path.join(presets, name) in log_text(home)

        # Each second launch runs in its own folder, not the first's (presets).
        launches = [
            ("a path relative to its own folder", ["presets/second.qspreset"], sandbox, "second.qspreset"),
            ("a path and another argument", [os.path.join(presets, "third.qspreset"), "--verbose"], home,
             "third.qspreset"),
            ("a missing file, then two that exist", ["missing.qspreset", "presets/fourth.qspreset",
                                                     "presets/first.qspreset"], sandbox, "fourth.qspreset"),
        ]
        for what, arguments, folder, expected in launches:
            started = time.monotonic()
            second = subprocess.Popen([program] + arguments, env=environment, cwd=folder)
            processes.append(second)
            code = exit_code(second, 15)
            check(code == 0, "a second launch with %s ends with 0 (got %r)" % (what, code))
            check(time.monotonic() - started < 10, "a second launch with %s ends within seconds" % what)
            check(wait_for(lambda: loads(expected), 30), "a second launch with %s opens %s" % (what, expected))

        check(log_text(home).count("Loading preset from URL:file://" + os.path.join(presets, "first.qspreset")) == 1,
              "the file after the first accepted one is not opened")
        check(first.poll() is None, "the first instance keeps running")

        first.send_signal(signal.SIGTERM)
        code = exit_code(first, 30)
        check(code == 0, "SIGTERM ends the program with 0 (got %r)" % code)
        state = filter_state(standalone_settings)
        check(state is not None and len(state) > 0, "filterState holds the state after the quit")

        # "Don't ask again" as the dialog's Cancel stores it: the next start asks nothing.
        settings_file = os.path.join(app_data, "QuorelSampler.xml")
        tree = ElementTree.parse(settings_file)
        ElementTree.SubElement(tree.getroot(), "VALUE", name="dontQueryForUpdate", val="1")
        tree.write(settings_file)
        server.command(op="clear")

        again = subprocess.Popen([program], env=environment, cwd=presets)
        processes.append(again)
        check(wait_for(lambda: filter_state(standalone_settings) == "", 30), "the next start empties filterState")
        check(not any(r["path"] == "/quorelsampler-versions.json" for r in json.loads(server.command(op="log"))),
              "with dontQueryForUpdate the next start asks the site nothing")
        again.send_signal(signal.SIGTERM)
        code = exit_code(again, 30)
        check(code == 0, "the second run also ends with 0 on SIGTERM (got %r)" % code)
    finally:
        for process in processes:
            stop(process)
        server.close()
        shutil.rmtree(sandbox, ignore_errors=True)

    if failures:
        print("%d check(s) failed" % len(failures))
        return 1
    print("all checks passed")
    return 0


if __name__ == "__main__":
    sys.exit(main())
