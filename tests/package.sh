#!/usr/bin/env bash
# Installing and packaging a build: `cmake --install` with --prefix and
# DESTDIR, and the Debian package that `cpack` makes, checked with dpkg-deb.
#
#   package.sh BUILD_DIR SOURCE_DIR VERSION MAKER_URL
set -euo pipefail

build=$1 src=$2 version=$3 url=$4
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

. "$(dirname "$0")/lib.sh"

# Runs an installed or unpacked binary: -h prints the banner and the usage.
runs() {
    local bin=$1 out
    if ! out=$("$bin" -h); then
        fail "$bin -h failed"
    elif [[ $out != "Quorlex - bit representation converter by Varnok! "* ]]; then
        fail "$bin -h printed: $out"
    fi
}

# Debian's copyright file in its machine-readable form: the format line,
# then paragraphs of "Field: value" lines, a value going on in lines that
# start with a space. It names the project, its address, and the holder and
# the permission text of LICENSE.
copyright() {
    local file=$1
    [ -f "$file" ] || { fail "no $file"; return; }
    [ "$(head -n 1 "$file")" = "Format: https://www.debian.org/doc/packaging-manuals/copyright-format/1.0/" ] ||
        fail "copyright: no format line: $(head -n 1 "$file")"
    awk '!/^$/ && !/^[A-Z][A-Za-z-]*: / && !/^ ./ { exit 1 }' "$file" ||
        fail "copyright: a line is neither a field, a continuation nor a blank: $(cat "$file")"
    grep -qx "Upstream-Name: quorlex" "$file" || fail "copyright: no Upstream-Name: quorlex"
    grep -qxF "Source: $url" "$file" || fail "copyright: no Source: $url"
    grep -qx "Files: \*" "$file" || fail "copyright: no Files: * paragraph"
    local holder
    holder=$(sed -n 's/^Copyright (c) //p' "$src/LICENSE")
    [ -n "$holder" ] || fail "LICENSE has no copyright line"
    grep -qxF "Copyright: $holder" "$file" || fail "copyright: no Copyright: $holder"
    # The text after "License: MIT", unindented, is LICENSE's permission text.
    sed -n '/^License: MIT$/,/^$/{/^ /{s/^ \.$//;s/^ //;p}}' "$file" >"$work/licence"
    sed -n '/^Permission is hereby granted/,$p' "$src/LICENSE" >"$work/permission"
    [ -s "$work/permission" ] || fail "LICENSE has no permission text"
    cmp -s "$work/licence" "$work/permission" ||
        fail "copyright: the licence text is not LICENSE's: $(diff "$work/licence" "$work/permission")"
}

# Installing: the files land under DESTDIR and the prefix, by GNU names.
DESTDIR=$work/dest cmake --install "$build" --prefix /opt/quorlex >"$work/install.log"
(cd "$work/dest" && find . -type f | sort) >"$work/installed"
printf '%s\n' ./opt/quorlex/bin/quorlex ./opt/quorlex/share/doc/quorlex/copyright \
    ./opt/quorlex/share/man/man1/quorlex.1 >"$work/expected"
cmp -s "$work/installed" "$work/expected" || fail "installed with DESTDIR: $(cat "$work/installed")"
[ -x "$work/dest/opt/quorlex/bin/quorlex" ] && runs "$work/dest/opt/quorlex/bin/quorlex"
cmp -s "$work/dest/opt/quorlex/share/man/man1/quorlex.1" "$build/quorlex.1" ||
    fail "the installed manual page differs from the build's quorlex.1"
copyright "$work/dest/opt/quorlex/share/doc/quorlex/copyright"
cmake --install "$build" --prefix "$work/prefix" >"$work/install.log"
[ -x "$work/prefix/bin/quorlex" ] || fail "--prefix: no bin/quorlex"
[ -f "$work/prefix/share/man/man1/quorlex.1" ] || fail "--prefix: no share/man/man1/quorlex.1"

# The Debian package, made in a folder of its own.
cpack -G DEB --config "$build/CPackConfig.cmake" -B "$work/pkg" >"$work/cpack.log" 2>&1 ||
    { cat "$work/cpack.log"; exit 1; }
arch=$(dpkg --print-architecture)
deb=$work/pkg/quorlex_${version}_$arch.deb
if [ ! -f "$deb" ]; then
    echo "no quorlex_${version}_$arch.deb; cpack made: $(ls "$work/pkg")" >&2
    exit 1
fi
echo "package: $(basename "$deb"), $(stat -c %s "$deb") bytes"

# Its files: the program, the compressed manual page and the copyright
# file, owned by root.
dpkg-deb -c "$deb" >"$work/contents"
awk '$1 !~ /^d/ { print $1, $2, $6 }' "$work/contents" >"$work/files"
printf '%s\n' "-rwxr-xr-x root/root ./usr/bin/quorlex" \
    "-rw-r--r-- root/root ./usr/share/doc/quorlex/copyright" \
    "-rw-r--r-- root/root ./usr/share/man/man1/quorlex.1.gz" >"$work/expected"
cmp -s "$work/files" "$work/expected" || fail "package contents: $(cat "$work/contents")"

# Its control fields.
field() { dpkg-deb -f "$deb" "$1"; }
[ "$(field Package)" = quorlex ] || fail "Package: $(field Package)"
[ "$(field Version)" = "$version" ] || fail "Version: $(field Version)"
[ "$(field Architecture)" = "$arch" ] || fail "Architecture: $(field Architecture)"
[[ $(field Maintainer) =~ ^[^\<]+\ \<[^\>]+@[^\>]+\>$ ]] || fail "Maintainer: $(field Maintainer)"
[ "$(field Section)" = utils ] || fail "Section: $(field Section)"
[ "$(field Homepage)" = "$url" ] || fail "Homepage: $(field Homepage)"
desc=$(field Description)
[ "$(head -n 1 <<<"$desc")" = "turn a file into a text picture of its bits" ] || fail "Description: $desc"
[ "$(wc -l <<<"$desc")" -gt 3 ] || fail "no long description: $desc"
awk 'length > 80 { exit 1 }' <<<"$desc" || fail "description lines over 80 characters"
dpkg-deb -I "$deb" >"$work/info" || fail "dpkg-deb -I failed"

# Unpacked, the program runs and the manual page is the project's.
dpkg-deb -x "$deb" "$work/unpacked"
runs "$work/unpacked/usr/bin/quorlex"

# The dependencies come from the shared libraries the program links
# (shlibdeps). It carries the C++ run-time, libgcc and terminfo itself: a
# fully static program needs no package, one on the shared C library libc6.
deps=$(field Depends)
needed=$(readelf -d "$work/unpacked/usr/bin/quorlex" | sed -n 's/.*(NEEDED).*\[\(.*\)\]$/\1/p')
if [ -z "$needed" ]; then
    readelf -l "$work/unpacked/usr/bin/quorlex" | grep -q 'INTERP' &&
        fail "the program needs no library but names a dynamic loader"
    [ -z "$deps" ] || fail "a static program depends on: $deps"
else
    [[ ", $deps," == *", libc6 "* ]] || fail "Depends lacks libc6: $deps"
fi
for lib in $needed; do
    [[ $lib == libc.so.* || $lib == libm.so.* || $lib == ld-linux* ]] ||
        fail "the program links $lib dynamically"
done
for dep in ${deps//,/ }; do
    [[ $dep != lib* || $dep == libc6 ]] || fail "Depends names $dep: $deps"
done
gzip -dc "$work/unpacked/usr/share/man/man1/quorlex.1.gz" | cmp -s - "$build/quorlex.1" ||
    fail "the packaged manual page differs from the build's quorlex.1"
copyright "$work/unpacked/usr/share/doc/quorlex/copyright"

finish "install and package are complete"
