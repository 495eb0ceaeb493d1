#!/usr/bin/env python3
"""Writes what an independent XML parser reads from the public COLLADA corpus (Debian's
assimp-testmodels), for the binding's corpus tests to compare with:

    tests/formats_dae/corpus_child_counts.txt  per element in document order, the count of its
                                               element children per local name ("<i> <tag> <n>")
    tests/formats_dae/corpus_effects.txt       what a reader takes of each file's common effect
                                               profiles, one fact a line

Each file's lines follow a "== <path under the corpus folder>" line. Run it after the corpus
package changes and commit the result; --check fails (status 1) when the checked-in files differ
from what the installed corpus gives, and exits 77 (skipped) without the corpus.
"""

import argparse
import io
import os
import sys
import xml.etree.ElementTree as ET

CORPUS = "/usr/share/assimp/models"
HERE = os.path.dirname(os.path.abspath(__file__))
OUT = os.path.join(HERE, "..", "..", "tests", "formats_dae")
HEADER = "# Written by tools/dae/corpus_expectations.py from %s; do not edit.\n"


def tag(e):
    return e.tag.split("}")[-1]


def kids(e, t):
    return [c for c in e if tag(c) == t]


def child_counts(root, out):
    for i, e in enumerate(root.iter()):
        seen = {}
        for c in e:
            t = tag(c)
            seen[t] = seen.get(t, 0) + 1
        for t, n in seen.items():
            out.append("%d %s %d" % (i, t, n))


def effects(root, out):
    libs = kids(root, "library_effects")
    for i, fx in enumerate(kids(libs[0], "effect") if libs else []):
        out.append("effect %d id=%s" % (i, fx.get("id", "")))
        for pc in kids(fx, "profile_COMMON")[:1]:
            out.append("effect %d newparams=%d" % (i, len(kids(pc, "newparam"))))
            for t in kids(pc, "technique")[:1]:
                out.append("effect %d technique sid=%s" % (i, t.get("sid", "")))
                for shader in ("lambert", "blinn", "phong"):
                    for s in kids(t, shader)[:1]:
                        for part in ("ambient", "diffuse") + (("specular",) if shader != "lambert" else ()):
                            for p in kids(s, part)[:1]:
                                for c in kids(p, "color")[:1]:
                                    out.append("effect %d %s.%s color=%s" % (i, shader, part, c.text.strip()))
                                for c in kids(p, "texture")[:1]:
                                    out.append("effect %d %s.%s texture=%s" % (i, shader, part, c.get("texture", "")))
                for k, x in enumerate(kids(t, "extra")):
                    for j, xt in enumerate(kids(x, "technique")):
                        out.append("effect %d extra %d technique %d profile=%s displacement=%d"
                                   % (i, k, j, xt.get("profile", ""), len(kids(xt, "displacement")) > 0))


def corpus_files(corpus):
    files = []
    for folder, _, names in os.walk(corpus):
        files += [os.path.join(folder, n) for n in names if n.lower().endswith(".dae")]
    return sorted(files)


def render(corpus, what):
    text = io.StringIO()
    text.write(HEADER % "assimp-testmodels")
    for path in corpus_files(corpus):
        lines = []
        what(ET.parse(path).getroot(), lines)
        text.write("== %s\n" % os.path.relpath(path, corpus))
        for line in lines:
            text.write(line + "\n")
    return text.getvalue()


def main():
    ap = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    ap.add_argument("--corpus", default=CORPUS)
    ap.add_argument("--out", default=OUT)
    ap.add_argument("--check", action="store_true")
    args = ap.parse_args()
    if not os.path.isdir(args.corpus):
        print("corpus_expectations: %s not installed" % args.corpus)
        return 77
    stale = []
    for name, what in (("corpus_child_counts.txt", child_counts), ("corpus_effects.txt", effects)):
        target = os.path.join(args.out, name)
        text = render(args.corpus, what)
        if args.check:
            try:
                with open(target, encoding="utf-8") as f:
                    if f.read() != text:
                        stale.append(name)
            except OSError:
                stale.append(name)
        else:
            with open(target, "w", encoding="utf-8", newline="\n") as f:
                f.write(text)
    if stale:
        print("corpus_expectations: %s differ from the corpus; run tools/dae/corpus_expectations.py"
              % ", ".join(stale))
        return 1
    print("corpus_expectations: up to date" if args.check else "corpus_expectations: written")
    return 0


if __name__ == "__main__":
    sys.exit(main())
