#!/usr/bin/env bash
# The README's first command, run as written on a copy of the sample: what
# it prints ends with the README's example dump, line for line, and it makes
# nothing in the work tree that .gitignore leaves visible to git.
#
#   readme.sh SOURCE_DIR QUORLEX DEFAULT_URL MAKER_URL
set -euo pipefail

src=$1 quorlex=$2 default=$3 url=$4
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
. "$(dirname "$0")/lib.sh"

# The command builds into build/ first; this build stands in for that part.
cmd=$(sed -n 's/^Build and convert the sample font: `\(.*\)`$/\1/p' "$src/README.md")
build='cmake -S . -B build && cmake --build build -j && '
if [[ $cmd != "$build"* ]]; then
    fail "README command 1 does not start with $build: $cmd"
    finish ""
fi
run=${cmd#"$build"}

# The example: the first fenced block that starts with a dump header. It
# shows a build with the default maker's address.
awk '/^```/ {
        if (inblock) { if (first ~ /^File:/) { printf "%s", text; exit } inblock = 0; next }
        inblock = 1; text = ""; n = 0; next
     }
     inblock { if (!n++) first = $0; text = text $0 "\n" }' "$src/README.md" >"$work/block"
[ -s "$work/block" ] || fail "the README shows no dump"
while IFS= read -r line; do
    printf '%s\n' "${line//"$default"/$url}"
done <"$work/block" >"$work/expected"

# A work tree of the sample and .gitignore, with this build as build/.
tree=$work/tree
mkdir -p "$tree/build"
cp -r "$src/examples" "$src/.gitignore" "$tree/"
ln -s "$quorlex" "$tree/build/quorlex"
git -C "$tree" init -q
git -C "$tree" ls-files --others --exclude-standard >"$work/before"

# TERM=dumb leaves the screen of whoever runs the tests alone.
if ! (cd "$tree" && export TERM=dumb && eval "$run") >"$work/out" 2>"$work/err"; then
    fail "README command 1 failed: $(cat "$work/err")"
fi
lines=$(wc -l <"$work/expected")
if ! tail -n "$lines" "$work/out" | cmp -s - "$work/expected"; then
    fail "the README's example dump is not what command 1 prints:"
    diff <(tail -n "$lines" "$work/out") "$work/expected" | cat -A >&2 || true
fi
[ "$(grep -c '^File:' "$work/out")" = 1 ] || fail "command 1 prints other than one dump: $(cat "$work/out")"

git -C "$tree" ls-files --others --exclude-standard >"$work/after"
cmp -s "$work/before" "$work/after" ||
    fail "command 1 leaves files that .gitignore does not cover: $(comm -13 "$work/before" "$work/after")"

finish "README command 1 prints the README's $lines-line example dump and leaves the work tree clean"
