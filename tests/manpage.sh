#!/usr/bin/env bash
# The manual page as the build writes it: renders without a single warning
# through groff and man, names the project's version, every dump it shows
# is the dump that quorlex really writes for that input, and every document
# of the source it points to is there.
#
#   manpage.sh MANPAGE QUORLEX SOURCE_DIR VERSION MAKER_URL
set -euo pipefail

page=$1 quorlex=$2 src=$3 version=$4 url=$5
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
export LC_ALL=C.UTF-8 MANWIDTH=80 TERM=dumb

. "$(dirname "$0")/lib.sh"

# Rendering: every groff warning on, and as man shows it.
if ! groff -man -Tutf8 -ww -z "$page" 2>"$work/groff.err"; then fail "groff failed"; fi
[ -s "$work/groff.err" ] && fail "groff warns: $(cat "$work/groff.err")"
if ! man --warnings=w -l "$page" >"$work/man.txt" 2>"$work/man.err"; then fail "man failed"; fi
[ -s "$work/man.err" ] && fail "man warns: $(cat "$work/man.err")"
grep -q '^DIAGNOSTICS' "$work/man.txt" || fail "the rendered page has no DIAGNOSTICS section"

# The build fills in the version; nothing is left unfilled.
th=$(grep '^\.TH ' "$page" || true)
[[ $th == ".TH QUORLEX 1 "*" \"Quorlex $version\" "* ]] || fail "the .TH line does not name version $version: $th"
if grep -n '@[A-Za-z_]*@' "$page" >&2; then fail "the page holds a placeholder the build did not fill in"; fi

# The example dumps: each .EX block that starts with a dump header is
# compared with the start of the real dump of the input it names, made with
# the options that header and its "*" lines show.
awk -v dir="$work" '
    /^\.EX/ { n++; out = dir "/block" n; printf "" >out; inex = 1; next }
    /^\.EE/ { inex = 0; close(out); next }
    inex    { print >out }' "$page"
mkdir "$work/run"
cp -r "$src/examples" "$work/run/"
printf 'AB' >"$work/run/ab.bin"
printf 'ABC' >"$work/run/abc.bin"
printf '\x3c\x42\xa5\x81\xa5\x99\x42\x3c' >"$work/run/sprite.bin"
printf '\x7e\x09\x09\x09\x7e' >"$work/run/a.bin"
printf '\xf0\xf3\xfc\x3f\xcf\x0f' >"$work/run/glyph12.bin"
shopt -s nullglob
checked=0
for block in "$work"/block*; do
    sed -e 's/\\fIaddress\\fP/'"${url//\//\\/}"'/g' -e 's/\\f[BIRP]//g' \
        -e 's/\\&//g' -e 's/\\-/-/g' -e 's/\\e/\\/g' "$block" >"$block.text"
    header=$(head -n 1 "$block.text")
    [[ $header == File:* ]] || continue
    infile=${header#File:}
    infile=${infile%%, Size:*}
    # The options the header states: the unit, a range, the layout, glyphs;
    # "*" lines for squeezing.
    opts=()
    if [[ $header == *"bits per line:"* ]]; then
        n=${header##*bits per line:}
        opts+=(--bits)
    else
        n=${header##*bytes per line:}
    fi
    n=${n%% *}
    n=${n%%,*}
    if [[ $header == *", layout:"* ]]; then
        layout=${header##*, layout:}
        for word in ${layout%%,*}; do opts+=("--${word}"); done
    fi
    if [[ $header == *", from:"* ]]; then
        from=${header##*, from:}
        size=${header#*, Size:}
        opts+=(-s "0x${from%%,*}" -l "${size%%,*}")
    fi
    [[ $header == *", glyphs:"* ]] && opts+=(--glyphs "${header##*, glyphs:}")
    grep -qx '\*' "$block.text" && opts+=(--squeeze)
    if [ ! -f "$work/run/$infile" ]; then
        fail "no input for the example of $infile"
        continue
    fi
    (cd "$work/run" && "$quorlex" "${opts[@]}" -- "$infile" dump.txt "$n" >/dev/null) ||
        fail "quorlex ${opts[*]} failed on $infile"
    lines=$(wc -l <"$block.text")
    if ! head -n "$lines" "$work/run/dump.txt" | cmp -s - "$block.text"; then
        fail "the example of $infile with $n bytes per line is not what quorlex writes:"
        diff <(head -n "$lines" "$work/run/dump.txt") "$block.text" | cat -A >&2 || true
    fi
    checked=$((checked + 1))
done
[ "$checked" -ge 3 ] || fail "only $checked example dumps found"

# The documents it points to for what it leaves out.
docs=$(grep -o '\(README\|docs/[a-z]*\)\.md' "$page" | sort -u)
[ -n "$docs" ] || fail "the page points to no document"
for doc in $docs; do
    [ -f "$src/$doc" ] || fail "the page points to $doc, which the source does not hold"
done

finish "the manual page renders cleanly and its $checked example dumps are true"
