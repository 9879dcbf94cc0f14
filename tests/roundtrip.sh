#!/usr/bin/env bash
# The round trip of docs/reverse.md, run as written on a copy of the sample
# font: a letter dumped alone, edited with sed, patched back with -r
# --patch, and dumped again. The last command prints the document's dump,
# the patch says the edited row's values differ, and the font changed in
# those bytes alone.
#
#   roundtrip.sh SOURCE_DIR QUORLEX MAKER_URL
set -euo pipefail

src=$1 quorlex=$(realpath "$2") url=$3
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
. "$(dirname "$0")/lib.sh"

# The document's first console session: its commands, one a line after
# "$ ", into block0; the lines the last of them prints into block1.
awk '/^```console$/ && !done { insession = 1; next }
     insession && /^```$/ { insession = 0; done = 1; next }
     insession && /^\$ / { print substr($0, 3) > (dir "/block0"); next }
     insession { print > (dir "/block1") }' dir="$work" "$src/docs/reverse.md"
[ -s "$work/block0" ] && [ -s "$work/block1" ] || { fail "docs/reverse.md shows no round trip"; finish ""; }
# block1 holds what every command prints; the dump starts at its header.
sed -n '/^File:/,$p' "$work/block1" >"$work/dump"
sed -n '1,/^File:/{/^File:/!p}' "$work/block1" >"$work/said"

mkdir "$work/run" "$work/bin"
cp -r "$src/examples" "$work/run/"
ln -s "$quorlex" "$work/bin/quorlex"
mapfile -t cmds <"$work/block0"
[ "${#cmds[@]}" = 5 ] || fail "the round trip is not five commands: ${#cmds[@]}"
cd "$work/run"
export PATH="$work/bin:$PATH" TERM=dumb
for i in "${!cmds[@]}"; do
    status=0
    eval "${cmds[$i]}" >"$work/out$i" 2>"$work/err$i" || status=$?
    # A writer without options takes the command for a wrong argument
    # count: the usage text alone, no reason.
    if [ "$i" = 1 ] && [ "$status" = 2 ] && [ ! -s "$work/err$i" ] &&
        [ "$(tail -n 1 "$work/out$i")" = "quorlex infile outfile chars_per_line" ]; then
        echo "this build's writer has no options yet"
        exit 77
    fi
    [ "$status" = 0 ] || fail "command $((i + 1)) ended with status $status: ${cmds[$i]}: $(cat "$work/err$i")"
done

note="1 row has values that differ from their glyphs; the glyphs were used; it is line 9"
[ "$(cat "$work/err3")" = "$note" ] || fail "the patch said \"$(cat "$work/err3")\", not \"$note\""
[ "$(cat "$work/said")" = "$note" ] || fail "the document shows the patch saying \"$(cat "$work/said")\", not \"$note\""
# The last command shows the dump without its footer; the dump goes on with
# it.
{
    cat "$work/dump"
    printf 'End of file font.bin.\n'
    printf "This file has been produced by Varnok!'s Quorlex - binary representation converter\n"
    printf 'For more useful programs look at %s\n' "$url"
} >"$work/expected"
quorlex -q --skip 0x28 --length 8 font.bin - 1 >"$work/whole"
if ! cmp -s "$work/out4" "$work/dump" || ! cmp -s "$work/whole" "$work/expected"; then
    fail "the last command does not print the document's dump:"
    diff "$work/whole" "$work/expected" | cat -A >&2 || true
fi
# Byte 0x2E is now 0x60 (the bottom bar gone), the rest of the font as it
# was.
{ head -c 46 examples/font.bin; printf '\140'; tail -c +48 examples/font.bin; } >"$work/font"
cmp -s font.bin "$work/font" || fail "the patched font is not the sample with byte 0x2E made 0x60"

finish "the round trip of docs/reverse.md turns the E of the sample font into an F, and nothing else"
