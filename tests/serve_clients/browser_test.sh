#!/usr/bin/env bash
# Runs one of the browser tests (seisplotjs_test.mjs, page_test.mjs) with the npm packages
# that install.sh put into the build tree, on a copy of the example catalog.
# Usage: tests/serve_clients/browser_test.sh NAME SOURCE_DIR BUILD_DIR ZUMAR_SERVE ZUMAR_CONVERT
#   (exit 77: skipped)
set -euo pipefail
name="$1"
source_dir="$(cd "$2" && pwd)"
target="$3/serve_clients"
for tool in node chromium; do
  command -v "$tool" >/dev/null || { echo "$name: skipped, $tool is not installed (tests/run installs it)"; exit 77; }
done
[ -f "$target/installed.lock" ] || { echo "$name: skipped, the npm packages are not installed (tests/serve_clients/install.sh)"; exit 77; }
cp "$source_dir"/tests/serve_clients/*.mjs "$target/"
work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT
cp "$source_dir/examples/catalog.txt" "$work/catalog.txt"
TMPDIR="$work" node "$target/${name}_test.mjs" "$4" "$5" "$work/catalog.txt"
