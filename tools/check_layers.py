#!/usr/bin/env python3
"""Fails when a #include of framework/, lib/ or app/ goes against tools/layers.txt.

Usage: check_layers.py [ROOT]     check the tree at ROOT (default: the repository of this script)
       check_layers.py --self-test
Prints one line per offending include, "file:line: ...", and exits 1 when there is any.
"""
import os
import re
import sys
import tempfile

CHECKED = ("framework", "lib", "app")
SOURCE_EXT = (".h", ".hpp", ".cpp", ".cc", ".inc")
INCLUDE = re.compile(r'^\s*#\s*include\s*"([^"]+)"')


def read_layers(path):
    layers = []   # (name, [folders]) top first
    allowed = set()
    with open(path, encoding="utf-8") as f:
        for number, raw in enumerate(f, 1):
            words = raw.split("#", 1)[0].split()
            if not words:
                continue
            if words[0] == "layer" and len(words) >= 3:
                layers.append((words[1], [w.rstrip("/") for w in words[2:]]))
            elif words[0] == "allow" and len(words) == 3:
                allowed.add((words[1], words[2]))
            else:
                raise SystemExit(f"{path}:{number}: cannot read this line")
    return layers, allowed


def layer_of(path, layers):
    """(rank, name) of the layer whose folder is the longest prefix of path; rank 0 is the top."""
    best = None
    for rank, (name, folders) in enumerate(layers):
        for folder in folders:
            if path == folder or path.startswith(folder + "/"):
                if best is None or len(folder) > best[0]:
                    best = (len(folder), rank, name)
    return None if best is None else (best[1], best[2])


def check(root):
    layers, allowed = read_layers(os.path.join(root, "tools", "layers.txt"))
    problems = []
    used = set()
    for top in CHECKED:
        for folder, _, files in os.walk(os.path.join(root, top)):
            for name in sorted(files):
                if not name.endswith(SOURCE_EXT):
                    continue
                rel = os.path.relpath(os.path.join(folder, name), root).replace(os.sep, "/")
                own = layer_of(rel, layers)
                if own is None:
                    problems.append(f"{rel}:1: the folder is in no layer of tools/layers.txt")
                    continue
                with open(os.path.join(root, rel), encoding="utf-8", errors="replace") as f:
                    for number, line in enumerate(f, 1):
                        m = INCLUDE.match(line)
                        if not m:
                            continue
                        target = m.group(1)
                        other = layer_of(target, layers)
                        if other is None:
                            problems.append(f'{rel}:{number}: "{target}" is not a path from the repository '
                                            f"root into a layer of tools/layers.txt")
                        elif other[0] < own[0]:
                            if (rel, target) in allowed:
                                used.add((rel, target))
                                continue
                            problems.append(f'{rel}:{number}: "{target}": layer {own[1]} may not include '
                                            f"layer {other[1]}, which sits above it")
    for rel, target in sorted(allowed - used):
        print(f"note: tools/layers.txt allows {rel} -> {target}, which no longer happens; drop the line")
    for p in problems:
        print(p)
    return 1 if problems else 0


def self_test():
    layout = {
        "tools/layers.txt": "layer app app\nlayer top lib/top\nlayer low lib/low\nlayer fmx framework\n"
                            "allow lib/low/waived.cpp lib/top/t.h\n",
        "app/main.cpp": '#include "lib/top/t.h"\n#include <vector>\n',
        "lib/top/t.h": '#pragma once\n#include "lib/low/l.h"\n#include "framework/f.h"\n',
        "lib/low/l.h": "#pragma once\n",
        "lib/low/waived.cpp": '#include "lib/top/t.h"\n',
        "framework/f.h": "#pragma once\n",
    }

    def run(extra):
        with tempfile.TemporaryDirectory() as root:
            for rel, text in {**layout, **extra}.items():
                os.makedirs(os.path.dirname(os.path.join(root, rel)), exist_ok=True)
                with open(os.path.join(root, rel), "w", encoding="utf-8") as f:
                    f.write(text)
            from io import StringIO
            saved, sys.stdout = sys.stdout, StringIO()
            try:
                rc = check(root)
                return rc, sys.stdout.getvalue()
            finally:
                sys.stdout = saved

    cases = [
        ({}, 0, ""),
        ({"lib/low/back.cpp": '// x\n  #  include "lib/top/t.h"\n'}, 1,
         'lib/low/back.cpp:2: "lib/top/t.h": layer low may not include layer top'),
        ({"framework/g.h": '#include "app/main.cpp"\n'}, 1, "framework/g.h:1:"),
        ({"lib/top/rel.cpp": '#include "l.h"\n'}, 1, 'lib/top/rel.cpp:1: "l.h" is not a path'),
        ({"lib/low/waived.cpp": "\n"}, 0, "note: tools/layers.txt allows lib/low/waived.cpp"),
    ]
    failed = 0
    for extra, want_rc, want_text in cases:
        rc, out = run(extra)
        if rc != want_rc or want_text not in out:
            failed += 1
            print(f"self-test failed for {sorted(extra)}: exit {rc}, output:\n{out}")
    print("self-test " + ("failed" if failed else "passed"))
    return 1 if failed else 0


if __name__ == "__main__":
    if sys.argv[1:] == ["--self-test"]:
        sys.exit(self_test())
    root = sys.argv[1] if len(sys.argv) > 1 else os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
    sys.exit(check(root))
