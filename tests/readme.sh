#!/usr/bin/env bash
# The README and the documents under docs/ against the program:
# - the README's first command, run as written on a copy of the sample:
#   what it prints ends with the example dump of docs/format.md, line for
#   line, and it makes nothing in the work tree that .gitignore leaves
#   visible to git;
# - every console session (a ```console block) of the README and the
#   documents, run command by command on a copy of the sample: each command
#   prints the lines that follow it, and one without a pipe succeeds;
# - every relative link leads to a file there, and to a heading of it.
#
#   readme.sh SOURCE_DIR QUORLEX DEFAULT_URL MAKER_URL
set -euo pipefail

src=$1 quorlex=$2 default=$3 url=$4
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
. "$(dirname "$0")/lib.sh"

# The documents show a build with the default maker's address.
ours() {
    local line
    while IFS= read -r line; do printf '%s\n' "${line//"$default"/$url}"; done
}

# The command builds the program into build/ first; this build stands in
# for that part.
cmd=$(sed -n 's/^Build and convert the sample font: `\(.*\)`$/\1/p' "$src/README.md")
build='cmake -S . -B build && cmake --build build -j --target quorlex && '
if [[ $cmd != "$build"* ]]; then
    fail "README command 1 does not start with $build: $cmd"
    finish ""
fi
run=${cmd#"$build"}

# Its example: the first fenced block of the format document that starts
# with a dump header.
awk '/^```/ {
        if (inblock) { if (first ~ /^File:/) { printf "%s", text; exit } inblock = 0; next }
        inblock = 1; text = ""; n = 0; next
     }
     inblock { if (!n++) first = $0; text = text $0 "\n" }' "$src/docs/format.md" >"$work/block"
[ -s "$work/block" ] || fail "docs/format.md shows no dump"
ours <"$work/block" >"$work/expected"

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
    fail "the example dump of docs/format.md is not what README command 1 prints:"
    diff <(tail -n "$lines" "$work/out") "$work/expected" | cat -A >&2 || true
fi
[ "$(grep -c '^File:' "$work/out")" = 1 ] || fail "command 1 prints other than one dump: $(cat "$work/out")"

git -C "$tree" ls-files --others --exclude-standard >"$work/after"
cmp -s "$work/before" "$work/after" ||
    fail "command 1 leaves files that .gitignore does not cover: $(comm -13 "$work/before" "$work/after")"

# The console sessions, each in a folder of its own with a copy of the
# sample and quorlex on the PATH.
mkdir "$work/bin"
ln -s "$quorlex" "$work/bin/quorlex"
docs=("$src/README.md" "$src"/docs/*.md)
sessions=0
commands=0
# Runs the command of a session and compares what it printed with what the
# document shows after it.
check() {
    local doc=$1 at=$2 command=$3 shown=$4 rc=0
    (cd "$work/session" && PATH=$work/bin:$PATH TERM=dumb bash -c "$command") >"$work/printed" 2>&1 || rc=$?
    if [[ $command != *"|"* && $rc != 0 ]]; then
        fail "${doc#"$src/"}:$at: \$ $command: status $rc: $(cat "$work/printed")"
    fi
    if ! printf '%s' "$shown" | ours | cmp -s - "$work/printed"; then
        fail "${doc#"$src/"}:$at: \$ $command prints other than the document shows:"
        diff <(printf '%s' "$shown" | ours) "$work/printed" | cat -A >&2 || true
    fi
    commands=$((commands + 1))
}
for doc in "${docs[@]}"; do
    n=0 inblock=0 command= shown= at=0
    while IFS= read -r line || [ -n "$line" ]; do
        n=$((n + 1))
        if ((!inblock)); then
            [[ $line == '```console' ]] || continue
            inblock=1 command= shown=
            rm -rf "$work/session"
            mkdir "$work/session"
            cp -r "$src/examples" "$work/session/"
            sessions=$((sessions + 1))
            continue
        fi
        if [[ $line == '```' || $line == '$ '* ]]; then
            [ -n "$command" ] && check "$doc" "$at" "$command" "$shown"
            command= shown=
            if [[ $line == '```' ]]; then inblock=0; continue; fi
            command=${line#'$ '} at=$n
        elif [ -z "$command" ]; then
            fail "${doc#"$src/"}:$n: a console session line before its first command"
        else
            shown+=$line$'\n'
        fi
    done <"$doc"
    ((!inblock)) || fail "${doc#"$src/"}: a console session is not closed"
done
grep -q '^```console$' "$src/README.md" || fail "the README shows no console session"

# Relative links: [text](path) and [text](path#anchor), outside code; an
# anchor is a heading as GitHub names it (lower case, punctuation dropped,
# spaces as hyphens).
anchors() {
    sed -n 's/^#\{1,6\} //p' "$1" | tr 'A-Z' 'a-z' | sed -e 's/[^a-z0-9 _-]//g' -e 's/ /-/g'
}
links=0
for doc in "${docs[@]}"; do
    while IFS= read -r target; do
        links=$((links + 1))
        path=${target%%#*}
        anchor=
        [[ $target == *"#"* ]] && anchor=${target#*#}
        file=$(dirname "$doc")/$path
        [ -z "$path" ] && file=$doc
        if [ ! -f "$file" ]; then
            fail "${doc#"$src/"}: the link $target leads to no file"
        elif [ -n "$anchor" ] && ! anchors "$file" | grep -qxF -- "$anchor"; then
            fail "${doc#"$src/"}: the link $target leads to no heading of $path"
        fi
    done < <(awk '/^```/ { code = !code; next } !code' "$doc" | grep -o '\]([^)]*)' |
             sed 's/^](\(.*\))$/\1/' | grep -v '^[a-z]*:' || true)
done

finish "README command 1 prints the $lines-line example dump and leaves the work tree clean; $commands commands of $sessions console sessions print what the documents show; $links links lead somewhere"
