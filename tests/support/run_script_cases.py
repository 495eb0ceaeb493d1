#!/usr/bin/env python3
"""Runs a Python program once per case inside this one interpreter, for tests that would otherwise
start the interpreter once per case:

    run_script_cases.py SCRIPT CASE_DIR...

Each CASE_DIR holds "args", the program's arguments one a line. The program runs as __main__ with
fresh module globals each time (so no state carries over between cases); what it prints to
standard output and standard error goes to CASE_DIR/output, its exit status to CASE_DIR/status.
"""

import contextlib
import io
import os
import runpy
import sys
import traceback


def run_case(script, case_dir):
    with open(os.path.join(case_dir, "args"), encoding="utf-8") as f:
        args = f.read().splitlines()
    output = io.StringIO()
    status = 0
    saved_argv, saved_path = sys.argv, list(sys.path)
    sys.argv = [script] + args
    sys.path.insert(0, os.path.dirname(script))  # as when the script is run by itself
    try:
        with contextlib.redirect_stdout(output), contextlib.redirect_stderr(output):
            try:
                runpy.run_path(script, run_name="__main__")
            except SystemExit as e:
                if e.code is None:
                    status = 0
                elif isinstance(e.code, int):
                    status = e.code
                else:
                    output.write(str(e.code) + "\n")
                    status = 1
            except Exception:
                traceback.print_exc(file=output)
                status = 1
    finally:
        sys.argv, sys.path[:] = saved_argv, saved_path
    with open(os.path.join(case_dir, "output"), "w", encoding="utf-8") as f:
        f.write(output.getvalue())
    with open(os.path.join(case_dir, "status"), "w", encoding="utf-8") as f:
        f.write("%d\n" % status)


def main():
    if len(sys.argv) < 2:
        sys.exit("usage: run_script_cases.py SCRIPT CASE_DIR...")
    script = os.path.abspath(sys.argv[1])
    for case_dir in sys.argv[2:]:
        run_case(script, case_dir)


if __name__ == "__main__":
    main()
