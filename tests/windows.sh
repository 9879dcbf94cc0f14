#!/usr/bin/env bash
# The Windows build against the Linux build: cross-compiles quorlex.exe with
# cmake/mingw-w64.cmake, runs it under wine on the same inputs as the Linux
# binary, and wants the same dumps byte for byte, the same messages and the
# same exit statuses.
#
#   windows.sh SOURCE_DIR LINUX_QUORLEX WORK_DIR MAKER_URL WINE64
set -euo pipefail

src=$1 linux=$2 work=$3 url=$4 wine=$5
wineserver=$(dirname "$wine")/wineserver
mkdir -p "$work"

. "$(dirname "$0")/lib.sh"

# The cross build, with the same maker's address as the Linux one, since the
# banner and the footer print it.
cmake -S "$src" -B "$work/build" -DCMAKE_TOOLCHAIN_FILE="$src/cmake/mingw-w64.cmake" \
      -DQUORLEX_URL="$url" >"$work/configure.log" || { cat "$work/configure.log"; exit 1; }
cmake --build "$work/build" -j "$(nproc)"
exe=$work/build/quorlex.exe
[ -f "$exe" ] || { echo "no $exe" >&2; exit 1; }

# Statically linked: it may import only from the DLLs every Windows has.
dlls=$(x86_64-w64-mingw32-objdump -p "$exe" | sed -n 's/^[[:space:]]*DLL Name: //p' | sort)
echo "imports: $(echo $dlls)"
for dll in $dlls; do
    case ${dll,,} in
        kernel32.dll | msvcrt.dll | ucrtbase.dll | api-ms-win-*.dll) ;;
        *) fail "quorlex.exe needs $dll" ;;
    esac
done

# A prefix of its own, removed at the end with the wineserver that serves it.
export WINEPREFIX=$work/prefix WINEDEBUG=-all WINEDLLOVERRIDES="mscoree,mshtml="
export HOME=${HOME:-$work}
rm -rf "$WINEPREFIX"
cleanup() {
    "$wineserver" -k 2>/dev/null || true
    rm -rf "$WINEPREFIX"
}
trap cleanup EXIT
"$wine" wineboot --init >"$work/wineboot.log" 2>&1 || { cat "$work/wineboot.log"; exit 1; }
"$wineserver" -w

cases=$work/cases
rm -rf "$cases"
mkdir -p "$cases/linux" "$cases/windows"
cd "$cases"

# Inputs: the sample font, an empty file, and about 200 KiB of reproducible
# random bytes with the bytes that text mode would eat or change (13 CR,
# 26 SUB, 10 LF) at its start, at its input block and progress boundaries
# and as its last byte.
cp "$src/examples/font.bin" font.bin
: >empty.bin
perl -e '
    srand(20240601);
    my $s = join "", map { chr int rand 256 } 1 .. 204800;
    for my $at (0, 65535, 65536, 131071, 131072) { substr($s, $at, 3) = "\r\n\x1a" }
    substr($s, -2) = "\r\x1a";
    print $s;' >random.bin
for b in 13 26; do
    n=$(od -An -v -tu1 random.bin | tr -s " " "\n" | grep -cx "$b")
    [ "$n" -gt 100 ] || fail "random.bin holds byte $b only $n times"
done
cp font.bin "name with spaces %s.bin"

# Runs both builds with the same arguments in their own folders, each
# writing its outfile there; keeps the exit status and standard output.
both() {
    local tag=$1
    shift
    local rc
    rc=0 && (cd linux && exec "$linux" "$@" >"$tag.out" 2>"$tag.err") || rc=$?
    echo "$rc" >"linux/$tag.rc"
    rc=0 && (cd windows && exec "$wine" "$exe" "$@" >"$tag.out" 2>"$tag.err") || rc=$?
    echo "$rc" >"windows/$tag.rc"
}
ln -s ../font.bin ../empty.bin ../random.bin "../name with spaces %s.bin" linux/
ln -s ../font.bin ../empty.bin ../random.bin "../name with spaces %s.bin" windows/

# Elapsed, expected and remaining times depend on the run's speed.
untimed() { sed 's/^Time elapsed:.*$/Time elapsed: (times)/' "$1"; }

same() {
    local tag=$1 file=$2 want=$3
    local rl rw
    rl=$(cat "linux/$tag.rc") rw=$(cat "windows/$tag.rc")
    [ "$rl" = "$want" ] || fail "$tag: Linux exit status $rl, expected $want"
    [ "$rw" = "$want" ] || fail "$tag: Windows exit status $rw, expected $want"
    cmp -s <(untimed "linux/$tag.out") <(untimed "windows/$tag.out") ||
        fail "$tag: standard output differs: $(diff <(untimed "linux/$tag.out") <(untimed "windows/$tag.out") | head -5)"
    if [ -n "$file" ]; then
        if [ ! -f "linux/$file" ] || [ ! -f "windows/$file" ]; then
            fail "$tag: $file missing"
        elif ! cmp "linux/$file" "windows/$file"; then
            fail "$tag: the dumps differ"
        elif grep -q $'\r' "windows/$file"; then
            fail "$tag: the dump holds a carriage return"
        fi
    fi
}

# Dumps.
for n in 1 3 8; do
    both "font$n" font.bin "font$n.txt" "$n"
    same "font$n" "font$n.txt" 0
done
both empty empty.bin empty.txt 3
same empty empty.txt 0
for n in 1 5 16 100; do
    both "random$n" random.bin "random$n.txt" "$n"
    same "random$n" "random$n.txt" 0
done
both spaces "name with spaces %s.bin" "out %s.txt" 4
same spaces "out %s.txt" 0
grep -q '^File:name with spaces %s.bin, Size:56,' "windows/out %s.txt" ||
    fail "spaces: the header does not name the input as typed"

# Standard input and output: a file and a pipe on standard input, the dump
# on standard output with no carriage return; a range, negative too, and
# chosen glyphs with squeezed rows.
bothin() {
    local tag=$1 input=$2 how=$3
    shift 3
    local rc
    if [ "$how" = pipe ]; then
        rc=0 && (cd linux && cat "../$input" | "$linux" "$@" >"$tag.out" 2>"$tag.err") || rc=$?
        echo "$rc" >"linux/$tag.rc"
        rc=0 && (cd windows && cat "../$input" | "$wine" "$exe" "$@" >"$tag.out" 2>"$tag.err") || rc=$?
    else
        rc=0 && (cd linux && exec "$linux" "$@" <"../$input" >"$tag.out" 2>"$tag.err") || rc=$?
        echo "$rc" >"linux/$tag.rc"
        rc=0 && (cd windows && exec "$wine" "$exe" "$@" <"../$input" >"$tag.out" 2>"$tag.err") || rc=$?
    fi
    echo "$rc" >"windows/$tag.rc"
    if grep -q $'\r' "windows/$tag.out"; then fail "$tag: standard output holds a carriage return"; fi
}
bothin stdinfile random.bin file - - 16
same stdinfile "" 0
bothin stdinpipe random.bin pipe - - 16
same stdinpipe "" 0
cmp -s linux/stdinpipe.out <("$linux" random.bin - 16 | sed 's/^File:random.bin,/File:-,/; s/^End of file random.bin\./End of file -./') ||
    fail "stdinpipe: the dump of the pipe is not the dump of the file"
bothin tailpipe random.bin pipe -q -s -100 -l 64 - tail.txt 3
same tailpipe tail.txt 0
both range -s 0xFFF0 -l 1000 random.bin range.txt 5
same range range.txt 0
grep -q '^File:random.bin, Size:1000, bytes per line:5 (40 bits), from:FFF0$' windows/range.txt ||
    fail "range: $(head -n 1 windows/range.txt)"
both glyphs --glyphs=@. --squeeze font.bin glyphs.txt 1
same glyphs glyphs.txt 0
grep -qx '\*' windows/glyphs.txt || fail "glyphs: nothing squeezed"
both past -s 100 font.bin - 1
same past "" 1

# Failures: message, exit status, and an existing output left as it was.
for d in linux windows; do echo "keep me" >"$d/keep.txt"; done
both missing missing.bin keep.txt 1
same missing "" 1
both zero font.bin keep.txt 0
same zero "" 2
both self font.bin ./font.bin 1
same self "" 1
mkdir -p linux/dir windows/dir
both dir dir keep.txt 1
same dir "" 1
both outdir font.bin dir 1
same outdir "" 1
for d in linux windows; do
    [ "$(cat "$d/keep.txt")" = "keep me" ] || fail "$d: keep.txt was changed"
done
cmp -s font.bin "$src/examples/font.bin" || fail "font.bin was changed"

# -r: the dumps above back into their bytes, a broken dump that leaves the
# output as it was, and a patch of one letter in place.
for n in 1 16; do
    both "back$n" -r "random$n.txt" "random$n.back"
    same "back$n" "" 0
    for d in linux windows; do cmp -s "$d/random$n.back" random.bin || fail "back$n: $d gives other bytes"; done
done
for d in linux windows; do head -c 2000 "$d/random16.txt" >"$d/cut.txt"; done
both cut -r cut.txt keep.txt
same cut "" 1
for d in linux windows; do
    [ "$(cat "$d/keep.txt")" = "keep me" ] || fail "cut: $d: keep.txt was changed"
    cp font.bin "$d/patched.bin"
    {
        printf 'File:font.bin, Size:1, bytes per line:1 (8 bits), from:2E\n:| \n'
        printf '2E:  ##     | 96 \n2F: ########\nEnd of file font.bin.\n'
        printf "This file has been produced by Varnok!'s Quorlex - binary representation converter\n"
        printf 'For more useful programs look at %s\n' "$url"
    } >"$d/letter.txt"
done
both patch -r --patch letter.txt patched.bin
same patch "" 0
{ head -c 46 font.bin; printf '\140'; tail -c +48 font.bin; } >patched.want
for d in linux windows; do cmp -s "$d/patched.bin" patched.want || fail "patch: $d patched other bytes"; done

# A reader of standard output that goes away ends the run quietly, status 1,
# both ways: no message, on either stream.
gone() {
    local tag=$1
    shift
    local d rc
    for d in linux windows; do
        local run=("$linux")
        [ $d = linux ] || run=("$wine" "$exe")
        (cd $d && { rc=0 && "${run[@]}" "$@" 2>"$tag.err" || rc=$?; echo "$rc" >"$tag.rc"; } | head -c 100 >/dev/null)
        rc=$(cat "$d/$tag.rc")
        [ "$rc" = 1 ] || fail "$tag: $d exit status $rc, expected 1"
        [ ! -s "$d/$tag.err" ] || fail "$tag: $d said $(head -c 200 "$d/$tag.err")"
    done
}
gone gonedump random.bin - 1
gone gonereverse -r random1.txt -

# The usage names the program as the system passes it, which differs; the
# rest is the same.
both usage
rw=$(cat windows/usage.rc)
[ "$rw" = 2 ] || fail "usage: Windows exit status $rw, expected 2"
[ "$(sed -n 1,2p windows/usage.out)" = "$(sed -n 1,2p linux/usage.out)" ] || fail "usage: banner or usage line differs"
[ "$(sed -n '3s/.* infile/ infile/p' windows/usage.out)" = " infile outfile chars_per_line" ] ||
    fail "usage: $(sed -n 3p windows/usage.out)"
[ "$(wc -l <windows/usage.out)" = 3 ] || fail "usage: $(cat windows/usage.out)"

finish "the Windows build matches the Linux build" "the runs are in $cases"
