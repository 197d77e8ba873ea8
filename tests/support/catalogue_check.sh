#!/bin/sh
# The catalogue against the sources: every text marked for it has a finished English entry,
# every entry is still used, and the CLI writes no text past the catalogue.
# catalogue_check.sh SOURCE_DIR SCRATCH XGETTEXT_OPTIONS... -- GLOBS...
set -eu
src=$1 scratch=$2
shift 2
opts=
while [ "$1" != "--" ]; do opts="$opts $1"; shift; done
shift
mkdir -p "$scratch"
cd "$src"
# shellcheck disable=SC2086,SC2048
ls $* 2>/dev/null > "$scratch/files"
# shellcheck disable=SC2086
xgettext $opts -f "$scratch/files" -o "$scratch/texts.pot"
failed=0
for po in po/*.po; do
    msgfmt --check -o /dev/null "$po" 2>"$scratch/msgfmt.err" || { cat "$scratch/msgfmt.err"; failed=1; }
    if ! msgcmp "$po" "$scratch/texts.pot" 2>"$scratch/missing"; then
        echo "$po: texts of the sources without a translation:"; cat "$scratch/missing"; failed=1
    fi
    if ! msgcmp --use-untranslated "$scratch/texts.pot" "$po" 2>"$scratch/unused"; then
        echo "$po: entries no source uses:"; cat "$scratch/unused"; failed=1
    fi
    if [ -n "$(msgattrib --only-fuzzy --no-obsolete "$po")" ]; then
        echo "$po: fuzzy entries:"; msgattrib --only-fuzzy --no-obsolete "$po"; failed=1
    fi
done
# Texts shown past the catalogue: a literal with words that the CLI prints, a run hands its
# host, or a report line carries without tr() (the program's name is no word to translate).
unmarked() {
    files=$1 calls=$2
    # shellcheck disable=SC2086
    grep -HnE "($calls)([a-z]+, )?\"" $files | sed 's/quillmark-cli//g' | grep -E "($calls)([a-z]+, )?\"[^\"]*[A-Za-z]{3}"
}
if unmarked "run/cli.cpp run/CommandLine.cpp" 'printf\(|fputs\(' ||
   unmarked "run/SigningRun.cpp run/cli.cpp" '(showWarning|showCardError|askOverwrite|stepStarts)\(' ||
   unmarked "run/Extend.cpp" '(finish\(1, |(lines|notes)\.push_back\(|printf\(|fputs\()'; then
    echo "texts shown past the catalogue (above)"; failed=1
fi
exit $failed
