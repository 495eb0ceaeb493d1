#!/usr/bin/env python3
"""Fails when a #include of framework/, lib/ or app/ goes against tools/layers.txt, or when code
looks up by name a class that only a higher layer declares (a string naming the class in a
class-registry look-up or a class-name compare, or a registered "Unit.TName" anywhere): that is
an include upward in disguise.

Usage: check_layers.py [ROOT]     check the tree at ROOT (default: the repository of this script)
       check_layers.py --self-test
Prints one line per offending include or look-up, "file:line: ...", and exits 1 when there is any.
"""
import os
import re
import sys
import tempfile

CHECKED = ("framework", "lib", "app")
SOURCE_EXT = (".h", ".hpp", ".cpp", ".cc", ".inc")
INCLUDE = re.compile(r'^\s*#\s*include\s*"([^"]+)"')
# A class (or struct) with a body or a base on this line; forward declarations end in ";".
CLASS_DECL = re.compile(r"^\s*(?:template\s*<[^>]*>\s*)?(?:class|struct)\s+(?:\[\[[^\]]*\]\]\s*)?([A-Za-z_]\w*)\b(?!\s*;)")
# Calls and compares by which code finds or recognises a class by its name.
LOOKUP = re.compile(r"\b(?:FindClassByName|FindClass|GetClass|ClassNameIs|InheritsFrom|FindComponentUpwards)\b|"
                    r"\b(?:Qualified)?ClassName\s*\(\s*\)")
QUALIFIED = re.compile(r"^[A-Za-z]\w*(?:\.\w+)+$")
IDENT = re.compile(r"^[A-Za-z_]\w*$")


def string_literals(line):
    """The texts of the string literals of a line of C++, up to a // comment outside them."""
    out, i, n = [], 0, len(line)
    while i < n:
        c = line[i]
        if c == "/" and line.startswith("//", i):
            break
        if c == "'":   # a character literal, which may be '"'
            j = line.find("'", i + 2 if line.startswith("\\", i + 1) else i + 1)
            i = n if j < 0 else j + 1
            continue
        if c == '"':
            j, text = i + 1, []
            while j < n and line[j] != '"':
                if line[j] == "\\" and j + 1 < n:
                    text.append(line[j:j + 2])
                    j += 2
                    continue
                text.append(line[j])
                j += 1
            out.append("".join(text))
            i = j + 1
            continue
        i += 1
    return out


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


def source_files(root):
    for top in CHECKED:
        for folder, dirs, files in os.walk(os.path.join(root, top)):
            dirs.sort()
            for name in sorted(files):
                if name.endswith(SOURCE_EXT):
                    yield os.path.relpath(os.path.join(folder, name), root).replace(os.sep, "/")


def declaring_layers(root, layers):
    """Class name -> the ranks of the layers whose headers declare it (with a body or a base)."""
    declared = {}
    for rel in source_files(root):
        own = layer_of(rel, layers)
        if own is None or not rel.endswith((".h", ".hpp")):
            continue
        with open(os.path.join(root, rel), encoding="utf-8", errors="replace") as f:
            for line in f:
                m = CLASS_DECL.match(line)
                if m:
                    declared.setdefault(m.group(1), set()).add(own[0])
    return declared


def named_class(text, line, declared):
    """The class that a string literal names in a by-name look-up, or None. A registered name
    ("Unit.Sub.TName") counts wherever it stands, as it exists only to be looked up; a bare name
    only on a line that looks a class up or compares class names."""
    if QUALIFIED.match(text):
        last = text.rsplit(".", 1)[1]
        return last if last in declared else None
    if IDENT.match(text) and text in declared and LOOKUP.search(line):
        return text
    return None


def check(root):
    layers, allowed = read_layers(os.path.join(root, "tools", "layers.txt"))
    declared = declaring_layers(root, layers)
    problems = []
    used = set()
    for rel in source_files(root):
        own = layer_of(rel, layers)
        if own is None:
            problems.append(f"{rel}:1: the folder is in no layer of tools/layers.txt")
            continue
        with open(os.path.join(root, rel), encoding="utf-8", errors="replace") as f:
            for number, line in enumerate(f, 1):
                for text in string_literals(line) if '"' in line else ():
                    cls = named_class(text, line, declared)
                    # Declared in this layer or below is fine, wherever else it is too.
                    if cls is None or max(declared[cls]) >= own[0]:
                        continue
                    if (rel, cls) in allowed:
                        used.add((rel, cls))
                        continue
                    above = layers[max(declared[cls])][0]
                    problems.append(f'{rel}:{number}: "{text}": layer {own[1]} looks up class {cls} by '
                                    f"name, which layer {above} declares above it; declare an interface "
                                    f"here for the higher layer to implement")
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
        "lib/top/t.h": '#pragma once\n#include "lib/low/l.h"\n#include "framework/f.h"\n'
                       "class TTop : public TLow {\n};\n",
        "lib/low/l.h": "#pragma once\nclass TLow {\n};\n",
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
        # By-name look-ups: TTop is declared (with a body) only in the top layer; TLow below it.
        ({"lib/low/names.h": 'class TTop;\ninline constexpr char C[] = "Unit.Top.TTop"; // "Unit.Top.TTop"\n'}, 1,
         'lib/low/names.h:2: "Unit.Top.TTop": layer low looks up class TTop by name, which layer top'),
        ({"lib/low/find.cpp": 'auto c = fmx::FindClassByName("TTop");\n'}, 1,
         'lib/low/find.cpp:1: "TTop": layer low looks up class TTop'),
        ({"lib/low/cmp.cpp": 'bool b = o->ClassName() == "TTop";\n'}, 1, "lib/low/cmp.cpp:1:"),
        # A message naming the class, a compare that looks nothing up, a class of the own layer
        # and a comment are no look-ups of a higher layer's class; nor is a forward declaration
        # below a declaration there (names.h).
        ({"lib/low/fine.cpp": 'throw E("TTop");\nbool b = s == "TTop";\nauto c = FindClassByName("TLow");\n'
                              'const char* d = "Unit.Low.TLow"; // FindClassByName("Unit.Top.TTop")\n'
                              "char q = '\"'; auto e = FindClassByName(\"TLow\");\n"}, 0, ""),
        ({"lib/top/up.cpp": 'auto c = FindClassByName("TLow");\n'}, 0, ""),
        ({"lib/low/waived.cpp": '#include "lib/top/t.h"\nauto c = FindClassByName("TTop");\n',
          "tools/layers.txt": layout["tools/layers.txt"] + "allow lib/low/waived.cpp TTop\n"}, 0, ""),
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
