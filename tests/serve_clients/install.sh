#!/usr/bin/env bash
# Installs the npm packages of package-lock.json into BUILD_DIR/serve_clients (again only
# when the lock file changed) and bundles seisplotjs there for the browser.
# Usage: tests/serve_clients/install.sh BUILD_DIR
set -euo pipefail
command -v npm >/dev/null || { echo "install: skipped, npm is not installed (tests/run installs it)"; exit 77; }
here="$(cd "$(dirname "$0")" && pwd)"
target="$1/serve_clients"
mkdir -p "$target"
# The lock of the last install that finished: an install cut short is done again.
if ! cmp -s "$here/package-lock.json" "$target/installed.lock"; then
  rm -f "$target/installed.lock"
  cp "$here/package.json" "$here/package-lock.json" "$target/"
  # No install scripts: nothing is fetched beyond the registry's packages (puppeteer-core
  # brings no browser of its own; Debian's Chromium is the one driven).
  npm ci --prefix "$target" --ignore-scripts --no-audit --no-fund --loglevel=error
  cp "$here/package-lock.json" "$target/installed.lock"
fi
cp "$here/bundle.mjs" "$target/"
"$target/node_modules/.bin/esbuild" "$target/bundle.mjs" --bundle --format=iife \
  --platform=browser --log-level=warning --outfile="$target/seisplotjs.js"
