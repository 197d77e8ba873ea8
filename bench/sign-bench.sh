#!/usr/bin/env bash
# Signing throughput: quillmark-cli on the demo card against poppler's pdfsig and
# PoDoFo's podofosign on the same keys, and the floor (reading, SHA-256 and writing
# the same bytes). Prints documents per second, ratios and peak memory; then verify on the
# signed copies against pdfsig checking them.
# Also the card's own signing rate (C_Sign in a loop through the same module) beside
# the signer's rate in both kinds, the peak memory of a 1400-document batch beside a
# 50-document one, and RSA with one and with two card sessions (--sessions).
# The large set (default one document of 1 GB) is also held against sha256sum plus a flushed
# copy; peak memory is summed over a program's processes (bench/peak-memory.py). Then a batch
# of 40 documents of 25 MB with one reader and with two (--readers).
# Usage: bench/sign-bench.sh [SMALL_COUNT] [LARGE_COUNT] [LARGE_MB]   (default 200 1 1024)
#        bench/sign-bench.sh --sessions [SMALL_COUNT]   (only the card sessions; builds only what they need)
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
only_sessions=0
if [ "${1:-}" = "--sessions" ]; then only_sessions=1; shift; fi
small=${1:-200}
large=${2:-1}
large_mb=${3:-1024}
if [ "$only_sessions" = 1 ]; then
  cmake -S "$root" -B "$root/build" -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
  cmake --build "$root/build" -j2 --target quillmark-cli bench_card_rate >/dev/null
else
  "$root/tools/setup.sh" "$root/build" >/dev/null
  cmake --build "$root/build" --target bench_card_rate >/dev/null
fi
cli="$root/build/bin/quillmark-cli"

tmp="$(mktemp -d)"
trap '[ -n "${KEEP_BENCH_TMP:-}" ] || rm -rf "$tmp"' EXIT
export HOME="$tmp/home" XDG_DATA_HOME="$tmp/home/data" ALLUSERSPROFILE="$tmp/home/shared"
unset APPDATA
mkdir -p "$HOME"
eval "$("$root/tools/demo-token.sh" --dir "$tmp/card" --export-keys "$tmp/keys" --print-env)"
certs="$tmp/card/certs"
mkdir -p "$ALLUSERSPROFILE/Tarvik GmbH" && cp "$QUILL_DEMO_CAS" "$ALLUSERSPROFILE/Tarvik GmbH/CAs.pem"

now() { date +%s.%N; }

# RSA (the advanced key) with one and with two card sessions: the card's own rate (C_Sign on as
# many threads) and runs of the small documents, each the best of three (the machine is shared).
# A smart card gains nothing from a second session; a token that signs in parallel should.
sessions_bench() {
  local in="$tmp/docs/small" n s t0 t1 secs best rate
  n=$(ls "$in" | wc -l)
  [ "$n" -gt 0 ] || return 0
  declare -A CARD RUN
  for s in 1 2; do
    CARD[$s]=$("$root/build/bin/bench_card_rate" advanced 3 "$s")
    best=""
    for _ in 1 2 3; do
      rm -rf "$tmp/s" && mkdir "$tmp/s"
      t0=$(now)
      "$cli" sign --advanced --sessions "$s" -t "$tmp/s" "$in" >"$tmp/sessions.log" 2>&1 \
        || { echo "quillmark-cli --sessions $s failed:"; tail -5 "$tmp/sessions.log"; exit 1; }
      t1=$(now)
      secs=$(echo "$t1 - $t0" | bc -l)
      if [ -z "$best" ] || [ "$(echo "$secs < $best" | bc -l)" = 1 ]; then best=$secs; fi
    done
    RUN[$s]=$(echo "$n / $best" | bc -l)
  done
  echo
  echo "== card sessions: RSA on the demo card, $n small documents in one run ($(nproc) cores, load $(cut -d' ' -f1 /proc/loadavg))"
  printf '%-9s %14s %16s\n' sessions "card sigs/s" "run docs/s"
  for s in 1 2; do printf '%-9s %14.1f %16.1f\n' "$s" "${CARD[$s]}" "${RUN[$s]}"; done
  printf 'ratio 2/1 %14.2fx %15.2fx\n' "$(echo "${CARD[2]} / ${CARD[1]}" | bc -l)" "$(echo "${RUN[2]} / ${RUN[1]}" | bc -l)"
}

if [ "$only_sessions" = 1 ]; then
  echo "Generating $small small documents ..."
  /usr/bin/python3 "$root/bench/make-pdfs.py" "$tmp/docs" "$small" 0 1 >/dev/null
  sessions_bench
  exit 0
fi

echo "Generating $small small documents and $large of $large_mb MB ..."
/usr/bin/python3 "$root/bench/make-pdfs.py" "$tmp/docs" "$small" "$large" "$large_mb"

# All three sign with the card's RSA key (SK.CH.EKEY, the advanced signature).
# pdfsig signs through NSS (adbe.pkcs7.detached: it writes no other kind). This
# poppler refuses the demo chain ("unable update signature"), so it gets the same
# key under a self-signed certificate.
nss="sql:$tmp/nss"
mkdir -p "$tmp/nss"
certutil -N -d "$nss" --empty-password
openssl req -x509 -key "$tmp/keys/ekey.key" -subj "/CN=Erika Mustermann" -days 2 -out "$tmp/self.pem" 2>/dev/null
openssl pkcs12 -export -inkey "$tmp/keys/ekey.key" -in "$tmp/self.pem" -name qekey -passout pass:bench -out "$tmp/ekey.p12"
pk12util -i "$tmp/ekey.p12" -d "$nss" -W bench -K "" >/dev/null
certutil -M -d "$nss" -n qekey -t "CT,C,C"

# run LABEL SET COMMAND...: elapsed seconds and peak memory (KiB) into $secs and $rss
run() {
  local t0 t1
  t0=$(now)
  /usr/bin/python3 "$root/bench/peak-memory.py" "$tmp/rss" "${@:3}" >"$tmp/out.log" 2>&1 || { echo "$1 failed on $2:"; tail -5 "$tmp/out.log"; exit 1; }
  t1=$(now)
  secs=$(echo "$t1 - $t0" | bc -l)
  rss=$(tail -1 "$tmp/rss")
}

declare -A SECS RSS
for set in small large; do
  in="$tmp/docs/$set"
  n=$(ls "$in" | wc -l)
  [ "$n" -gt 0 ] || continue

  rm -rf "$tmp/q" && mkdir "$tmp/q"
  run quillmark "$set" "$cli" sign --advanced -t "$tmp/q" "$in"
  SECS[q$set]=$secs; RSS[q$set]=$rss

  rm -rf "$tmp/p" && mkdir "$tmp/p"
  run pdfsig "$set" bash -c 'for f in "$1"/*.pdf; do pdfsig -add-signature -nssdir "$2" -nick qekey -digest SHA256 "$f" "$3/$(basename "$f")" || exit 1; done' _ "$in" "$nss" "$tmp/p"
  SECS[p$set]=$secs; RSS[p$set]=$rss

  rm -rf "$tmp/o" && mkdir "$tmp/o"
  run podofosign "$set" bash -c 'for f in "$1"/*.pdf; do podofosign -in "$f" -out "$3/$(basename "$f")" -cert "$2/ekey.pem" -pkey "$4/ekey.key" -digest SHA256 || exit 1; done' _ "$in" "$certs" "$tmp/o" "$tmp/keys"
  SECS[o$set]=$secs; RSS[o$set]=$rss

  rm -rf "$tmp/f" && mkdir "$tmp/f"
  run floor "$set" /usr/bin/python3 -c '
import hashlib, os, sys
src, dst = sys.argv[1], sys.argv[2]
for name in sorted(os.listdir(src)):
    h = hashlib.sha256()
    with open(os.path.join(src, name), "rb") as f, open(os.path.join(dst, name), "wb") as g:
        while True:
            data = f.read(8 << 20)
            if not data:
                break
            h.update(data)
            g.write(data)
        g.flush()
        os.fsync(g.fileno())  # the signer makes each copy durable before it takes its name
    h.digest()
' "$in" "$tmp/f"
  SECS[f$set]=$secs; RSS[f$set]=$rss

  # The coreutils floor: sha256sum and a copy, flushed.
  rm -rf "$tmp/c" && mkdir "$tmp/c"
  run coreutils "$set" bash -c 'for f in "$1"/*.pdf; do sha256sum "$f" >/dev/null; cp "$f" "$2/"; done; sync -f "$2"' _ "$in" "$tmp/c"
  SECS[c$set]=$secs; RSS[c$set]=$rss

  # Checking the signed copies again: our verify against pdfsig's.
  run verify "$set" "$cli" verify --offline --ca "$QUILL_DEMO_CAS" "$tmp/q"
  SECS[v$set]=$secs; RSS[v$set]=$rss
  run "pdfsig verify" "$set" bash -c 'for f in "$1"/*.pdf; do pdfsig -nssdir "$2" "$f" >/dev/null || exit 1; done' _ "$tmp/q" "$nss"
  SECS[w$set]=$secs; RSS[w$set]=$rss

  bytes=$(du -sb "$in" | cut -f1)
  biggest=$(find "$in" -type f -printf '%s\n' | sort -n | tail -1)
  echo
  echo "== $set: $n documents, $((bytes / 1024)) KiB in all, largest $((biggest / 1024)) KiB"
  printf '%-12s %10s %12s %14s\n' tool seconds "docs/s" "peak memory"
  for t in q p o f c; do
    case $t in q) name=quillmark-cli;; p) name="pdfsig";; o) name=podofosign;; f) name="floor";; c) name="sha256sum+cp";; esac
    s=${SECS[$t$set]}
    printf '%-12s %10.3f %12.1f %11d KiB\n' "$name" "$s" "$(echo "$n / $s" | bc -l)" "${RSS[$t$set]}"
  done
  printf 'throughput quillmark / pdfsig:     %6.2fx\n' "$(echo "${SECS[p$set]} / ${SECS[q$set]}" | bc -l)"
  printf 'throughput quillmark / podofosign: %6.2fx\n' "$(echo "${SECS[o$set]} / ${SECS[q$set]}" | bc -l)"
  printf 'time quillmark / floor:            %6.2fx  (floor: OpenSSL SHA-256 + flushed copy)\n' "$(echo "${SECS[q$set]} / ${SECS[f$set]}" | bc -l)"
  printf 'time quillmark / sha256sum+cp:     %6.2fx\n' "$(echo "${SECS[q$set]} / ${SECS[c$set]}" | bc -l)"
  printf '%-12s %10.3f %12.1f %11d KiB\n' "verify" "${SECS[v$set]}" "$(echo "$n / ${SECS[v$set]}" | bc -l)" "${RSS[v$set]}"
  printf '%-12s %10.3f %12.1f %11d KiB\n' "pdfsig -v" "${SECS[w$set]}" "$(echo "$n / ${SECS[w$set]}" | bc -l)" "${RSS[w$set]}"
  printf 'time verify / pdfsig verify:       %6.2fx\n' "$(echo "${SECS[v$set]} / ${SECS[w$set]}" | bc -l)"
  # Against tiny documents the process's own size dominates; the ratio says nothing there.
  if [ "$biggest" -ge 1048576 ]; then
    printf 'peak memory quillmark / largest document: %6.2fx\n' "$(echo "${RSS[q$set]} * 1024 / $biggest" | bc -l)"
    printf 'peak memory verify / largest document:    %6.2fx\n' "$(echo "${RSS[v$set]} * 1024 / $biggest" | bc -l)"
  fi
done

# The card's pace against the signer's, in both kinds: a run of the small documents
# (the process's start, the card's opening and login included), and the pace once the
# run is going: the time a 1400-document run takes beyond the first run, per document.
in="$tmp/docs/small"
n=$(ls "$in" | wc -l)
/usr/bin/python3 "$root/bench/make-pdfs.py" "$tmp/batch" 1400 0 1 >/dev/null
if [ "$n" -gt 0 ]; then
  echo
  echo "== card pace: $n small documents in one run, and the pace within a run of 1400"
  printf '%-10s %12s %10s %10s %12s %10s %10s\n' kind "card sigs/s" "docs/s" fraction "ms/doc over" \
    "in-run/s" fraction
  for kind in qualified advanced; do
    card_rate=$("$root/build/bin/bench_card_rate" "$kind" 3)
    flag=""; [ "$kind" = advanced ] && flag="--advanced"
    rm -rf "$tmp/k" && mkdir "$tmp/k"
    run quillmark "$kind" "$cli" sign $flag -t "$tmp/k" "$in"
    short=$secs
    rm -rf "$tmp/k" && mkdir "$tmp/k"
    run quillmark "$kind" "$cli" sign $flag -t "$tmp/k" "$tmp/batch/small"
    long=$secs
    rate=$(echo "$n / $short" | bc -l)
    inrun=$(echo "(1400 - $n) / ($long - $short)" | bc -l)
    printf '%-10s %12.1f %10.1f %10.2f %12.2f %10.1f %10.2f\n' "$kind" "$card_rate" "$rate" \
      "$(echo "$rate / $card_rate" | bc -l)" "$(echo "1000 / $rate - 1000 / $card_rate" | bc -l)" \
      "$inrun" "$(echo "$inrun / $card_rate" | bc -l)"
  done
  echo "(ms/doc over: the signer's time per document beyond the card's own signature in the $n-document run,"
  echo " each copy flushed to disk; in-run: documents per second once the run is going)"
fi

# Peak memory over a long batch: 1400 documents (the file dialog's limit) against 50.
echo
echo "== batch memory"
[ -d "$tmp/batch/small" ] || /usr/bin/python3 "$root/bench/make-pdfs.py" "$tmp/batch" 1400 0 1 >/dev/null
mkdir -p "$tmp/batch50"
ls "$tmp/batch/small" >"$tmp/batch.list"
head -50 "$tmp/batch.list" | while read -r f; do cp "$tmp/batch/small/$f" "$tmp/batch50/"; done
rm -rf "$tmp/b" && mkdir "$tmp/b"
run quillmark 50 "$cli" sign -t "$tmp/b" "$tmp/batch50"
rss50=$rss
rm -rf "$tmp/b" && mkdir "$tmp/b"
run quillmark 1400 "$cli" sign -t "$tmp/b" "$tmp/batch/small"
signed=$(ls "$tmp/b" | wc -l)
valid=0
for f in "$tmp/b"/*.pdf; do
  [ "$(pdfsig "$f" 2>/dev/null | grep -c "Signature Validation: Signature is Valid." || true)" -gt 0 ] && valid=$((valid + 1))
done
printf '50 documents:   %8d KiB\n1400 documents: %8d KiB (%d signed, %d valid in pdfsig, %.1f docs/s)\ndifference:     %8d KiB\n' \
  "$rss50" "$rss" "$signed" "$valid" "$(echo "1400 / $secs" | bc -l)" "$((rss - rss50))"

# Every core busy: 40 documents of 25 MB with one reader and with two, each the best of two;
# the floor is one core hashing the same bytes.
echo
echo "== readers: 40 documents of 25 MB ($(nproc) cores, load $(cut -d' ' -f1 /proc/loadavg))"
/usr/bin/python3 "$root/bench/make-pdfs.py" "$tmp/wide" 0 40 25 >/dev/null
declare -A WIDE
for r in 1 2; do
  best=""
  for _ in 1 2; do
    rm -rf "$tmp/w" && mkdir "$tmp/w"
    run quillmark "readers $r" "$cli" sign --advanced --readers "$r" -t "$tmp/w" "$tmp/wide/large"
    if [ -z "$best" ] || [ "$(echo "$secs < $best" | bc -l)" = 1 ]; then best=$secs; fi
  done
  WIDE[$r]=$best
done
run hash "one core" bash -c 'cat "$1"/*.pdf | openssl dgst -sha256 >/dev/null' _ "$tmp/wide/large"
printf '%-22s %10s %10s\n' "" seconds "docs/s"
for r in 1 2; do printf '%-22s %10.3f %10.1f\n' "quillmark, $r reader(s)" "${WIDE[$r]}" "$(echo "40 / ${WIDE[$r]}" | bc -l)"; done
printf '%-22s %10.3f %10.1f\n' "SHA-256 on one core" "$secs" "$(echo "40 / $secs" | bc -l)"
printf 'rate 2 readers / 1 reader: %.2fx\n' "$(echo "${WIDE[1]} / ${WIDE[2]}" | bc -l)"

sessions_bench
