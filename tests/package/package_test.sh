#!/usr/bin/env bash
# Builds the Debian packages with cpack, runs lintian on them (when it is
# installed), unpacks them into a scratch root with dpkg-deb -x and uses them
# from there: the command on the sample message, and the sample host built
# against libdovra-dev (pkg-config and find_package) and run on libdovra0.
#
#   package_test.sh CPACK BUILD_DIR SOURCE_DIR WORKDIR CC CMAKE GENERATOR VERSION ARCH_TRIPLET
set -euo pipefail
cpack=$1 build=$2 src=$3 work=$4 cc=$5 cmake=$6 generator=$7 version=$8 triplet=$9
deb_version=$version-1
libdir=usr/lib/$triplet

fail() { echo "package: FAIL: $*" >&2; exit 1; }

rm -rf "$work"
mkdir -p "$work/debs" "$work/root"
"$cpack" -G DEB --config "$build/CPackConfig.cmake" -B "$work/debs" >"$work/cpack.log" 2>&1 ||
    { cat "$work/cpack.log"; fail "cpack -G DEB"; }

declare -A deb
for p in libdovra0 libdovra-dev dovra; do
    deb[$p]=$work/debs/${p}_${deb_version}_$(dpkg --print-architecture).deb
    [ -f "${deb[$p]}" ] || fail "no package $p: $(ls "$work/debs")"
done

# The control fields that tie the packages together.
field() { dpkg-deb -f "${deb[$1]}" "$2"; }
[ "$(field libdovra-dev Depends)" = "libdovra0 (= $deb_version)" ] ||
    fail "libdovra-dev Depends: $(field libdovra-dev Depends)"
case $(field dovra Depends) in
*libdovra0*) fail "dovra depends on libdovra0 though it links the library statically" ;;
*libc6*) ;;
*) fail "dovra Depends lacks what dpkg-shlibdeps finds: $(field dovra Depends)" ;;
esac
[ "$(dpkg-deb --ctrl-tarfile "${deb[libdovra0]}" | tar -xO ./shlibs)" = "libdovra 0 libdovra0 (= $deb_version)" ] ||
    fail "libdovra0 has no shlibs entry for libdovra.so.0"

if command -v lintian >/dev/null; then
    echo "package: lintian"
    # A package of one's own closes no Debian bug: that warning is left out.
    rc=0
    lintian --fail-on error --suppress-tags initial-upload-closes-no-bugs "${deb[@]}" >"$work/lintian.log" 2>&1 || rc=$?
    grep -v 'running with root privileges' "$work/lintian.log" || true
    [ "$rc" -eq 0 ] || fail "lintian exits $rc"
    ! grep -q '^E:' "$work/lintian.log" || fail "lintian reports errors"
else
    echo "package: SKIPPED lintian: it is not installed (.ci/run installs it)"
fi

root=$work/root
for p in "${!deb[@]}"; do dpkg-deb -x "${deb[$p]}" "$root"; done

# Where each file is, by package.
expect() {
    local p=$1; shift
    local listing f
    listing=$(dpkg-deb -c "${deb[$p]}" | awk '{print $6}')
    for f in "$@"; do
        grep -qxF "./$f" <<<"$listing" || fail "$p lacks /$f"
    done
}
expect libdovra0 "$libdir/libdovra.so.$version" "$libdir/libdovra.so.0"
expect libdovra-dev usr/include/dovra/dovra.h "$libdir/libdovra.so" "$libdir/pkgconfig/dovra.pc" \
    "$libdir/cmake/dovra/dovraConfig.cmake" usr/share/man/man3/dovramain.3.gz
expect dovra usr/bin/dovra usr/share/man/man1/dovra.1.gz \
    usr/share/bash-completion/completions/dovra usr/share/zsh/vendor-completions/_dovra
for p in libdovra0 libdovra-dev dovra; do
    expect "$p" "usr/share/doc/$p/copyright" "usr/share/doc/$p/changelog.Debian.gz"
    head -n 1 "$root/usr/share/doc/$p/copyright" |
        grep -qxF 'Format: https://www.debian.org/doc/packaging-manuals/copyright-format/1.0/' ||
        fail "$p: copyright is not in the machine-readable format"
done
[ "$(readlink "$root/$libdir/libdovra.so.0")" = "libdovra.so.$version" ] || fail "SONAME link"
[ "$(readlink "$root/$libdir/libdovra.so")" = "libdovra.so.0" ] || fail "development link"

# Compressed as gzip -9n: no name and no time stamp in the header.
for gz in usr/share/man/man1/dovra.1.gz usr/share/man/man3/dovramain.3.gz \
    usr/share/doc/dovra/changelog.Debian.gz; do
    gzip -t "$root/$gz" || fail "$gz is not gzip"
    header=$(od -An -tx1 -N8 "$root/$gz" | tr -d ' \n')
    [ "${header:6:10}" = "0000000000" ] || fail "$gz carries a name or a time stamp ($header)"
done
zcat "$root/usr/share/man/man1/dovra.1.gz" | cmp -s - "$src/man/dovra.1" || fail "dovra.1.gz differs from man/dovra.1"

# The command.
dovra=$root/usr/bin/dovra
[ "$("$dovra" --version)" = "dovra $version" ] || fail "dovra --version: $("$dovra" --version)"
out=$("$dovra" extract -o "$work/out" "$src/samples/sample.eml") || fail "dovra extract"
for f in chart.png notes.txt "Zoë résumé.txt"; do
    [ -f "$work/out/$f" ] || fail "dovra extract wrote no $f: $out"
done
[ "$(wc -l <<<"$out")" -eq 5 ] || fail "dovra extract printed: $out"

# The sample host, built against libdovra-dev, run on libdovra0.
run_host() {
    local host=$1 name=$2 result
    mkdir -p "$work/out-$name"
    result=$(LD_LIBRARY_PATH=$root/$libdir "$host" "$work/out-$name" "$src/samples/sample.eml") ||
        fail "$name host exits $?"
    grep -q "^last file: .*/notes.txt$" <<<"$result" || fail "$name host: $result"
    [ -f "$work/out-$name/chart.png" ] || fail "$name host wrote no chart.png"
    LD_LIBRARY_PATH=$root/$libdir ldd "$host" | grep -F "libdovra.so.0 => $root/$libdir/libdovra.so.0" >/dev/null ||
        fail "$name host does not load the unpacked libdovra.so.0"
}
flags=$(PKG_CONFIG_ALLOW_SYSTEM_CFLAGS=1 PKG_CONFIG_ALLOW_SYSTEM_LIBS=1 PKG_CONFIG_PATH= PKG_CONFIG_LIBDIR=$root/$libdir/pkgconfig PKG_CONFIG_SYSROOT_DIR=$root \
    pkg-config --cflags --libs dovra) || fail "pkg-config knows no dovra in the package"
# shellcheck disable=SC2086
"$cc" "$src/samples/host.c" $flags -o "$work/host-pc" || fail "cannot build the host through pkg-config"
run_host "$work/host-pc" pkg-config

"$cmake" -S "$src/tests/install/consumer" -B "$work/consumer" -G "$generator" -DCMAKE_C_COMPILER="$cc" \
    -DCMAKE_PREFIX_PATH="$root/usr" -DCMAKE_FIND_USE_CMAKE_SYSTEM_PATH=OFF \
    -DHOST_SOURCE="$src/samples/host.c" >"$work/consumer.log" 2>&1 ||
    { cat "$work/consumer.log"; fail "find_package(dovra) in the package"; }
"$cmake" --build "$work/consumer" >>"$work/consumer.log" 2>&1 ||
    { cat "$work/consumer.log"; fail "cannot build the host through find_package"; }
run_host "$work/consumer/host" find_package

echo "package: libdovra0, libdovra-dev and dovra $deb_version built, unpacked and used"
