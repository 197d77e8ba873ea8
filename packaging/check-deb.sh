#!/usr/bin/env bash
# Checks the Debian package without installing it: builds it with cpack, checks its
# contents and dependencies, unpacks it into a temporary root and starts the unpacked
# workbench on its own X server with a PDF to open, as the desktop entry does.
# Usage: packaging/check-deb.sh BUILD_DIR
set -euo pipefail
build="${1:?usage: check-deb.sh BUILD_DIR}"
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
         ./usr/share/icons/hicolor/128x128/apps/quillmark.png "./usr/bin/quillmark -> ../lib/quillmark/quillmark"; do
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

dpkg-deb -x "$deb" "$work/root"
grep -q '^MimeType=application/pdf;$' "$work/root/usr/share/applications/quillmark.desktop" || fail "no PDF MIME type"
grep -q '^Exec=quillmark %f$' "$work/root/usr/share/applications/quillmark.desktop" || fail "Exec line"
# Output captured first: grep -q leaving a pipe early would fail the pipeline (pipefail).
libs="$(ldd "$work/root/usr/lib/quillmark/quillmark")"
grep -q "libpdf2pdf.so => $work/root/usr/lib/quillmark/" <<<"$libs" ||
  fail "the workbench does not find libpdf2pdf.so beside it"
help="$("$work/root/usr/bin/quillmark-cli" sign --help 2>&1 || true)"
grep -q -- "--convert" <<<"$help" || fail "quillmark-cli does not start"

# The unpacked workbench, started as the desktop starts it, stays up and lists the PDF.
export HOME="$work/home" XDG_DATA_HOME="$work/home/data" XDG_CONFIG_HOME="$work/home/config"
unset ALLUSERSPROFILE APPDATA
mkdir -p "$HOME"
printf '%%PDF-1.4\n' >"$HOME/Vertrag.pdf"
exec 8< <(Xvfb -displayfd 1 -screen 0 1280x1024x24 -nolisten tcp 2>/dev/null)
xvfb=$!
read -r -u 8 display || fail "no X server"
DISPLAY=":$display" "$work/root/usr/bin/quillmark" "$HOME/Vertrag.pdf" >"$work/app.log" 2>&1 &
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
