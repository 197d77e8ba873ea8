#!/usr/bin/env bash
# Signing throughput: quillmark-cli on the demo card against poppler's pdfsig and
# PoDoFo's podofosign on the same keys, and the floor (reading, SHA-256 and writing
# the same bytes). Prints documents per second, ratios and peak memory.
# Usage: bench/sign-bench.sh [SMALL_COUNT] [LARGE_COUNT] [LARGE_MB]   (default 200 3 50)
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
small=${1:-200}
large=${2:-3}
large_mb=${3:-50}
"$root/tools/setup.sh" "$root/build" >/dev/null
cli="$root/build/bin/quillmark-cli"

tmp="$(mktemp -d)"
trap '[ -n "${KEEP_BENCH_TMP:-}" ] || rm -rf "$tmp"' EXIT
export HOME="$tmp/home" XDG_DATA_HOME="$tmp/home/data" ALLUSERSPROFILE="$tmp/home/shared"
unset APPDATA
mkdir -p "$HOME"
eval "$("$root/tools/demo-token.sh" --dir "$tmp/card" --export-keys "$tmp/keys" --print-env)"
certs="$tmp/card/certs"
mkdir -p "$ALLUSERSPROFILE/Tarvik GmbH" && cp "$QUILL_DEMO_CAS" "$ALLUSERSPROFILE/Tarvik GmbH/CAs.pem"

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

now() { date +%s.%N; }
# run LABEL SET COMMAND...: elapsed seconds and peak memory (KiB) into $secs and $rss
run() {
  local t0 t1
  t0=$(now)
  /usr/bin/time -f "%M" -o "$tmp/rss" "${@:3}" >"$tmp/out.log" 2>&1 || { echo "$1 failed on $2:"; tail -5 "$tmp/out.log"; exit 1; }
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
    with open(os.path.join(src, name), "rb") as f:
        data = f.read()
    hashlib.sha256(data).digest()
    with open(os.path.join(dst, name), "wb") as f:
        f.write(data)
' "$in" "$tmp/f"
  SECS[f$set]=$secs; RSS[f$set]=$rss

  bytes=$(du -sb "$in" | cut -f1)
  biggest=$(find "$in" -type f -printf '%s\n' | sort -n | tail -1)
  echo
  echo "== $set: $n documents, $((bytes / 1024)) KiB in all, largest $((biggest / 1024)) KiB"
  printf '%-12s %10s %12s %14s\n' tool seconds "docs/s" "peak memory"
  for t in q p o f; do
    case $t in q) name=quillmark-cli;; p) name="pdfsig";; o) name=podofosign;; f) name="floor";; esac
    s=${SECS[$t$set]}
    printf '%-12s %10.3f %12.1f %11d KiB\n' "$name" "$s" "$(echo "$n / $s" | bc -l)" "${RSS[$t$set]}"
  done
  printf 'throughput quillmark / pdfsig:     %6.2fx\n' "$(echo "${SECS[p$set]} / ${SECS[q$set]}" | bc -l)"
  printf 'throughput quillmark / podofosign: %6.2fx\n' "$(echo "${SECS[o$set]} / ${SECS[q$set]}" | bc -l)"
  printf 'time quillmark / floor:            %6.2fx\n' "$(echo "${SECS[q$set]} / ${SECS[f$set]}" | bc -l)"
  # Against tiny documents the process's own size dominates; the ratio says nothing there.
  if [ "$biggest" -ge 1048576 ]; then
    printf 'peak memory quillmark / largest document: %6.2fx\n' "$(echo "${RSS[q$set]} * 1024 / $biggest" | bc -l)"
  fi
done
