#!/usr/bin/env bash
# Builds the Debian package, unpacks it into a temporary root, runs the unpacked zumar on
# the example catalog and holds its listing and console against the build tree's zumar,
# runs the unpacked zumar-check and zumar-convert, holds the package's Depends against the
# libraries every installed program loads, and renders the manual pages with warnings shown.
# Usage: tests/package_test.sh SOURCE_DIR BUILD_DIR   (BUILD_DIR: a configured build)
set -euo pipefail

if [ $# -ne 2 ]; then
  echo "usage: $0 SOURCE_DIR BUILD_DIR" >&2
  exit 2
fi
source_dir=$(cd "$1" && pwd)
build_dir=$(cd "$2" && pwd)

fail() {
  echo "package_test: $*" >&2
  exit 1
}

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

rm -f "$build_dir"/packages/*.deb
if ! cmake --build "$build_dir" --target package >"$work/package.log" 2>&1; then
  cat "$work/package.log" >&2
  fail "building the package failed"
fi
shopt -s nullglob
debs=("$build_dir"/packages/*.deb)
shopt -u nullglob
[ ${#debs[@]} -eq 1 ] || fail "expected one .deb in $build_dir/packages, found ${#debs[@]}"
deb=${debs[0]}

[ "$(dpkg-deb -f "$deb" Package)" = zumar ] || fail "package name is not zumar"
[ "$(dpkg-deb -f "$deb" Version)" = 1.0.0 ] || fail "package version is not 1.0.0"
depends=$(dpkg-deb -f "$deb" Depends)
for package in libc6 fonts-dejavu-core; do
  grep -q "$package" <<<"$depends" || fail "the package does not depend on $package: $depends"
done

root=$work/root
dpkg-deb -x "$deb" "$root"
for file in usr/bin/zumar usr/bin/zumar-check usr/bin/zumar-convert usr/bin/zumar-print \
  usr/share/man/man1/zumar.1 usr/share/man/man1/zumar-check.1 usr/share/man/man1/zumar-convert.1 \
  usr/share/man/man1/zumar-print.1 usr/bin/zumar-serve usr/share/man/man1/zumar-serve.1 \
  usr/lib/systemd/system/zumar-serve.service etc/default/zumar-serve; do
  [ -f "$root/$file" ] || fail "the package lacks /$file"
done

# Depends: derived by dpkg-shlibdeps where it and file are there (unless the build was
# configured with ZUMAR_SHLIBDEPS=OFF), and in any case naming the package of every
# library that every installed program loads.
depends=$(dpkg-deb -f "$deb" Depends)
if command -v dpkg-shlibdeps >/dev/null && command -v file >/dev/null &&
  ! grep -qx 'ZUMAR_SHLIBDEPS:BOOL=OFF' "$build_dir/CMakeCache.txt"; then
  grep -q 'libc6 (>= ' <<<"$depends" || fail "Depends was not derived by dpkg-shlibdeps: $depends"
fi
mapfile -t named < <(tr ',|' '\n\n' <<<"$depends" | sed -e 's/(.*)//' -e 's/[[:space:]]//g' -e '/^$/d')
# The package that holds a library, under the path the loader found or the other half
# of the merged /usr.
owner() {
  local candidate found
  for candidate in "$1" "${1/#\/usr\/lib\//\/lib\/}" "${1/#\/lib\//\/usr\/lib\/}" "$(realpath "$1")"; do
    found=$(dpkg-query -S "$candidate" 2>/dev/null) || continue
    echo "${found%%:*}"
    return 0
  done
  return 1
}
# Each library a program names itself (its NEEDED entries), where ldd finds it; what those
# libraries load in turn is their own packages' Depends.
for program in "$root"/usr/bin/*; do
  libraries=$(ldd "$program") || fail "ldd cannot read $program"
  grep -q 'not found' <<<"$libraries" && fail "$program needs a library that is not there: $libraries"
  mapfile -t needed < <(readelf -d "$program" | sed -n 's/.*(NEEDED).*\[\(.*\)\]/\1/p')
  [ ${#needed[@]} -gt 0 ] || fail "readelf finds no library that $program needs"
  for soname in "${needed[@]}"; do
    library=$(sed -n "s|^[[:space:]]*$soname => \\(/[^ ]*\\) (0x.*|\\1|p" <<<"$libraries")
    [ -n "$library" ] || fail "ldd does not say where $soname of $program is"
    package=$(owner "$library") || fail "no Debian package holds $library, which $program loads"
    printf '%s\n' "${named[@]}" | grep -qxF "$package" ||
      fail "$(basename "$program") loads $library of $package, which Depends lacks: $depends"
  done
done

# One run of a zumar binary on the example catalog in a directory of its own.
run_zumar() {
  local binary=$1 directory=$2 status=0
  mkdir -p "$directory"
  cp "$source_dir/examples/catalog.txt" "$directory/"
  (cd "$directory" && "$binary" <"$source_dir/examples/answers.txt" >console.txt 2>errors.txt) ||
    status=$?
  [ "$status" -eq 0 ] || fail "$binary ended with exit status $status"
  [ ! -s "$directory/errors.txt" ] || fail "$binary wrote to standard error"
  [ -s "$directory/listing.txt" ] || fail "$binary wrote no listing"
}
run_zumar "$root/usr/bin/zumar" "$work/packaged"
run_zumar "$build_dir/zumar" "$work/built"
cmp "$work/packaged/listing.txt" "$work/built/listing.txt" ||
  fail "the packaged zumar's listing differs from the build tree's"
cmp "$work/packaged/console.txt" "$work/built/console.txt" ||
  fail "the packaged zumar's console output differs from the build tree's"

[ "$("$root/usr/bin/zumar-check" --version)" = "zumar-check 1.0.0" ] ||
  fail "the packaged zumar-check has another version"
"$root/usr/bin/zumar-check" "$source_dir/examples/catalog.txt" >"$work/check.txt" ||
  fail "the packaged zumar-check finds fault with the example catalog: $(cat "$work/check.txt")"

[ "$("$root/usr/bin/zumar-convert" --version)" = "zumar-convert 1.0.0" ] ||
  fail "the packaged zumar-convert has another version"
"$root/usr/bin/zumar-convert" --to geojson "$source_dir/examples/catalog.txt" >"$work/events.json" ||
  fail "the packaged zumar-convert cannot export the example catalog"

[ "$("$root/usr/bin/zumar-print" --version)" = "zumar-print 1.0.0" ] ||
  fail "the packaged zumar-print has another version"
"$root/usr/bin/zumar-print" -o "$work/listing.pdf" "$work/packaged/listing.txt" ||
  fail "the packaged zumar-print cannot typeset the example's listing"
if command -v pdfinfo >/dev/null; then
  pdfinfo "$work/listing.pdf" | grep -q '^Pages: *2$' ||
    fail "the packaged zumar-print's PDF of the example has not 2 pages"
fi

[ "$("$root/usr/bin/zumar-serve" --version)" = "zumar-serve 1.0.0" ] ||
  fail "the packaged zumar-serve has another version"
dpkg-deb --ctrl-tarfile "$deb" | tar -xO ./conffiles | grep -qx /etc/default/zumar-serve ||
  fail "the service's settings are no conffile"

# Every page renders through man and through groff with every warning enabled, and say nothing.
for page in "$root"/usr/share/man/man1/zumar*.1; do
  warnings=$(LC_ALL=C.UTF-8 MANWIDTH=80 MANROFFSEQ='' MANPAGER=cat PAGER=cat \
    man --warnings -l "$page" 2>&1 >"$work/page.txt") || fail "man -l $page failed: $warnings"
  [ -z "$warnings" ] || fail "man -l $page warns: $warnings"
  grep -q '^NAME' "$work/page.txt" || fail "man -l $page rendered no NAME section"
  warnings=$(LC_ALL=C.UTF-8 groff -k -Tutf8 -man -ww -z "$page" 2>&1) ||
    fail "groff failed on $page: $warnings"
  [ -z "$warnings" ] || fail "groff warns on $page: $warnings"
done

echo "package_test: $(basename "$deb"): Depends: $depends"
echo "package_test: $(basename "$deb"): packaged zumar matches the build, pages render cleanly"
