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
cp font.bin café.bin
cp font.bin ▇блок.bin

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
for d in linux windows; do
    ln -s ../font.bin ../empty.bin ../random.bin "../name with spaces %s.bin" ../café.bin ../▇блок.bin $d/
done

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

# UTF-8 on the command line, whatever the ANSI code page: glyphs in it and
# outside it, and names of inputs and outputs that it cannot spell, in the
# dump's header and in a message.
i=0
for g in '█ ' 'ā.' 'Ω.' '✓.' '○●' 'é#'; do
    i=$((i + 1))
    both "utf8glyphs$i" -g "$g" font.bin "utf8glyphs$i.txt" 16
    same "utf8glyphs$i" "utf8glyphs$i.txt" 0
done
both utf8latin café.bin café.txt 4
same utf8latin café.txt 0
both utf8name ▇блок.bin ▇блок.txt 2
same utf8name ▇блок.txt 0
grep -q '^File:▇блок.bin, Size:56,' windows/▇блок.txt ||
    fail "utf8name: $(head -n 1 windows/▇блок.txt)"
both utf8missing ▇нет.bin none.txt 1
same utf8missing "" 1
grep -qx "Couldn.t open input file:▇нет.bin" windows/utf8missing.out ||
    fail "utf8missing: $(cat windows/utf8missing.out)"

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

# Standard handles the shell opened on files, closed ones too: the same
# refusals, messages and statuses, and no file changed. Each line runs in
# both folders, Q standing for the build's program.
shelled() {
    local tag=$1 want=$2 line=$3 d rc
    for d in linux windows; do
        rc=0 && (cd $d && Q() { if [ $d = linux ]; then "$linux" "$@"; else "$wine" "$exe" "$@"; fi; } &&
            eval "$line") >"$d/$tag.out" 2>"$d/$tag.err" || rc=$?
        echo "$rc" >"$d/$tag.rc"
    done
    same "$tag" "" "$want"
    cmp -s <(untimed "linux/$tag.err") <(untimed "windows/$tag.err") ||
        fail "$tag: standard error differs: $(diff <(untimed linux/$tag.err) <(untimed windows/$tag.err) | head -5)"
}
for d in linux windows; do
    cp font.bin $d/app.bin && cp font.bin $d/k3.txt && cp linux/font8.txt $d/d.txt && cp linux/font8.txt $d/dd.txt
done
shelled stdappend 1 'Q app.bin - 1 >>app.bin'
shelled stdrevappend 1 'Q -r d.txt - >>d.txt'
shelled stdrevin 1 'Q -r - ./dd.txt <dd.txt'
shelled stdsame 1 'Q - k3.txt 1 <k3.txt'
shelled stdprogress 0 'Q font.bin out5.txt 1 >out5.txt'
shelled stdinout 0 'Q - out.txt 8 <font.bin'
shelled closedin 1 'Q - none.txt 1 <&-'
shelled closedrevin 1 'Q -r - none.txt <&-'
shelled closedinout 1 'Q - - 1 <&-'
for d in linux windows; do
    cmp -s $d/app.bin font.bin || fail "stdappend: $d changed the input"
    cmp -s $d/k3.txt font.bin || fail "stdsame: $d changed the input"
    cmp -s $d/d.txt linux/font8.txt || fail "stdrevappend: $d changed the dump"
    cmp -s $d/dd.txt linux/font8.txt || fail "stdrevin: $d changed the dump"
    cmp -s $d/out5.txt linux/font1.txt || fail "stdprogress: $d wrote another dump"
    cmp -s $d/out.txt <(sed 's/^File:font.bin,/File:-,/; s/^End of file font.bin\./End of file -./' linux/font8.txt) ||
        fail "stdinout: $d wrote another dump"
done

# A run that holds its output while it waits on a pipe, and a second run on
# the same file, each with it opened by name or handed over by the shell:
# the second is refused and changes nothing, the first ends as it would
# alone. The holder takes its lock before it reads: a write past the pipe's
# buffer is back only once it reads, and holds it. Each line runs in both
# folders, Q standing for the build's program, and the holder's dump to
# read back on its standard input.
held() {
    local tag=$1 holder=$2 contender=$3 want=$4 d rc
    for d in linux windows; do
        local run=("$linux")
        [ $d = linux ] || run=("$wine" "$exe")
        echo "old" >"$d/lock.txt"
        rm -f "$d/slow" && mkfifo "$d/slow"
        (cd $d && Q() { "${run[@]}" "$@"; } && rc=0 && { eval "$holder"; } <slow >"$tag.hout" 2>"$tag.herr" || rc=$?
            echo "$rc" >"$tag.hrc") &
        exec 3>"$d/slow"
        timeout 120 head -c 100000 linux/random16.txt >&3 || true
        rc=0 && (cd $d && Q() { "${run[@]}" "$@"; } && eval "$contender") >"$d/$tag.out" 2>"$d/$tag.err" || rc=$?
        echo "$rc" >"$d/$tag.rc"
        tail -c +100001 linux/random16.txt >&3 || true
        exec 3>&-
        wait
        [ "$(cat "$d/$tag.hrc")" = 0 ] || fail "$tag: $d: the holder ended with $(cat "$d/$tag.hrc"): $(cat "$d/$tag.hout" "$d/$tag.herr")"
        cmp -s "$d/lock.txt" <(eval "$want") || fail "$tag: $d: lock.txt is not the holder's alone"
    done
    same "$tag" "" 1
    cmp -s <(untimed "linux/$tag.err") <(untimed "windows/$tag.err") ||
        fail "$tag: standard error differs: $(diff <(untimed linux/$tag.err) <(untimed windows/$tag.err) | head -5)"
    cat "windows/$tag.out" "windows/$tag.err" | grep -qx "Output file is in use by another run:\(lock.txt\|-\)" ||
        fail "$tag: not refused: $(cat "windows/$tag.out" "windows/$tag.err" | tail -n 2)"
}
appended='{ echo old; cat random.bin; }'
held heldout 'Q -r - - >>lock.txt' 'Q font.bin lock.txt 1' "$appended"
held heldoutrev 'Q -r - - >>lock.txt' 'Q -r font8.txt lock.txt' "$appended"
held heldboth 'Q -r - - >>lock.txt' 'Q font.bin - 1 >>lock.txt' "$appended"
held heldnamed 'Q -q -r - lock.txt' 'Q font.bin - 1 >>lock.txt' 'cat random.bin'

# A name in a message as typed on each system: on Windows a backslash is
# a folder's end, shown as it is, and a control byte shows as a caret and
# a letter, harmless on a terminal all the same.
both shownpath font.bin 'nodir\out.txt' 1
both shownctrl $'gone\033[31m\177.bin' none.txt 1
for tag in shownpath shownctrl; do
    rw=$(cat windows/$tag.rc)
    [ "$rw" = 1 ] || fail "$tag: Windows exit status $rw, expected 1"
done
grep -qx 'Couldn.t write to output file:nodir\\out.txt\( (.*)\)\?' windows/shownpath.out ||
    fail "shownpath: $(tail -n 1 windows/shownpath.out)"
grep -qx 'Couldn.t open input file:gone\^\[\[31m\^?\.bin' windows/shownctrl.out ||
    fail "shownctrl: $(tail -n 1 windows/shownctrl.out | od -c | head -2)"
grep -qx 'Couldn.t open input file:gone\\033\[31m\\177\.bin' linux/shownctrl.out ||
    fail "shownctrl: Linux: $(tail -n 1 linux/shownctrl.out)"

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
# Replacing an existing output given by its bare name, and one whose name
# the ANSI code page cannot spell.
for d in linux windows; do echo "old" >"$d/bare.bin" && echo "old" >"$d/▇old.bin"; done
both bare -r font8.txt bare.bin
same bare "" 0
both utf8back -r font8.txt ▇old.bin
same utf8back "" 0
for d in linux windows; do
    cmp -s "$d/bare.bin" font.bin || fail "bare: $d gives other bytes"
    cmp -s "$d/▇old.bin" font.bin || fail "utf8back: $d gives other bytes"
done
both patch -r --patch letter.txt patched.bin
same patch "" 0
{ head -c 46 font.bin; printf '\140'; tail -c +48 font.bin; } >patched.want
for d in linux windows; do cmp -s "$d/patched.bin" patched.want || fail "patch: $d patched other bytes"; done

# A replaced output keeps its attributes, hidden and system ones too.
attribs() { (cd windows && "$wine" cmd /c attrib "$1" | tr -d '\r' | sed 's/ *[A-Z]:\\.*$//'); }
echo "old" >windows/hidden.bin
(cd windows && "$wine" cmd /c 'attrib +h hidden.bin && attrib +s hidden.bin' >/dev/null)
was=$(attribs hidden.bin)
[[ $was == *S*H* ]] || fail "hidden: attrib gives $was"
rc=0 && (cd windows && "$wine" "$exe" -q -r font8.txt ./hidden.bin) || rc=$?
[ "$rc" = 0 ] || fail "hidden: exit status $rc"
cmp -s windows/hidden.bin font.bin || fail "hidden: other bytes"
[ "$(attribs hidden.bin)" = "$was" ] || fail "hidden: attributes $was became $(attribs hidden.bin)"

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
