#!/usr/bin/env python3
"""Compiles every header of framework/, lib/ and app/ alone, so that each one includes what it uses.

Usage: check_headers.py <source root> <build dir with compile_commands.json> [--jobs N]
                        [--since REF]

Each header is compiled as a translation unit of one #include line (syntax only), with the
flags the build gives the sources of its own folder (or of the nearest folder above that has
sources). Prints every header that fails, with the compiler's first lines, and exits 1.
With --since, only the headers changed (committed or not, new ones included) since the branch
left REF are compiled (on REF itself: since the previous commit); without a git checkout, all.
"""
import argparse
import concurrent.futures
import json
import os
import shlex
import subprocess
import sys

FOLDERS = ("framework", "lib", "app")


def flags_by_folder(root, build):
    with open(os.path.join(build, "compile_commands.json")) as f:
        entries = json.load(f)
    flags = {}
    build = os.path.realpath(build)
    for e in entries:
        path = os.path.realpath(os.path.join(e["directory"], e["file"]))
        if path.startswith(build + os.sep):
            # A unity source (<build>/lib/CMakeFiles/vantrel.dir/Unity/...) stands for its
            # target's folders, which share its flags.
            src = os.path.relpath(path, build)
            if "/Unity/" not in src or not src.startswith(FOLDERS):
                continue
            src = os.path.join(src.split(os.sep)[0], "unity.cpp")
        else:
            src = os.path.relpath(path, root)
        if not src.startswith(FOLDERS) or not src.endswith(".cpp"):
            continue
        args = e["arguments"] if "arguments" in e else shlex.split(e["command"])
        kept = []
        skip = False
        for a in args[1:]:
            if skip:
                skip = False
                continue
            if a in ("-o", "-c", "-MF", "-MT", "-MQ"):
                skip = a != "-c"
                continue
            if a.endswith((".cpp", ".cxx")) or a.startswith(("-M", "-fcolor")) or a == "-MD":
                continue
            kept.append(a)
        flags.setdefault(os.path.dirname(src), (args[0], kept, e["directory"]))
    return flags


def compile_alone(root, header, command):
    compiler, flags, directory = command
    # Launchers such as ccache stay out: the check is cheap and must see the real compiler.
    if os.path.basename(compiler) == "ccache" and flags:
        compiler, flags = flags[0], flags[1:]
    flags = [f for f in flags if not f.startswith("-O") and f not in ("-g", "-g1", "-g2", "-g3")]
    proc = subprocess.run([compiler, *flags, "-fsyntax-only", "-x", "c++", "-"],
                          input=f'#include "{header}"\n', text=True, cwd=directory,
                          stdout=subprocess.PIPE, stderr=subprocess.STDOUT)
    return header, proc.returncode, proc.stdout


def git(root, *args):
    proc = subprocess.run(["git", "-C", root, *args], stdout=subprocess.PIPE, stderr=subprocess.DEVNULL, text=True)
    return proc.stdout.split() if proc.returncode == 0 else None


def changed_headers(root, ref):
    """The headers changed since the branch left ref, or None when git cannot tell."""
    head, base = git(root, "rev-parse", "HEAD"), git(root, "merge-base", "HEAD", ref)
    if not head or not base:
        return None
    if head == base:
        base = git(root, "rev-parse", "HEAD~1")
        if not base:
            return None
    changed = git(root, "diff", "--name-only", "--diff-filter=d", base[0], "--", *FOLDERS)
    new = git(root, "ls-files", "--others", "--exclude-standard", "--", *FOLDERS)
    if changed is None or new is None:
        return None
    return {h for h in changed + new if h.endswith(".h")}


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("root")
    parser.add_argument("build")
    parser.add_argument("--jobs", type=int, default=os.cpu_count() or 2)
    parser.add_argument("--since", metavar="REF")
    args = parser.parse_args()
    root = os.path.realpath(args.root)
    flags = flags_by_folder(root, args.build)
    headers = []
    for top in FOLDERS:
        for dirpath, _, files in os.walk(os.path.join(root, top)):
            for name in sorted(files):
                if name.endswith(".h"):
                    headers.append(os.path.relpath(os.path.join(dirpath, name), root))
    if args.since:
        changed = changed_headers(root, args.since)
        if changed is not None:
            headers = [h for h in headers if h in changed]
    jobs = []
    missing = []
    with concurrent.futures.ThreadPoolExecutor(max_workers=args.jobs) as pool:
        for h in sorted(headers):
            folder = os.path.dirname(h)
            while folder and folder not in flags:
                folder = os.path.dirname(folder)
            if folder not in flags:
                missing.append(h)
                continue
            jobs.append(pool.submit(compile_alone, root, h, flags[folder]))
        failed = []
        for job in jobs:
            header, rc, out = job.result()
            if rc != 0:
                failed.append((header, out))
    for h in missing:
        print(f"{h}: no compile command of its folder to take flags from")
    for h, out in sorted(failed):
        print(f"{h} does not compile alone:")
        print("\n".join("    " + line for line in out.splitlines()[:8]))
    print(f"{len(jobs) - len(failed)} of {len(jobs)} headers compile alone")
    return 1 if failed or missing else 0


if __name__ == "__main__":
    sys.exit(main())
