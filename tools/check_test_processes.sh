#!/usr/bin/env bash
# Tests start processes only through tests/support/command_run.h, which flushes what the test has
# printed and reports the exit status one way; this fails on any other std::system or popen.
set -euo pipefail
cd "${1:-$(dirname "$0")/..}"
found=$(git ls-files 'tests/*.cpp' 'tests/*.h' | grep -v '^tests/support/command_run.h$' |
  xargs grep -nE '(std::|::|[^_[:alnum:]])(system|popen)\(' | grep -v '^\S*:\s*//' || true)
if [ -n "$found" ]; then
  echo "check_test_processes: start these through test_support::RunCommand:" >&2
  echo "$found" >&2
  exit 1
fi
echo "check_test_processes: every test process goes through command_run.h"
