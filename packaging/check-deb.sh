#!/usr/bin/env bash
# Checks the Debian package without installing it: builds it with cpack, checks its
# contents and dependencies, unpacks it into a temporary root and starts the unpacked
# workbench on its own X server with a PDF to open, as the desktop entry does.
# Usage: packaging/check-deb.sh BUILD_DIR
set -euo pipefail
build="${1:?usage: check-deb.sh BUILD_DIR}"
root_dir="$(cd "$(dirname "$0")/.." && pwd)"
cd "$build"
cpack -G DEB >/dev/null
deb="$(ls -t quillmark_*_amd64.deb | head -1)"
work="$(mktemp -d)"
xvfb=""
app=""
cleanup() {
  [ -n "$app" ] && kill "$app" 2>/dev/null || true
  [ -n "$xvfb" ] && kill "$xvfb" 2>/dev/null || true
  rm -rf "$work"
}
trap cleanup EXIT
fail() { echo "check-deb: $*" >&2; exit 1; }

contents="$(dpkg-deb -c "$deb")"
for f in ./usr/lib/quillmark/quillmark ./usr/lib/quillmark/quillmark-cli ./usr/lib/quillmark/quillmark-reader \
         ./usr/lib/quillmark/libqsealp11.so \
         ./usr/lib/quillmark/libpdf2pdf.so ./usr/lib/quillmark/CAs.pem ./usr/share/applications/quillmark.desktop \
         ./usr/share/icons/hicolor/128x128/apps/quillmark.png "./usr/bin/quillmark -> ../lib/quillmark/quillmark" \
         ./usr/share/doc/quillmark/quillmark_handbuch.pdf \
         "./usr/lib/quillmark/quillmark_handbuch.pdf -> ../../share/doc/quillmark/quillmark_handbuch.pdf" \
         ./usr/share/doc/quillmark/copyright ./usr/share/doc/quillmark/changelog.gz \
         ./usr/share/man/man1/quillmark.1.gz ./usr/share/man/man1/quillmark-cli.1.gz ./etc/quillmark/qsealp11.conf \
         ./usr/share/locale/en/LC_MESSAGES/quillmark.mo \
         "./usr/lib/quillmark/qsealp11.conf -> /etc/quillmark/qsealp11.conf"; do
  grep -qF -- "$f" <<<"$contents" || fail "missing in the package: $f"
done
# The reader's test build stays out of the package.
! grep -qF -- "quillmark-reader-probe" <<<"$contents" || fail "the reader's test build is in the package"
# Every dependency is a package Debian knows.
depends="$(dpkg-deb -f "$deb" Depends)"
for p in $(tr ',' '\n' <<<"$depends" | sed 's/(.*)//; s/|.*//' | tr -d ' '); do
  apt-cache show "$p" >/dev/null 2>&1 || fail "unknown dependency $p"
done
for p in libwxgtk3.2-1 libpoppler-glib8 libcairo2 libssl3; do
  grep -q "$p" <<<"$depends" || fail "dependency $p missing: $depends"
done

dpkg-deb --ctrl-tarfile "$deb" | tar -xO ./conffiles | grep -qx /etc/quillmark/qsealp11.conf ||
  fail "the card configuration is no conffile"

# Debian's own check of the package: no warning and no error (overrides are in the package).
command -v lintian >/dev/null || fail "lintian is missing (Debian package lintian)"
lint="$(lintian --fail-on error,warning "$deb" 2>&1)" || fail "lintian finds faults:
$lint"

dpkg-deb -x "$deb" "$work/root"
# Every shipped binary is hardened as Debian builds its packages: full RELRO (GNU_RELRO and
# BIND_NOW), PIE executables, the stack protector, and fortified libc calls wherever it
# calls a libc function that has a checking variant (__NAME_chk, read from libc itself).
# memcpy, memmove, memset and their wide forms stay plain wherever the compiler cannot see
# the object's size even when fortified, so, as for lintian, they show nothing.
libc="$(ldd "$work/root/usr/lib/quillmark/quillmark-cli" | sed -n 's/^[[:space:]]*libc\.so\.6 => \([^ ]*\).*/\1/p')"
[ -f "$libc" ] || fail "no libc.so.6 for the hardening check"
checked="$(readelf --dyn-syms -W "$libc" | awk '$8 ~ /^__[a-z0-9_]+_chk@/ {sub(/@.*/, "", $8); print $8}' | sort -u)"
[ -n "$checked" ] || fail "libc names no checking functions"
fortifiable="$(sed 's/^__//; s/_chk$//' <<<"$checked" | grep -vxE 'w?mem(cpy|move|set)')"
for f in quillmark quillmark-cli quillmark-reader libqsealp11.so libpdf2pdf.so; do
  elf="$work/root/usr/lib/quillmark/$f"
  dynamic="$(readelf -dW "$elf")"
  grep -qE '\(BIND_NOW\)|\(FLAGS\).* BIND_NOW|\(FLAGS_1\).* NOW' <<<"$dynamic" || fail "$f is not linked with -z now"
  segments="$(readelf -lW "$elf")"
  grep -q 'GNU_RELRO' <<<"$segments" || fail "$f has no RELRO segment"
  if [[ "$f" != *.so ]]; then
    header="$(readelf -hW "$elf")"
    grep -qE 'Type:[[:space:]]+DYN' <<<"$header" && grep -qE '\(FLAGS_1\).* PIE' <<<"$dynamic" ||
      fail "$f is no position-independent executable"
  fi
  imports="$(readelf --dyn-syms -W "$elf" | awk '$7 == "UND" {sub(/@.*/, "", $8); print $8}' | sort -u)"
  grep -qx '__stack_chk_fail' <<<"$imports" || fail "$f is built without the stack protector"
  plain="$(comm -12 <(sort <<<"$fortifiable") <(sort <<<"$imports") | paste -sd ' ')"
  if [ -n "$plain" ] && ! grep -qxF -f <(printf '%s\n' "$checked") <<<"$imports"; then
    fail "$f calls $plain unfortified (no _FORTIFY_SOURCE)"
  fi
done
# The shipped card module has no test faults (the tests' own module is built apart).
! grep -qaE 'sign-refused|session-closed|pin-final-try|pin-locked' "$work/root/usr/lib/quillmark/libqsealp11.so" ||
  fail "the card module in the package has the tests' fault switches"
! grep -qF -- "card-faults" <<<"$contents" || fail "the tests' card module is in the package"
grep -q '^module = /usr/lib/x86_64-linux-gnu/opensc-pkcs11.so$' "$work/root/etc/quillmark/qsealp11.conf" ||
  fail "the default card configuration does not name OpenSC's module"
manual="$(pdftotext "$work/root/usr/lib/quillmark/quillmark_handbuch.pdf" - 2>&1 || true)"
for heading in "Signieren" "Optionen" "Ergebniscodes" "Karten" "Signaturen prüfen"; do
  grep -q "$heading" <<<"$manual" || fail "the manual has no part \"$heading\""
done
for page in quillmark quillmark-cli; do
  text="$(zcat "$work/root/usr/share/man/man1/$page.1.gz" | groff -k -man -Tutf8 -P-cbou 2>&1 || true)"
  grep -q "BESCHREIBUNG" <<<"$text" || fail "man page $page does not read"
done
grep -q '^MimeType=application/pdf;$' "$work/root/usr/share/applications/quillmark.desktop" || fail "no PDF MIME type"
grep -q '^Exec=quillmark %F$' "$work/root/usr/share/applications/quillmark.desktop" || fail "Exec line"
# Output captured first: grep -q leaving a pipe early would fail the pipeline (pipefail).
libs="$(ldd "$work/root/usr/lib/quillmark/quillmark")"
grep -q "libpdf2pdf.so => $work/root/usr/lib/quillmark/" <<<"$libs" ||
  fail "the workbench does not find libpdf2pdf.so beside it"
help="$("$work/root/usr/bin/quillmark-cli" sign --help 2>&1 || true)"
grep -q -- "--convert" <<<"$help" || fail "quillmark-cli does not start"
grep -q "^Aufruf: quillmark-cli sign" <<<"$help" || fail "quillmark-cli does not speak German by default: $help"
# The unpacked program finds its catalogue below its own prefix, not only in /usr.
help="$(env LC_ALL=C.UTF-8 LANGUAGE=en "$work/root/usr/bin/quillmark-cli" sign --help 2>&1 || true)"
grep -q "^Usage: quillmark-cli sign" <<<"$help" || fail "quillmark-cli finds no English catalogue: $help"

# A user without a card configuration of their own gets the package's default. A
# SoftHSM demo card stands in for a card behind OpenSC: the default is pointed at it.
demo="$("$root_dir/tools/demo-token.sh" --dir "$work/card" --print-env)" || fail "no demo card: $demo"
softhsm_conf="$(sed -n 's/^export SOFTHSM2_CONF=//p' <<<"$demo")"
module="$(sed -n 's/^module = //p' "$work/card/qsealp11.conf" 2>/dev/null || true)"
[ -n "$module" ] || module="$(sed -n 's/^module = //p' "$(sed -n 's/^export QSEALP11_CONF=//p' <<<"$demo")")"
rm "$work/root/usr/lib/quillmark/qsealp11.conf"
printf 'module = %s\npin-file = %s\n' "$module" "$work/card/pin" >"$work/root/usr/lib/quillmark/qsealp11.conf"
tokens="$(env -u QSEALP11_CONF HOME="$work/nohome" XDG_CONFIG_HOME="$work/nohome/config" SOFTHSM2_CONF="$softhsm_conf" \
          "$work/root/usr/bin/quillmark-cli" tokens 2>&1 || true)"
grep -q "Erika Mustermann" <<<"$tokens" || fail "the default card configuration finds no card: $tokens"

# The unpacked workbench, started as the desktop starts it, stays up and lists the PDF.
export HOME="$work/home" XDG_DATA_HOME="$work/home/data" XDG_CONFIG_HOME="$work/home/config"
unset ALLUSERSPROFILE APPDATA
mkdir -p "$HOME"
printf '%%PDF-1.4\n' >"$HOME/Vertrag.pdf"
exec 8< <(Xvfb -displayfd 1 -screen 0 1280x1024x24 -nolisten tcp 2>/dev/null)
xvfb=$!
read -r -u 8 display || fail "no X server"
# The list's drop is a debug entry of the activity log.
QUILLMARK_DEBUG=1 DISPLAY=":$display" "$work/root/usr/bin/quillmark" "$HOME/Vertrag.pdf" >"$work/app.log" 2>&1 &
app=$!
for _ in $(seq 50); do
  log="$(cat "$HOME/data/Tarvik GmbH/q.seal Quillmark/Logs/"*.log 2>/dev/null || true)"
  grep -q "CMainFrame::Drop" <<<"$log" && break
  sleep 0.2
done
kill -0 "$app" 2>/dev/null || fail "the workbench ended: $(cat "$work/app.log")"
grep -q "Logging started" <<<"$log" || fail "no activity log"
grep -q "CMainFrame::Drop" <<<"$log" || fail "the PDF was not listed"
[ -f "$HOME/data/Tarvik GmbH/CAs.pem" ] || fail "CAs.pem was not provided"
echo "check-deb: $deb is complete and its workbench starts"
