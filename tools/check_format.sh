#!/usr/bin/env bash
# Fails on any C++ file of the repository that drifts from .clang-format, naming each one.
# Run `git ls-files '*.cpp' '*.h' | xargs clang-format -i` to format the tree.
set -euo pipefail
cd "${1:-$(dirname "$0")/..}"
if ! command -v clang-format >/dev/null; then
  echo "check_format: clang-format is not installed (scripts/deps.sh installs it)" >&2
  exit 1
fi
drift=$(git ls-files '*.cpp' '*.h' | xargs clang-format --dry-run 2>&1 | grep -E '^[^ ]+:[0-9]+:[0-9]+: (warning|error)' |
  cut -d: -f1 | sort | uniq -c || true)
if [ -n "$drift" ]; then
  echo "check_format: these files drift from .clang-format (count of places):" >&2
  echo "$drift" >&2
  exit 1
fi
echo "check_format: $(git ls-files '*.cpp' '*.h' | wc -l) files formatted"
