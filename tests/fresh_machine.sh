#!/usr/bin/env bash
# The README's Quick start on a fresh machine: builds a Debian 12 root from nothing with
# debootstrap (minbase, the mirror taken from apt's own sources), installs into it only
# what such a machine ships (cmake g++ ninja-build git make python3 tmux libxml2-utils),
# clones the checkout's committed state (HEAD) into /root/zumar, with ../shared beside it
# when there is one, and runs each command of the README's Quick start block there as
# root, exactly as written. Each must end with status 0: the first leaving the example
# listing, the second ending with ctest's summary of every test passing. Then the map of
# the example catalog is drawn with the packages installed by then.
#   tests/fresh_machine.sh [SOURCE_DIR]      ZUMAR_MIRROR=URL to take another mirror
# Skipped (status 0, "skipped: ...") without root or debootstrap, and where the archive
# cannot be reached, except under CI=true: there the archive is part of what CI promises,
# so that a proof that silently went missing would be a failure. Nothing is kept between
# runs: the root is made in a temporary directory and removed at the end.
set -euo pipefail

readonly tools=(cmake g++ ninja-build git make python3 tmux libxml2-utils)
# Part of this kind of machine's own setup (its trust store), not a build tool.
readonly machine=(ca-certificates)
readonly suite=bookworm
readonly chrootPath=/usr/local/sbin:/usr/local/bin:/usr/sbin:/usr/bin:/sbin:/bin

say() { echo "fresh_machine: $*"; }
fail() {
  echo "fresh_machine: FAILED: $*" >&2
  exit 1
}
skip() {
  say "skipped: $*"
  exit 0
}

# A command run in the root as root, as from a login's shell in /root/zumar.
inRoot() {
  chroot "$root" /usr/bin/env -i HOME=/root PATH="$chrootPath" TERM="${TERM:-dumb}" \
    /bin/bash -c "cd /root/zumar && $1"
}

# The commands of the README's Quick start: the lines of the first sh block under it.
quickStart() {
  awk '/^## Quick start/ { section = 1; next }
       section && /^## / { exit }
       section && /^```sh/ { block = 1; next }
       block && /^```/ { exit }
       block && NF' "$1/README.md"
}

# Inside a mount namespace of its own (below): the file systems the tests need mounted
# into the root, the Quick start run, and every mount gone with the namespace.
if [ "${1:-}" = --inside ]; then
  root=$2 source_dir=$3 log=$4
  trap 'umount -R "$root" 2>/dev/null || umount -R -l "$root"' EXIT
  # The root a mount point of its own, so that tests that make mount namespaces inside it
  # find / as on a machine; /proc, /dev with /dev/pts, /sys as a booted machine has them.
  mount --bind "$root" "$root"
  mount -t proc proc "$root/proc"
  mount --rbind /dev "$root/dev"
  mount -t sysfs sysfs "$root/sys"
  cp /etc/resolv.conf "$root/etc/resolv.conf"
  # How this kind of machine reaches the package registries: a certificate authority of
  # its own in the trust store and npm's settings. A fresh machine of the kind has them,
  # so the root gets them too (ca-certificates, installed below, takes the authority in).
  if compgen -G '/usr/local/share/ca-certificates/*.crt' >/dev/null; then
    mkdir -p "$root/usr/local/share/ca-certificates"
    cp /usr/local/share/ca-certificates/*.crt "$root/usr/local/share/ca-certificates/"
  fi
  if [ -f /etc/npmrc ]; then cp /etc/npmrc "$root/etc/npmrc"; fi

  start=$SECONDS
  say "installing ${tools[*]}"
  inRoot "apt-get -q update && DEBIAN_FRONTEND=noninteractive apt-get -q install -y --no-install-recommends ${tools[*]} ${machine[*]}" ||
    fail "installing the build tools in the root"
  say "build tools installed in $((SECONDS - start)) s"

  mapfile -t commands < <(quickStart "$source_dir")
  [ ${#commands[@]} -eq 2 ] ||
    fail "the README's Quick start block holds ${#commands[@]} commands, not 2: ${commands[*]}"
  for index in 0 1; do
    command=${commands[$index]}
    start=$SECONDS
    say "running the README's command $((index + 1)): $command"
    status=0
    inRoot "$command" 2>&1 | tee "$log" || status=${PIPESTATUS[0]}
    [ "$status" -eq 0 ] || fail "'$command' ended with status $status"
    say "'$command' ended with status 0 in $((SECONDS - start)) s"
    if [ "$index" -eq 0 ]; then
      cmp "$root/root/zumar/examples/listing.txt" "$root/root/zumar/tests/golden/example_listing.txt" ||
        fail "'$command' left no example listing, or another one"
    else
      summary=$(grep -E '^[0-9]+% tests passed' "$log" | tail -n 1)
      case $summary in
      "100% tests passed, 0 tests failed out of "*) say "ctest: $summary" ;;
      *) fail "'$command' did not end with every test passing: ${summary:-no ctest summary}" ;;
      esac
    fi
  done

  # The map, with gmt and ghostscript of tests/packages.txt and nothing they recommend:
  # the coasts are gmt-common's, no gmt-gshhg-* package is needed.
  inRoot "dpkg-query -W -f='\${Status}\n' 'gmt-gshhg*' 2>/dev/null | grep -q 'ok installed'" &&
    fail "a gmt-gshhg package is installed in the root"
  inRoot "bash examples/map examples/catalog.txt /tmp/map.png" || fail "examples/map failed"
  [ -s "$root/tmp/map.png" ] || fail "examples/map drew no map"
  say "examples/map drew the example's map without a gmt-gshhg package"
  exit 0
fi

self=$(realpath "$0")
source_dir=$(cd "${1:-$(dirname "$0")/..}" && pwd)
[ "$(id -u)" -eq 0 ] || skip "building a root with debootstrap and chroot needs root"
command -v debootstrap >/dev/null || skip "debootstrap is not installed (apt-get install debootstrap)"

# The mirror: the first one apt's own sources name for the suite.
source "$(dirname "$self")/debian_root.sh"
mirror=${ZUMAR_MIRROR:-$(debianMirror $suite)}
[ -n "$mirror" ] || skip "apt's sources name no mirror for $suite"

if [ -n "$(git -C "$source_dir" status --porcelain)" ]; then
  say "note: the checkout has changes not committed; the root gets its HEAD only"
fi

work=$(mktemp -d "${TMPDIR:-/var/tmp}/zumar-fresh-XXXXXX")
root=$work/root
inside=
cleanUp() {
  local status=$?
  if [ -n "$inside" ]; then
    kill -TERM -- "-$inside" 2>/dev/null || true
    wait "$inside" 2>/dev/null || true
  fi
  # The mounts were the namespace's only; a root with one still under it is left alone.
  removeWork "$work" "$root" || exit 1
  exit "$status"
}
onExit cleanUp

begin=$SECONDS
say "debootstrap --variant=minbase $suite from $mirror"
debootstrapRoot "$root" $suite "$mirror" "$work/debootstrap.log" --variant=minbase
say "root made in $((SECONDS - begin)) s"

git -c advice.detachedHead=false clone --quiet --no-hardlinks "$source_dir" "$root/root/zumar"
git -C "$root/root/zumar" -c advice.detachedHead=false checkout --quiet \
  "$(git -C "$source_dir" rev-parse HEAD)"
say "cloned $(git -C "$root/root/zumar" log --oneline -1)"
if [ -d "$source_dir/../shared" ]; then
  cp -a "$source_dir/../shared" "$root/root/shared"
else
  say "no ../shared beside the checkout: the tests that need ../shared/interchange skip"
fi

# Its own process group, so that an interruption ends all of it; its own mount namespace,
# so that no mount made for the root can outlive it or be seen outside.
setsid --wait unshare --mount --propagation private \
  bash "$self" --inside "$root" "$root/root/zumar" "$work/command.log" &
inside=$!
status=0
wait "$inside" || status=$?
inside=
[ "$status" -eq 0 ] || exit "$status"
say "passed in $((SECONDS - begin)) s"
