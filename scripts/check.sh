#!/usr/bin/env bash
# Static checks (every header compiles alone; clang-tidy on the files changed since TIDY_BASE),
# the reader and codec tests under AddressSanitizer and UndefinedBehaviorSanitizer, the
# truncation sweep, and each fuzz target for a bounded time.
#   FUZZ_SECONDS  time per fuzz target (default 120)
#   JOBS          parallel build jobs (default 3)
#   FUZZ_TIMEOUT  wall seconds one fuzz input may take (default 60: a public COLLADA file with
#                 256 animations loads in 0.7 s of processor time, 3.5 s sanitized, and its
#                 variants took up to 27 s on a machine loaded four times over)
#   FUZZ_RSS_MB   memory a fuzz target may hold, in MB (default 2560)
#   CHECK_STATIC  0 skips the static checks (headers alone, clang-tidy; default 1)
#   TIDY_BASE     the commit the changed files are taken against (default: where the branch
#                 left main, or the previous commit on main)
#   TIDY_ALL=1    clang-tidy on every source of framework/, lib/ and app/ instead (about half
#                 an hour on three cores)
# Builds into build-check/ (gcc, sanitizers) and build-fuzz/ (clang, sanitizers, libFuzzer).
set -euo pipefail
cd "$(dirname "$0")/.."
fuzz_seconds=${FUZZ_SECONDS:-120}
jobs=${JOBS:-3}

./scripts/deps.sh --fuzz

summary=()
failed=0
# Each phase's wall time goes into the summary.
phase_start=$SECONDS
phase_done() {
  summary+=("-- $1: $((SECONDS - phase_start)) s")
  phase_start=$SECONDS
}

# Reader and codec tests: the image library, zip and gzip, XML, JSON and BSON, and every
# model-format folder that exists.
targets=(test_image test_utils_zip test_utils_xml test_framework_json)
for dir in tests/formats_*/; do
  t="test_$(basename "$dir")"
  [[ " ${targets[*]} " == *" $t "* ]] || targets+=("$t")
done
present=()
for t in "${targets[@]}"; do
  [ -d "tests/${t#test_}" ] && present+=("$t")
done

cmake -S . -B build-check -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DSHAPELOOM_SANITIZE=ON \
  -DSHAPELOOM_BENCH=OFF >/dev/null

if [ "${CHECK_STATIC:-1}" != 0 ]; then
  # Every header includes what it uses. CTest (headers_alone) checks only the headers changed
  # since main: compiling all of them alone costs minutes of processor time that the two-core test
  # run cannot carry.
  if nice python3 tools/check_headers.py . build-check --jobs "$jobs" >build-check/headers.log 2>&1; then
    summary+=("headers alone: $(tail -1 build-check/headers.log)")
  else
    summary+=("headers alone: FAILED (see build-check/headers.log)")
    failed=1
  fi

  # clang-tidy (.clang-tidy) on the C++ files changed since TIDY_BASE, committed or not. The tree
  # has no finding: one that stands on purpose is suppressed where it stands with its reason.
  if [ "${TIDY_ALL:-0}" = 1 ]; then
    TIDY_BASE="(every source)"
    mapfile -t changed < <(git ls-files -- '*.cpp' | grep -E '^(framework|lib|app)/' || true)
  else
    if [ -z "${TIDY_BASE:-}" ]; then
      if [ "$(git rev-parse --abbrev-ref HEAD)" = main ]; then TIDY_BASE=HEAD~1
      else TIDY_BASE=$(git merge-base HEAD main); fi
    fi
    mapfile -t changed < <(git diff --name-only --diff-filter=d "$TIDY_BASE" -- '*.cpp' |
      grep -E '^(framework|lib|app)/' || true)
  fi
  if [ "${#changed[@]}" -eq 0 ]; then
    summary+=("clang-tidy: no changed source since $TIDY_BASE")
  elif ! command -v clang-tidy >/dev/null; then
    summary+=("clang-tidy: not installed (apt-get install clang-tidy)")
    failed=1
  else
    printf '%s\n' "${changed[@]}" | nice xargs -P "$jobs" -n 4 clang-tidy -p build-check --quiet \
      >build-check/tidy.log 2>/dev/null || true
    # A finding in a header shows once for every file that includes it: each is counted once.
    findings=$( (grep -E ': (warning|error):' build-check/tidy.log || true) | sort -u | wc -l)
    if [ "$findings" -eq 0 ]; then
      summary+=("clang-tidy: ${#changed[@]} changed files, no finding")
    else
      summary+=("clang-tidy: $findings findings in ${#changed[@]} changed files (see build-check/tidy.log)")
      failed=1
    fi
  fi
  phase_done "static checks"
else
  summary+=("static checks: skipped (CHECK_STATIC=0)")
fi

nice cmake --build build-check -j "$jobs" --target "${present[@]}"
phase_done "sanitizer build"
export ASAN_OPTIONS=${ASAN_OPTIONS:-detect_leaks=1:abort_on_error=1}
export UBSAN_OPTIONS=${UBSAN_OPTIONS:-print_stacktrace=1:halt_on_error=1}
export LSAN_OPTIONS=${LSAN_OPTIONS:-suppressions=$PWD/tools/lsan.supp}
# A leak report is judged again with full stacks, which the suppressions need to see where Mesa's
# driver made the allocation (and which make every allocation six times slower, so only then).
run_sanitized() {
  "build-check/tests/$1" >"$2" 2>&1 && return 0
  grep -q 'ERROR: LeakSanitizer' "$2" || return 1
  ASAN_OPTIONS="$ASAN_OPTIONS:fast_unwind_on_malloc=0" "build-check/tests/$1" >"$2" 2>&1
}
for t in "${present[@]}"; do
  log="build-check/$t.log"
  if run_sanitized "$t" "$log"; then
    summary+=("sanitized $t: $(grep -aE '^\[  PASSED  \]' "$log" | head -1)")
  else
    summary+=("sanitized $t: FAILED (see $log)")
    failed=1
  fi
done

phase_done "sanitized tests"

CC=clang CXX=clang++ cmake -S . -B build-fuzz -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DSHAPELOOM_FUZZ=ON \
  -DSHAPELOOM_SANITIZE=ON -DSHAPELOOM_TESTS=OFF -DSHAPELOOM_BENCH=OFF >/dev/null
# Every target in fuzz/ (one <name>_fuzz.cpp each).
fuzzers=()
for src in fuzz/*_fuzz.cpp; do n=$(basename "$src"); fuzzers+=("${n%_fuzz.cpp}"); done
nice cmake --build build-fuzz -j "$jobs" --target truncation_sweep "${fuzzers[@]/#/fuzz_}"
phase_done "fuzz build"

for f in "${fuzzers[@]}"; do mkdir -p "build-fuzz/fuzz/seeds/$f"; done
if build-fuzz/fuzz/truncation_sweep build-fuzz/fuzz/seeds >build-fuzz/truncation.log 2>&1; then
  summary+=("truncation sweep: passed")
else
  summary+=("truncation sweep: FAILED")
  failed=1
fi
while read -r line; do summary+=("  $line"); done <build-fuzz/truncation.log
phase_done "truncation sweep"

# Seeds besides the sweep's own: the public sample files of each target's formats that the tests
# read, and the hostile corpus that tests/hostile generates (from the plain build, when it is
# there: its cases run under an address-space limit that the sanitizers cannot live with).
seed_exts() {
  case "$1" in
    obj) echo obj ;; stl) echo stl ;; ply) echo ply ;; fbx) echo fbx ;; gltf) echo gltf ;; glb) echo glb ;;
    babylon) echo babylon ;; x3d) echo x3d ;; dae|dae_reader) echo "dae zae" ;; zip) echo "zip zae" ;;
    dds) echo dds ;; tga) echo tga ;; png) echo png ;; xml|xmldoc) echo "xml dae x3d" ;; json) echo "json gltf" ;;
    *) echo "" ;;
  esac
}
hostile_out=build-fuzz/fuzz/hostile
rm -rf "$hostile_out"
if [ -f build/build.ninja ]; then nice cmake --build build -j "$jobs" --target test_hostile >/dev/null || true; fi
if [ -x build/tests/test_hostile ]; then
  HOSTILE_CORPUS_OUT="$PWD/$hostile_out" nice build/tests/test_hostile >build-fuzz/hostile.log 2>&1 || true
  summary+=("hostile seeds: $(find "$hostile_out" -type f 2>/dev/null | wc -l) files")
else
  summary+=("hostile seeds: none (build/tests/test_hostile not built: ./scripts/test.sh builds it)")
fi
for f in "${fuzzers[@]}"; do
  for ext in $(seed_exts "$f"); do
    for dir in /usr/share/assimp/models "$hostile_out"; do
      [ -d "$dir" ] || continue
      find "$dir" -type f -iname "*.$ext" -size -4M -print0 2>/dev/null |
        while IFS= read -r -d '' file; do
          cp -f "$file" "build-fuzz/fuzz/seeds/$f/$(echo "$file" | md5sum | cut -c1-16).$ext"
        done
    done
  done
done

phase_done "fuzz seeds"

# The targets run side by side, at most JOBS at a time, each at low priority for FUZZ_SECONDS,
# with a bound on each input's time and on the process's memory (a runaway is a finding, not a
# stalled check). Each keeps its corpus (grown run after run), its findings and its log in
# build-fuzz/fuzz/<target>/; the seeds stay apart so that the corpus holds only what it found.
run_fuzzer() {
  local f=$1 dir=build-fuzz/fuzz/$1
  rm -rf "$dir/findings"
  mkdir -p "$dir/corpus" "$dir/findings"
  local rc=0
  nice "build-fuzz/fuzz/fuzz_$f" -max_total_time="$fuzz_seconds" -print_final_stats=1 \
    -timeout="$fuzz_timeout" -rss_limit_mb="$fuzz_rss_mb" -artifact_prefix="$dir/findings/" \
    "$dir/corpus" "build-fuzz/fuzz/seeds/$f" >"$dir/fuzz.log" 2>&1 || rc=$?
  echo "$rc" >"$dir/rc"
}
fuzz_timeout=${FUZZ_TIMEOUT:-60}
fuzz_rss_mb=${FUZZ_RSS_MB:-2560}
running=0
for f in "${fuzzers[@]}"; do
  rm -f "build-fuzz/fuzz/$f/rc"
  run_fuzzer "$f" &
  running=$((running + 1))
  if [ "$running" -ge "$jobs" ]; then wait -n || true; running=$((running - 1)); fi
done
wait || true
phase_done "fuzzing"
# What a run found: the first report in its log.
finding_kind() {
  local log=$1
  grep -aoE 'ERROR: (AddressSanitizer|LeakSanitizer): [a-z-]+|runtime error: .{0,60}|ERROR: libFuzzer: [a-z-]+|finding: .{0,100}|==[0-9]+== ERROR: .{0,60}' \
    "$log" | head -1 | sed 's/==[0-9]*== //'
}
for f in "${fuzzers[@]}"; do
  dir=build-fuzz/fuzz/$f
  log=$dir/fuzz.log
  runs=$(grep -aoE 'stat::number_of_executed_units: [0-9]+' "$log" | grep -oE '[0-9]+$' || echo "?")
  cov=$(grep -aoE 'cov: [0-9]+ ft: [0-9]+' "$log" | tail -1 | sed 's/: /:/g' || true)
  corpus=$(find "$dir/corpus" -type f | wc -l)
  seeds=$(find "build-fuzz/fuzz/seeds/$f" -type f | wc -l)
  findings=$(find "$dir/findings" -type f ! -name 'slow-unit-*' | wc -l)
  line="fuzz_$f: ${fuzz_seconds}s, $seeds seeds, ${runs} runs, ${cov:-cov:?}, corpus $corpus"
  if [ "$(cat "$dir/rc" 2>/dev/null)" = 0 ] && [ "$findings" -eq 0 ]; then
    summary+=("$line, no finding")
  else
    summary+=("$line, FINDING: $(finding_kind "$log") (see $log and $dir/findings/)")
    failed=1
  fi
done

summary+=("-- total: $SECONDS s")
printf '%s\n' "${summary[@]}"
exit "$failed"
