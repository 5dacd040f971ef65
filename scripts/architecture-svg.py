#!/usr/bin/env python3
"""Draws the floors of the tree (docs/architecture.svg) from the table below.

  scripts/architecture-svg.py           writes docs/architecture.svg
  scripts/architecture-svg.py --check   exit 1 when the checked-in picture differs from the table

The output depends on nothing but this file: fixed geometry, no time stamps, one line per element.
"""

import argparse
import os
import sys
from xml.sax.saxutils import escape

WIDTH = 980
LEFT = 150  # the floor labels sit left of this
RIGHT = WIDTH - 20
FLOOR_HEIGHT = 62
GAP = 14
TOP = 70

# Top to bottom: (floor label, note under the label, boxes as (title, detail), fill).
FLOORS = [
    ("above", "programs", [
        ("sim/", "kelvora-sim: app, scenario, run, record, check"),
        ("sim/services/", "simulated capture, post-processing and awareness services"),
    ], "#f3e8fd"),
    ("above", "host support", [
        ("host/", "HostStatusMgr (IStatusMgr), AndroidLogRedirect"),
        ("examples/", "a host program on libkelvora_native.so and its public headers"),
    ], "#f3e8fd"),
    ("facade", "assembles, wires", [
        ("src/KelvoraNativeCreator.cpp", "Init: reads the file, runs the wiring's steps"),
        ("src/LibraryWiring.cpp", "builds and connects every component, relayGate"),
    ], "#ffe9c7"),
    ("floor 3", "the loop's parts", [
        ("scheduling/", "DeferredSession, StateMachine"),
        ("policy/", "SmartDecision, StrategyEngine, StrategyTables"),
        ("camera/", "DeviceMgr, clients, listeners, generators"),
        ("awareness/", "AdviseGenerator, scene and host clients"),
    ], "#dff3e3"),
    ("floor 2", "the asset store", [
        ("asset/", "AssetMgr, DeferredQueue, QuickEscapeQueue, CommonUtils"),
        ("asset/orm/", "Connection, Model, AssetTab, AssetDatabase (SQLite)"),
    ], "#dff3e3"),
    ("floor 1", "services to all", [
        ("common/", "vocabulary text, Singleton, FsRoot"),
        ("concurrency/", "pool, SerialThread, TimerQueue, CallGate"),
        ("config/", "Json, Parser, ConfigValidator"),
        ("diagnostics/", "Moonlight"),
    ], "#dff3e3"),
    ("below", "stand-ins", [
        ("platform/", "core, binder_ndk, binder, hidl, ui, aidlcommonsupport, interfaces, sentio, drx: used by camera/, awareness/ and diagnostics/; the real platform on a device"),
    ], "#e3eefc"),
    ("base", "base/: used by all", [
        ("Mutex.h", "annotated Mutex, MutexLock"),
        ("ThreadAnnotations.h", "GUARDED_BY, REQUIRES"),
        ("Log.h", "KLOG* macros"),
        ("LogFormat.h", "FormatLogText"),
        ("ErrorLineCapture.h", "a check's error lines"),
    ], "#eeeeee"),
]

# The vertical band of the public headers beside the library's floors (indices into FLOORS).
PUBLIC_BAND = (2, 5)
BAND_WIDTH = 118


def floor_top(index):
    return TOP + index * (FLOOR_HEIGHT + GAP)


def box_geometry(index, position):
    boxes = FLOORS[index][2]
    left = LEFT + (BAND_WIDTH + 12 if PUBLIC_BAND[0] <= index <= PUBLIC_BAND[1] else 0)
    width = (RIGHT - left - 10 * (len(boxes) - 1)) / len(boxes)
    x = left + position * (width + 10)
    return x, floor_top(index), width, FLOOR_HEIGHT


def text(x, y, value, size=12, weight="normal", anchor="start", fill="#222222"):
    return ('<text x="%.1f" y="%.1f" font-size="%d" font-weight="%s" text-anchor="%s" fill="%s">%s</text>'
            % (x, y, size, weight, anchor, fill, escape(value)))


def wrap(value, width, size):
    """Splits `value` into lines that fit `width` pixels at about 0.55 em per character."""
    per_line = max(8, int(width / (size * 0.55)))
    lines, current = [], ""
    for word in value.split():
        candidate = (current + " " + word).strip()
        if len(candidate) > per_line and current:
            lines.append(current)
            current = word
        else:
            current = candidate
    if current:
        lines.append(current)
    return lines


def draw():
    height = floor_top(len(FLOORS)) + 40
    out = ['<svg xmlns="http://www.w3.org/2000/svg" width="%d" height="%d" viewBox="0 0 %d %d" '
           'font-family="DejaVu Sans, Helvetica, Arial, sans-serif">' % (WIDTH, height, WIDTH, height),
           '<rect x="0" y="0" width="%d" height="%d" fill="#ffffff"/>' % (WIDTH, height),
           text(20, 30, "kelvora_native: the floors", 18, "bold"),
           text(20, 52, "Each floor uses only the floors below it (and the public headers); no arrow runs "
                "back up.", 12, fill="#555555")]
    for index, (label, note, boxes, fill) in enumerate(FLOORS):
        y = floor_top(index)
        out.append(text(20, y + 26, label, 14, "bold"))
        out.append(text(20, y + 44, note, 11, fill="#555555"))
        for position, (title, detail) in enumerate(boxes):
            x, y, width, box_height = box_geometry(index, position)
            out.append('<rect x="%.1f" y="%.1f" width="%.1f" height="%d" rx="6" fill="%s" stroke="#888888"/>'
                       % (x, y, width, box_height, fill))
            out.append(text(x + 8, y + 18, title, 12, "bold"))
            for line_number, line in enumerate(wrap(detail, width - 16, 11)[:3]):
                out.append(text(x + 8, y + 34 + 13 * line_number, line, 11, fill="#333333"))
    band_top = floor_top(PUBLIC_BAND[0])
    band_bottom = floor_top(PUBLIC_BAND[1]) + FLOOR_HEIGHT
    out.append('<rect x="%d" y="%d" width="%d" height="%d" rx="6" fill="#fff7d6" stroke="#888888"/>'
               % (LEFT, band_top, BAND_WIDTH, band_bottom - band_top))
    for line_number, line in enumerate(["include/kelvora/", "", "public headers:", "the facade, the",
                                        "vocabulary, the", "interfaces and", "IStatusMgr; every",
                                        "floor of src/", "includes them"]):
        out.append(text(LEFT + 8, band_top + 20 + 15 * line_number, line, 12 if line_number == 0 else 11,
                        "bold" if line_number == 0 else "normal"))
    legend_y = height - 16
    out.append(text(20, legend_y, "platform/, src/, host/ and sim/ use base/; sim/ and the tests link the library's "
                    "internal archive, a host only libkelvora_native.so.", 11, fill="#555555"))
    out.append("</svg>")
    return "\n".join(out) + "\n"


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--check", action="store_true", help="compare instead of writing")
    parser.add_argument("--output", default=os.path.join(os.path.dirname(os.path.dirname(os.path.abspath(__file__))),
                                                         "docs", "architecture.svg"))
    args = parser.parse_args()
    picture = draw()
    if args.check:
        try:
            with open(args.output, encoding="utf-8") as f:
                current = f.read()
        except FileNotFoundError:
            current = None
        if current != picture:
            print("%s differs from scripts/architecture-svg.py; run the script and commit its output" % args.output)
            return 1
        print("%s is current" % args.output)
        return 0
    with open(args.output, "w", encoding="utf-8", newline="\n") as f:
        f.write(picture)
    return 0


if __name__ == "__main__":
    sys.exit(main())
