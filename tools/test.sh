#!/usr/bin/env bash
# Sets everything up and runs every test: the normal build, the signing library's
# tests again under AddressSanitizer and UBSan, and the signing run's tests (labels run and
# e2e) under ThreadSanitizer (the run signs, prepares and writes on several threads).
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
"$root/tools/setup.sh" "$root/build"

jobs=$(nproc 2>/dev/null || echo 2)
cmake -S "$root" -B "$root/build-asan" -DCMAKE_BUILD_TYPE=Debug -DQUILL_SANITIZE=ON -DQUILL_LIBRARY_ONLY=ON >/dev/null
cmake --build "$root/build-asan" -j"$jobs"
cmake -S "$root" -B "$root/build-tsan" -DCMAKE_BUILD_TYPE=Debug -DQUILL_SANITIZE_THREAD=ON -DQUILL_LIBRARY_ONLY=ON >/dev/null
cmake --build "$root/build-tsan" -j"$jobs" --target run_tests e2e_tests longterm_e2e_tests quillmark-cli quillmark-reader quillmark-reader-probe qsealp11 pdf2pdf catalogues

# Tests that need a display get their own X server.
xvfb_pid=""
cleanup() { [ -n "$xvfb_pid" ] && kill "$xvfb_pid" 2>/dev/null || true; }
trap cleanup EXIT
if command -v Xvfb >/dev/null; then
  disp=":$((90 + RANDOM % 400))"
  Xvfb "$disp" -screen 0 1280x1024x24 -nolisten tcp >/dev/null 2>&1 &
  xvfb_pid=$!
  export DISPLAY="$disp"
  for _ in $(seq 50); do [ -e "/tmp/.X11-unix/X${disp#:}" ] && break; sleep 0.1; done
fi

status=0
corpus="${QUILL_CORPUS:-$root/../shared/corpus}"
corpus_notice() {
  [ -d "$corpus" ] || echo "NOTICE: no corpus at $corpus: the cases on other producers' PDFs were skipped (set QUILL_CORPUS)"
}
corpus_notice
echo "== Tests (sanitizer build of the signing library)"
( cd "$root/build-asan" && ASAN_OPTIONS=detect_leaks=1 LSAN_OPTIONS="suppressions=$root/tests/lsan.supp" UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1 \
    ctest --output-on-failure -j"$jobs" ) || status=1
echo "== Tests of the signing run (thread sanitizer build)"
# The run's own tests and the end-to-end runs: the executables built above carry these labels.
( cd "$root/build-tsan" && TSAN_OPTIONS=halt_on_error=1:exitcode=66 \
    ctest --output-on-failure -j"$jobs" -L "^(run|e2e)$" ) || status=1
echo "== Tests"
( cd "$root/build" && ctest --output-on-failure -j"$jobs" -LE gui ) || status=1
echo "== Fuzz smoke runs"
QUILL_FUZZ_SEED="${QUILL_FUZZ_SEED:-20261215}" "$root/tools/fuzz.sh" "${QUILL_FUZZ_SECONDS:-60}" || status=1
# Windows on one shared display: one at a time, so focus and stacking stay predictable.
echo "== Tests of the workbench window"
( cd "$root/build" && ctest --output-on-failure -L gui ) || status=1
corpus_notice
exit $status
