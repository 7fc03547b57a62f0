#!/usr/bin/env bash
# Makes the example's bulletin with a build's programs and reads the PDF back with
# poppler: the listing's pages with the catalog's heading and title, then the three
# figure pages (map, recurrence graph, events per month), each an image, N/M on each.
# Usage: tests/bulletin_test.sh SOURCE_DIR BUILD_DIR   (BUILD_DIR: a built build)
set -euo pipefail

if [ $# -ne 2 ]; then
  echo "usage: $0 SOURCE_DIR BUILD_DIR" >&2
  exit 2
fi
source_dir=$(cd "$1" && pwd)
build_dir=$(cd "$2" && pwd)

fail() {
  echo "bulletin_test: $*" >&2
  exit 1
}

for tool in gmt pdfinfo pdftotext pdfimages; do
  command -v "$tool" >/dev/null || { echo "bulletin_test: skipped, $tool is not installed"; exit 0; }
done

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

ZUMAR_BUILD_DIR="$build_dir" bash "$source_dir/examples/bulletin" \
  "$source_dir/examples/catalog.txt" "19991201 20000131" "$work/bulletin.pdf" >"$work/out.txt" ||
  fail "examples/bulletin failed: $(cat "$work/out.txt")"
grep -q '^bulletin: 23 events of ' "$work/out.txt" || fail "not 23 events: $(cat "$work/out.txt")"
grep -q '^bulletin: gamma = [0-9.]* over [0-9]* classes' "$work/out.txt" ||
  fail "no slope of the recurrence line: $(cat "$work/out.txt")"

info=$(pdfinfo "$work/bulletin.pdf")
grep -q '^Pages: *5$' <<<"$info" || fail "not 2 pages of listing and 3 figures: $info"
grep -q '^Page size: *841.89 x 595.276 pts (A4)' <<<"$info" || fail "not A4 landscape: $info"
grep -q '^Title: *КАТАЛОГ N 01: 19991201 - 20000131$' <<<"$info" || fail "another title: $info"

pdftotext -layout -f 1 -l 1 "$work/bulletin.pdf" "$work/page1.txt"
grep -q 'ОПЕРАТИВНЫЙ СЕЙСМОЛОГИЧЕСКИЙ  *КАТАЛОГ N 01' "$work/page1.txt" ||
  fail "page 1 lacks the catalog's heading"
grep -q '^ *1 19991202 04 37 23.6' "$work/page1.txt" || fail "page 1 lacks the first event"
for page in 3 4 5; do
  text=$(pdftotext -layout -f "$page" -l "$page" "$work/bulletin.pdf" - | tr -d ' \n\f')
  [ "$text" = "$page/5" ] ||
    fail "figure page $page holds text besides its number: '$text'"
done
images=$(pdfimages -list "$work/bulletin.pdf" | tail -n +3 | awk '{ print $1 }' | tr '\n' ' ')
[ "$images" = "3 4 5 " ] || fail "the figure images are not on pages 3, 4 and 5: $images"

echo "bulletin_test: the example's bulletin has its 5 pages, its title and its figures"
