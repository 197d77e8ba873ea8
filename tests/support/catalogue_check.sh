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
# The CLI's own lines: a literal with words that is printed without tr() is a text the
# catalogue misses (the program's name is no word to translate).
if grep -nE '(printf|fputs)\(([a-z]+, )?"' run/cli.cpp run/CommandLine.cpp | sed 's/quillmark-cli//g' |
   grep -E '(printf|fputs)\(([a-z]+, )?"[^"]*[A-Za-z]{3}'; then
    echo "CLI texts printed past the catalogue (above)"; failed=1
fi
exit $failed
