#!/usr/bin/env bash
# zumar-bulletin end to end, with a build's programs: the example's bulletin folder read
# back file by file by readers no one here wrote (poppler, xmllint, the converter's ISF
# reader, Python's csv and json, GDAL, sha256sum); the folder never half made (a step that
# fails, a signal in the middle); the refusals of DIR and of the catalog; hostile names;
# the progress lines on a terminal; and examples/bulletin and examples/map as scripts.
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

for tool in gmt gs pdfinfo pdftotext xmllint ogrinfo sha256sum python3; do
  command -v "$tool" >/dev/null || { echo "bulletin_test: skipped, $tool is not installed"; exit 0; }
done
bulletin=$build_dir/bulletin/zumar-bulletin
[ -x "$bulletin" ] || { echo "bulletin_test: skipped, zumar-bulletin is not built"; exit 0; }

work=$(mktemp -d)
trap 'chmod -R u+rwx "$work" 2>/dev/null; rm -rf "$work"' EXIT
export PATH="$build_dir:$build_dir/convert:$build_dir/print:$PATH"
export SOURCE_DATE_EPOCH=946684800
catalog=$work/catalog.txt
cp "$source_dir/examples/catalog.txt" "$catalog"
title='Декабрь 1999 - январь 2000'
window=(--window 19991201 20000131)

# Runs zumar-bulletin with the example's window and title and the arguments given;
# leaves its status in $status, its output in out.txt and err.txt.
make_bulletin() {
  status=0
  "$bulletin" "${window[@]}" --title "$title" --number 12 "$@" >"$work/out.txt" 2>"$work/err.txt" ||
    status=$?
}

# Nothing beside DIR but what was there: no temporary folder left behind.
no_leftovers() {
  local parent=$1 left
  left=$(find "$parent" -maxdepth 1 -name '.*' ! -name . -printf '%f ')
  [ -z "$left" ] || fail "$2: left behind in $parent: $left"
}

# Every phrase (on standard input, PAGE|PHRASE a line) on its page of the PDF, as
# pdftotext reads it, blanks and line ends taken as one blank.
check_figure_words() {
  local pdf=$1 page phrase text
  while IFS='|' read -r page phrase; do
    text=$(pdftotext -raw -f "$page" -l "$page" "$pdf" - | tr -s ' \n' '  ')
    grep -qF -- "$phrase" <<<"$text" || fail "page $page of $pdf lacks '$phrase': $text"
  done
}

## The bulletin, each file read back.
make_bulletin "$catalog" --authority TEST -o "$work/out"
[ "$status" -eq 0 ] || fail "the bulletin ended with status $status: $(cat "$work/err.txt")"
[ ! -s "$work/err.txt" ] || fail "standard error, not a terminal, got: $(cat "$work/err.txt")"
[ ! -s "$work/out.txt" ] || fail "standard output got: $(cat "$work/out.txt")"
files=$(cd "$work/out" && ls -A | tr '\n' ' ')
[ "$files" = "SHA256SUMS TEST.isf bulletin.pdf events.csv events.kml events.xml listing.txt statistics.json statistics.txt " ] ||
  fail "the folder holds: $files"
no_leftovers "$work" "a run that succeeded"
(cd "$work/out" && sha256sum --strict -c SHA256SUMS >/dev/null) || fail "sha256sum -c refuses SHA256SUMS"
[ "$(wc -l <"$work/out/SHA256SUMS")" -eq 8 ] || fail "SHA256SUMS does not name the 8 files"

# The listing: zumar's own bytes for the same answers.
mkdir "$work/zumar"
cp "$catalog" "$work/zumar/catalog.txt"
(cd "$work/zumar" && zumar <"$source_dir/examples/answers.txt" >/dev/null) || fail "zumar failed"
cmp "$work/zumar/listing.txt" "$work/out/listing.txt" || fail "listing.txt is not zumar's listing"

info=$(pdfinfo "$work/out/bulletin.pdf") || fail "pdfinfo cannot read bulletin.pdf"
grep -q '^Pages: *5$' <<<"$info" || fail "not 2 pages of listing and 3 figures: $info"
grep -q "^Title: *КАТАЛОГ N 12: $title\$" <<<"$info" || fail "another title: $info"
pdftotext -layout -f 1 -l 1 "$work/out/bulletin.pdf" "$work/page1.txt"
grep -q 'ОПЕРАТИВНЫЙ СЕЙСМОЛОГИЧЕСКИЙ  *КАТАЛОГ N 12' "$work/page1.txt" ||
  fail "page 1 lacks the catalog's heading in Russian"
grep -q '^ *1 19991202 04 37 23.6' "$work/page1.txt" || fail "page 1 lacks the first event"
# The figures are pages of lines and text, not pictures of them: no image but a strip of
# one pixel (the colour bar's scale).
images=$(pdfimages -list "$work/out/bulletin.pdf" | tail -n +3 | awk '$4 > 1 && $5 > 1')
[ -z "$images" ] || fail "a figure page holds a raster image: $images"
check_figure_words "$work/out/bulletin.pdf" <<EOF
3|$title
3|эпицентры из catalog.txt, событий: 23; 01.12.1999 - 31.01.2000; размер - магнитуда MPSP, цвет - глубина
3|Глубина, км
3|0 100 км
4|График повторяемости энергетических классов
4|событий с K: 23, без K: 0; 01.12.1999 - 31.01.2000
4|Энергетический класс K
4|Число событий N
4|наклон не оценён: менее 25 событий от Kmin или все в классе Kmin
4|NK - число событий класса K
4|NΣ - число событий класса K и выше
4|Kmin = 12
5|Число событий по месяцам
5|событий: 23; 01.12.1999 - 31.01.2000
5|Число событий
5|дек 1999 янв 2000
EOF
# No English left in Russian: the figures' Latin words are the names of quantities and of
# the catalog's file; the listing's pages hold the listing's own words (its headings and
# station codes) and none besides.
latin_words() { grep -oE '[A-Za-z]+' | sort -u; }
iconv -f CP866 -t UTF-8 "$work/out/listing.txt" | latin_words >"$work/listing-words.txt"
for page in 1 2; do
  extra=$(pdftotext -raw -f $page -l $page "$work/out/bulletin.pdf" - | latin_words |
    comm -23 - "$work/listing-words.txt")
  [ -z "$extra" ] || fail "page $page holds words that are not the listing's: $extra"
done
for page in 3 4 5; do
  extra=$(pdftotext -raw -f $page -l $page "$work/out/bulletin.pdf" - | latin_words |
    grep -vxE 'MPSP|catalog|txt|K|Kmin|N|NK|n' || true)
  [ -z "$extra" ] || fail "page $page of the Russian bulletin holds English: $extra"
done

xmllint --noout "$work/out/events.xml" || fail "xmllint refuses events.xml"
[ "$(xmllint --xpath 'count(//*[local-name()="eventParameters"]/*[local-name()="event"])' "$work/out/events.xml")" = 23 ] ||
  fail "events.xml does not hold the window's 23 events"
zumar-convert --from isf -o "$work/back.txt" "$work/out/TEST.isf" 2>"$work/isf.txt" ||
  fail "the ISF reader refuses TEST.isf: $(cat "$work/isf.txt")"
[ "$(zumar-convert --to gmt "$work/back.txt" | grep -cv '^#')" -eq 23 ] ||
  fail "TEST.isf does not read back as 23 events"
python3 - "$work/out/events.csv" "$work/out/statistics.json" <<'EOF' || fail "the CSV or the JSON does not read back"
import csv, json, sys
with open(sys.argv[1], newline="", encoding="utf-8") as f:
    rows = list(csv.reader(f, strict=True))
assert rows[0][:3] == ["EventID", "Time", "Latitude"], rows[0]
assert len(rows) == 24 and all(len(r) == len(rows[0]) for r in rows), len(rows)
assert {r[5] for r in rows[1:]} == {"TEST"}, "the author is not the authority"
with open(sys.argv[2], encoding="utf-8") as f:
    statistics = json.load(f)
assert statistics["events"] == {"value": 23, "unit": "events"}, statistics["events"]
assert statistics["window"]["first"]["value"] == 19991201, statistics["window"]
EOF
features=$(ogrinfo -ro -al -so "$work/out/events.kml" | awk -F': ' '/^Feature Count/ { n += $2 } END { print n }')
[ "$features" -eq 23 ] || fail "GDAL reads $features placemarks from events.kml, not 23"
grep -q '^Закон повторяемости' "$work/out/statistics.txt" || fail "statistics.txt is not in Russian"

# The same inputs give the same bytes; --force replaces an earlier bulletin whole, and
# without --authority there is no ISF file.
cp "$work/out/SHA256SUMS" "$work/sums-before"
make_bulletin "$catalog" --authority TEST --force -o "$work/out/"
[ "$status" -eq 0 ] || fail "--force over an earlier bulletin: status $status: $(cat "$work/err.txt")"
cmp -s "$work/sums-before" "$work/out/SHA256SUMS" || fail "a second run gives other bytes"
make_bulletin "$catalog" --lang en --completeness-correction 1 --force -o "$work/out"
[ "$status" -eq 0 ] || fail "--lang en: status $status: $(cat "$work/err.txt")"
python3 -c 'import json, sys; e = json.load(open(sys.argv[1]))["energy_class"]
assert e["completeness_correction"]["value"] == 1, e["completeness_correction"]' \
  "$work/out/statistics.json" || fail "--completeness-correction 1 did not reach the statistics"
[ ! -e "$work/out/TEST.isf" ] || fail "the earlier bulletin's TEST.isf was kept"
grep -q '^The recurrence law' "$work/out/statistics.txt" || fail "--lang en: statistics.txt is not in English"
check_figure_words "$work/out/bulletin.pdf" <<EOF
3|$title
3|epicentres of catalog.txt, 23 events; 01.12.1999 to 31.01.2000; size: magnitude MPSP, colour: depth
3|Depth, km
4|Recurrence of the energy class K
4|23 events with K, 0 without K
4|Energy class K
4|Number of events N
4|no slope: fewer than 25 events from Kmin, or all of them in Kmin
5|Events per month
5|Dec 1999 Jan 2000
EOF
# No Russian left in English but the catalog's own title.
for page in 3 4 5; do
  text=$(pdftotext -raw -f $page -l $page "$work/out/bulletin.pdf" - | tr -s ' \n' '  ')
  text=${text//"$title"/}
  # A Cyrillic letter's UTF-8 begins with the byte D0 or D1, whatever the locale.
  ! LC_ALL=C grep -q $'[\xd0\xd1]' <<<"$text" || fail "page $page of the English bulletin holds Russian: $text"
done
no_leftovers "$work" "a run with --force"

## Refusals: status 2, nothing made, nothing touched.
# Each case: a name, then the arguments; DIR's parent and the catalog are checked after.
mkdir "$work/taken" "$work/foreign"
touch "$work/taken/listing.txt"
cp -p "$work/out/listing.txt" "$work/foreign/"
echo mine >"$work/foreign/notes.txt"
mkdir "$work/holds"
ln "$catalog" "$work/holds/listing.txt"
ln -s "$catalog" "$work/link-to-catalog"
ln -s "$work/out" "$work/link-to-folder"
mkdir "$work/a-folder"
mkfifo "$work/a-fifo"
snapshot() {
  (cd "$work" && find . \( -path ./refusals -o -name out.txt -o -name err.txt \) -prune -o \
    -printf '%p %s %T@ %m\n' | sort)
}
mkdir "$work/refusals"
while IFS='|' read -r name expected args; do
  read -r -a argv <<<"$args"
  before=$(snapshot)
  cp -p "$catalog" "$work/refusals/catalog.txt"
  make_bulletin "${argv[@]}"
  [ "$status" -eq 2 ] || fail "$name: status $status, not 2: $(cat "$work/err.txt")"
  grep -qF -- "$expected" "$work/err.txt" || fail "$name: not told '$expected': $(cat "$work/err.txt")"
  [ "$before" = "$(snapshot)" ] || fail "$name: a file was made or touched"
  cmp -s "$catalog" "$work/refusals/catalog.txt" || fail "$name: the catalog changed"
done <<EOF
existing folder|exists; --force replaces|$catalog -o $work/taken
foreign file, --force|holds notes.txt, which is no bulletin's|$catalog --force -o $work/foreign
folder holding the catalog|holds the catalog|$catalog --force -o $work/holds
DIR the catalog|is the catalog|$catalog -o $catalog
DIR a link to the catalog|is the catalog (through a link)|$catalog --force -o $work/link-to-catalog
DIR a link to a bulletin|is a link|$catalog --force -o $work/link-to-folder
DIR a dot|names no folder|$catalog --force -o $work/.
DIR in a missing folder|No such file|$catalog -o $work/missing/out
missing catalog|No such file|$work/absent.txt -o $work/new
catalog a folder|Is a directory|$work/a-folder -o $work/new
catalog a FIFO|not a regular file|$work/a-fifo -o $work/new
bad window|--window takes two dates|$catalog --window 1999120 20000131 -o $work/new
bad authority|--authority takes|$catalog --authority A/B -o $work/new
title beyond cp866|--title takes|$catalog --title €uro -o $work/new
EOF
[ ! -e "$work/absent.txt" ] || fail "a missing catalog was created"

## A catalog whose selection ends early (a letter in an event's latitude): status 1, the
## finding told once for all the steps that meet it, the bulletin of what zumar lists made.
line=$(awk '/^[0-9]/ { n++ } n == 15 { print NR; exit }' "$catalog")
sed "${line}s/^\(.\{20\}\)..../\1ABCD/" "$catalog" >"$work/broken.txt"
make_bulletin "$work/broken.txt" -o "$work/broken"
[ "$status" -eq 1 ] || fail "a selection that ends early: status $status, not 1"
[ "$(grep -c "broken.txt:$line:20: error: zumar cannot read this event line" "$work/err.txt")" -eq 1 ] ||
  fail "the finding is not told once: $(cat "$work/err.txt")"
(cd "$work/broken" && sha256sum --strict -c SHA256SUMS >/dev/null) || fail "a warned bulletin is not whole"
[ "$(xmllint --xpath 'count(//*[local-name()="eventParameters"]/*[local-name()="event"])' "$work/broken/events.xml")" = 12 ] ||
  fail "events.xml of the broken catalog does not hold the 12 events zumar lists"

## A step that fails, a step that warns, a signal: the folder whole or not at all.
# zumar-bulletin run from a folder of its own, where it finds its companions first.
bin=$work/bin
mkdir "$bin"
cp "$bulletin" "$bin/"
ln -s "$build_dir/zumar" "$bin/zumar"
ln -s "$build_dir/convert/zumar-convert" "$bin/zumar-convert"
fake_print() {
  printf '#!/bin/sh\n%s\n' "$1" >"$bin/zumar-print"
  chmod +x "$bin/zumar-print"
}
# Runs the copy on the example's window into DIR (then any more arguments); the status in
# $status.
run_copy() {
  status=0
  "$bin/zumar-bulletin" "$catalog" "${window[@]}" --title T --number 1 -o "$@" \
    2>"$work/err.txt" || status=$?
}
# A zumar-print that fails, and one that cannot be started (no interpreter line).
fake_print 'echo "zumar-print: the disk is full" >&2; exit 2'
for told in 'the disk is full' 'zumar-print cannot be run: Exec format error'; do
  run_copy "$work/failed"
  [ "$status" -eq 2 ] || fail "a failing zumar-print: status $status, not 2"
  grep -qF "$told" "$work/err.txt" || fail "the failing step is not told: $(cat "$work/err.txt")"
  [ ! -e "$work/failed" ] || fail "a failing step left a folder"
  no_leftovers "$work" "a failing step"
  printf 'not a program\n' >"$bin/zumar-print"
done

fake_print "echo 'zumar-print: line 3: a control character' >&2; $build_dir/print/zumar-print \"\$@\"; exit 1"
run_copy "$work/warned"
[ "$status" -eq 1 ] || fail "a warning step: status $status, not 1"
grep -q 'a control character' "$work/err.txt" || fail "the warning is not shown"
(cd "$work/warned" && sha256sum --strict -c SHA256SUMS >/dev/null) || fail "a warned bulletin is not whole"

# A step that fails in a run that would replace an earlier bulletin leaves that one whole.
fake_print 'exit 2'
sums=$(cat "$work/warned/SHA256SUMS")
run_copy "$work/warned" --force
[ "$status" -eq 2 ] || fail "a failing step over an earlier bulletin: status $status, not 2"
[ "$(cat "$work/warned/SHA256SUMS")" = "$sums" ] || fail "the earlier bulletin was replaced"
(cd "$work/warned" && sha256sum --strict -c SHA256SUMS >/dev/null) || fail "the earlier bulletin is not whole"
no_leftovers "$work" "a failing step over an earlier bulletin"

# The signal comes from the step itself, so that it lands in the middle of the run.
for signal in TERM INT HUP; do
  fake_print "kill -$signal \$PPID; exec sleep 60"
  run_copy "$work/signalled"
  [ "$status" -eq $((128 + $(kill -l "$signal"))) ] || fail "SIG$signal: status $status"
  [ ! -e "$work/signalled" ] || fail "SIG$signal left a folder"
  no_leftovers "$work" "SIG$signal"
done

## Hostile names and surroundings: a catalog named like an option, GMT's codes in a name,
## a relative TMPDIR, and a relative DIR.
mkdir "$work/names"
for name in -2024.txt a+s.txt 'a@~b.txt'; do
  cp "$catalog" "$work/names/$name"
  status=0
  (cd "$work/names" && TMPDIR=tmp "$bulletin" "${window[@]}" --title "$name" --number 07 \
    -o "out-$name" -- "$name" 2>"$work/err.txt") || status=$?
  [ "$status" -eq 0 ] || fail "the catalog $name: status $status: $(cat "$work/err.txt")"
  (cd "$work/names/out-$name" && sha256sum --strict -c SHA256SUMS >/dev/null) ||
    fail "the catalog $name: the folder is not whole"
  [ "$(pdfinfo "$work/names/out-$name/bulletin.pdf" | sed -n 's/^Title: *//p')" = "КАТАЛОГ N 07: $name" ] ||
    fail "the catalog $name: the PDF has another title"
done
no_leftovers "$work/names" "hostile names"

## A terminal: a progress line per step on standard error.
python3 - "$bulletin" "$catalog" "$work/tty" <<'EOF' >"$work/tty.txt" || fail "the run on a terminal failed"
import os, pty, subprocess, sys
master, slave = pty.openpty()
run = subprocess.run([sys.argv[1], sys.argv[2], "--window", "19991201", "20000131", "--title",
                      "T", "--number", "1", "-o", sys.argv[3]], stdin=subprocess.DEVNULL,
                     stdout=subprocess.DEVNULL, stderr=slave)
os.close(slave)
text = b""
while True:
    try:
        chunk = os.read(master, 4096)
    except OSError:
        break
    if not chunk:
        break
    text += chunk
sys.stdout.write(text.decode())
sys.exit(run.returncode)
EOF
lines=$(tr -d '\r' <"$work/tty.txt" | grep -c '^zumar-bulletin: [0-9]*/11 ')
[ "$lines" -eq 11 ] || fail "not a progress line per step on a terminal: $(cat "$work/tty.txt")"

## examples/bulletin: the example's bulletin in one line (the build named relatively, as a
## person types it).
(cd "$work" && ZUMAR_BUILD_DIR=$(realpath --relative-to="$work" "$build_dir") \
  bash "$source_dir/examples/bulletin" "$work/example" 2>"$work/err.txt") ||
  fail "examples/bulletin failed: $(cat "$work/err.txt")"
(cd "$work/example" && sha256sum --strict -c SHA256SUMS >/dev/null) || fail "examples/bulletin: not whole"
[ -s "$work/example/LOCAL.isf" ] || fail "examples/bulletin made no ISF bulletin"
# Given its own catalog (or a link to it) for DIR, it refuses and leaves the catalog be.
for output in "$source_dir/examples/catalog.txt" "$work/link-to-catalog"; do
  cp -p "$source_dir/examples/catalog.txt" "$work/example-catalog.txt"
  [ "$output" = "$source_dir/examples/catalog.txt" ] || ln -sf "$source_dir/examples/catalog.txt" "$output"
  status=0
  ZUMAR_BUILD_DIR=$build_dir bash "$source_dir/examples/bulletin" "$output" 2>"$work/err.txt" || status=$?
  [ "$status" -eq 2 ] || fail "examples/bulletin onto its catalog ($output): status $status"
  cmp -s "$source_dir/examples/catalog.txt" "$work/example-catalog.txt" ||
    fail "examples/bulletin changed its catalog"
  [ -L "$work/link-to-catalog" ] || fail "examples/bulletin replaced the link to its catalog"
done

## examples/map: hostile names, a relative TMPDIR, and an output that is its catalog.
mkdir "$work/names/tmp"
for name in -2024.txt a+s.txt 'a@~b.txt'; do
  status=0
  (cd "$work/names" && TMPDIR=tmp ZUMAR_CONVERT="$build_dir/convert/zumar-convert" \
    bash "$source_dir/examples/map" "$name" "map-$name.pdf" >/dev/null 2>"$work/err.txt") || status=$?
  [ "$status" -eq 0 ] || fail "examples/map on $name: status $status: $(cat "$work/err.txt")"
  pdftotext "$work/names/map-$name.pdf" - | grep -qxF "Events of $name" ||
    fail "examples/map on $name: the title is not the name"
done
[ -z "$(ls -A "$work/names/tmp")" ] || fail "examples/map left its work folder in TMPDIR"
ln -s "a+s.txt" "$work/names/link.txt"
cp "$work/names/a+s.txt" "$work/names/before.txt"
for output in a+s.txt link.txt; do
  status=0
  (cd "$work/names" && ZUMAR_CONVERT="$build_dir/convert/zumar-convert" \
    bash "$source_dir/examples/map" a+s.txt "$output" >/dev/null 2>"$work/err.txt") || status=$?
  [ "$status" -eq 2 ] || fail "examples/map onto its catalog ($output): status $status"
  cmp -s "$work/names/a+s.txt" "$work/names/before.txt" || fail "examples/map replaced its catalog"
  [ -L "$work/names/link.txt" ] || fail "examples/map replaced the link to its catalog"
done

echo "bulletin_test: the bulletin reads back whole, is never half made, refuses what it must"
