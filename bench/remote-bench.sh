#!/usr/bin/env bash
# A card on another machine: the demo card exported by p11-kit's server, reached through
# p11-kit's client module as the card module's real module, behind a relay that delays every
# chunk by half a round trip each way (tests/remote/delay_relay). Small documents with
# 1, 2, 4, 8 and 16 sessions, EC and RSA, at each round trip; beside each rate the bound
# N / (2 x RTT) of two round trips per document, and the round trips (the client's RPC
# messages, counted by the relay) per document and per run. "docs/s" is the whole run (start
# to end of quillmark-cli, its fixed round trips included); "after 1st" the documents after the
# first one over the time from its report to the last one's, the pace the sessions keep.
# Usage: bench/remote-bench.sh [DOCUMENTS] [RTT_MS...]   (default 200 documents, 2 and 10 ms)
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
n=${1:-200}
shift || true
rtts=("$@")
[ ${#rtts[@]} -gt 0 ] || rtts=(2 10)
sessions=(1 2 4 8 16)
client=/usr/lib/x86_64-linux-gnu/pkcs11/p11-kit-client.so
softhsm=/usr/lib/softhsm/libsofthsm2.so
command -v p11-kit >/dev/null && [ -r "$client" ] || { echo "needs p11-kit and p11-kit-modules"; exit 1; }

cmake -S "$root" -B "$root/build" -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
cmake --build "$root/build" -j2 --target quillmark-cli qsealp11 quillmark-reader delay_relay >/dev/null
cli="$root/build/bin/quillmark-cli"
relay_bin="$root/build/bin/delay_relay"

tmp="$(mktemp -d)"
pids=()
cleanup() {
  for p in "${pids[@]}"; do kill -- "-$p" 2>/dev/null || true; done
  [ -n "${KEEP_BENCH_TMP:-}" ] || rm -rf "$tmp"
}
trap cleanup EXIT
export HOME="$tmp/home" XDG_DATA_HOME="$tmp/home/data" ALLUSERSPROFILE="$tmp/home/shared"
unset APPDATA
mkdir -p "$HOME"
eval "$("$root/tools/demo-token.sh" --dir "$tmp/card" --print-env)"
mkdir -p "$ALLUSERSPROFILE/Tarvik GmbH" && cp "$QUILL_DEMO_CAS" "$ALLUSERSPROFILE/Tarvik GmbH/CAs.pem"
/usr/bin/python3 "$root/bench/make-pdfs.py" "$tmp/docs" "$n" 0 1 >/dev/null
mkdir -p "$tmp/one" && cp "$tmp/docs/small/invoice-0000.pdf" "$tmp/one/"

grep -v '^module' "$QSEALP11_CONF" >"$tmp/remote.conf"
echo "module = $client" >>"$tmp/remote.conf"
export QSEALP11_CONF="$tmp/remote.conf"

setsid p11-kit server -f -n "$tmp/hsm.sock" --provider "$softhsm" "pkcs11:token=Quillmark%20Demo" >"$tmp/server.log" 2>&1 &
pids+=($!)
for _ in $(seq 100); do [ -S "$tmp/hsm.sock" ] && break; sleep 0.05; done

now() { date +%s.%N; }
# The time of the first and of the last document's line, and their number.
stamp='
import sys, time
first = last = None
n = 0
for line in sys.stdin:
    if line.startswith("["):
        last = time.monotonic()
        first = first or last
        n += 1
open(sys.argv[1], "w").write(f"{first} {last} {n}\n")
'
# One run: its seconds; the relay's message count of it lands in $tmp/count, the times of its
# document lines in $tmp/lines.
run() {  # key sessions folder
  local key=$1 s=$2 in=$3 t0 t1 args=()
  [ "$key" = RSA ] && args+=(--advanced)
  rm -rf "$tmp/out" && mkdir "$tmp/out"
  : >"$tmp/count"
  t0=$(now)
  "$cli" sign "${args[@]}" --sessions "$s" -t "$tmp/out" "$in" 2>"$tmp/run.log" | /usr/bin/python3 -c "$stamp" "$tmp/lines" \
    || { echo "quillmark-cli ($key, --sessions $s) failed:" >&2; tail -5 "$tmp/run.log" >&2; exit 1; }
  t1=$(now)
  for _ in $(seq 100); do [ -s "$tmp/count" ] && break; sleep 0.01; done
  echo "$t1 - $t0" | bc -l
}
messages() { awk '{s += $2} END {print s + 0}' "$tmp/count"; }

echo "== a card behind a slow link: p11-kit server and client, $n small documents, $(nproc) cores, load $(cut -d' ' -f1 /proc/loadavg)"
printf '%-4s %5s %8s %8s %8s %10s %8s %13s %7s %7s\n' key RTT sessions "docs/s" speedup "after 1st" speedup "bound N/2RTT" RT/doc RT/run
for rtt in "${rtts[@]}"; do
  rm -f "$tmp/link.sock"
  setsid "$relay_bin" "$tmp/link.sock" "$tmp/hsm.sock" "$rtt" "$tmp/count" >"$tmp/relay.log" &
  pids+=($!)
  for _ in $(seq 100); do [ -S "$tmp/link.sock" ] && break; sleep 0.05; done
  export P11_KIT_SERVER_ADDRESS="unix:path=$tmp/link.sock"
  for key in EC RSA; do
    base="" steadyBase=""
    for s in "${sessions[@]}"; do
      run "$key" "$s" "$tmp/one" >/dev/null
      one=$(messages)
      secs=$(run "$key" "$s" "$tmp/docs/small")
      all=$(messages)
      read -r first last lines <"$tmp/lines"
      [ "$lines" = "$n" ] || { echo "only $lines of $n documents reported" >&2; exit 1; }
      rate=$(echo "$n / $secs" | bc -l)
      steady=$(echo "($n - 1) / ($last - $first)" | bc -l)
      [ -n "$base" ] || { base=$rate; steadyBase=$steady; }
      perdoc=$(echo "($all - $one) / ($n - 1)" | bc -l)
      perrun=$(echo "$one - $perdoc" | bc -l)
      printf '%-4s %3s ms %8s %8.1f %7.2fx %10.1f %7.2fx %13.0f %7.2f %7.0f\n' "$key" "$rtt" "$s" "$rate" \
        "$(echo "$rate / $base" | bc -l)" "$steady" "$(echo "$steady / $steadyBase" | bc -l)" \
        "$(echo "$s * 1000 / (2 * $rtt)" | bc -l)" "$perdoc" "$perrun"
    done
  done
  kill -- "-${pids[-1]}" 2>/dev/null || true
done
