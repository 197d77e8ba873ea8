#!/usr/bin/env bash
# Builds the libFuzzer targets (clang, ASan, UBSan) into build-fuzz and runs each one.
# Usage: tools/fuzz.sh [SECONDS-PER-TARGET] [TARGET...]   (default 60 s, every target)
# A long run: tools/fuzz.sh 1800
# QUILL_FUZZ_SEED fixes the mutations (the test command does, so a red run can be replayed);
# unset, every run mutates differently.
# Findings are written to build-fuzz/findings/<target>/; a finding, once fixed, goes
# into tests/fuzz/seeds/<target>/ so that every later run replays it.
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
seconds="${1:-60}"
shift || true
build="$root/build-fuzz"
jobs=$(nproc 2>/dev/null || echo 2)

CC=clang CXX=clang++ cmake -S "$root" -B "$build" -DCMAKE_BUILD_TYPE=RelWithDebInfo -DQUILL_FUZZ=ON >/dev/null
cmake --build "$build" -j"$jobs" >/dev/null

targets=("$@")
if [ ${#targets[@]} -eq 0 ]; then
  mapfile -t targets < <(cd "$build/bin" && ls fuzz_* | sort)
fi

# Seeds: the kept inputs, small fixtures made here, and the other producers' PDFs.
corpus="${QUILL_CORPUS:-$root/../shared/corpus}"
seeds="$build/seeds"
rm -rf "$seeds"
mkdir -p "$seeds"
for t in "${targets[@]}"; do
  mkdir -p "$seeds/$t"
  [ -d "$root/tests/fuzz/seeds/$t" ] && cp "$root/tests/fuzz/seeds/$t/"* "$seeds/$t/" 2>/dev/null || true
done
tmp="$(mktemp -d)"
trap 'rm -rf "$tmp"' EXIT
openssl req -x509 -newkey ec -pkeyopt ec_paramgen_curve:P-256 -nodes -keyout "$tmp/ca.key" -subj "/CN=Fuzz CA" \
  -days 30 -out "$tmp/ca.pem" 2>/dev/null
openssl req -newkey rsa:1024 -nodes -keyout "$tmp/leaf.key" -subj "/CN=Fuzz Leaf/serialNumber=1" -out "$tmp/leaf.csr" 2>/dev/null
openssl x509 -req -in "$tmp/leaf.csr" -CA "$tmp/ca.pem" -CAkey "$tmp/ca.key" -days 30 -out "$tmp/leaf.pem" 2>/dev/null
for t in "${targets[@]}"; do
  case "$t" in
    fuzz_certificate)
      openssl x509 -in "$tmp/ca.pem" -outform DER -out "$seeds/$t/ca.der"
      openssl x509 -in "$tmp/leaf.pem" -outform DER -out "$seeds/$t/leaf.der" ;;
    fuzz_truststore) cat "$tmp/ca.pem" "$tmp/leaf.pem" >"$seeds/$t/chain.pem" ;;
    fuzz_xref|fuzz_prepare)
      if [ -d "$corpus" ]; then
        cp "$corpus"/*.pdf "$seeds/$t/"
      else
        echo "fuzz: corpus not found at $corpus; $t starts from its kept seeds only"
      fi ;;
  esac
done

# Two at a time on a two-core machine.
status=0
run() {
  local t="$1" out="$build/findings/$1"
  mkdir -p "$out" "$build/work/$t"
  if "$build/bin/$t" -max_total_time="$seconds" -seed="${QUILL_FUZZ_SEED:-0}" -timeout=20 -rss_limit_mb=2048 -artifact_prefix="$out/" \
       -print_final_stats=1 "$build/work/$t" "$seeds/$t" >"$build/$t.log" 2>&1; then
    echo "fuzz: $t clean ($(grep -m1 -o 'stat::number_of_executed_units: *[0-9]*' "$build/$t.log" | grep -o '[0-9]*$') runs in ${seconds} s)"
  else
    echo "fuzz: $t FOUND A FAULT; input in $out, log $build/$t.log"
    tail -n 40 "$build/$t.log"
    return 1
  fi
}
pids=()
for t in "${targets[@]}"; do
  run "$t" &
  pids+=($!)
  if [ ${#pids[@]} -ge "$jobs" ]; then
    wait "${pids[0]}" || status=1
    pids=("${pids[@]:1}")
  fi
done
for p in "${pids[@]}"; do wait "$p" || status=1; done
exit $status
