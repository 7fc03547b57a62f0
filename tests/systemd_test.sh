#!/usr/bin/env bash
# The Debian package's service under a real systemd: a Debian 12 root made with
# debootstrap (minbase, systemd, curl and the package's Depends, from the mirror of apt's
# own sources) is booted with systemd-nspawn on a network of its own (its loopback only);
# there the built package is installed with dpkg, /etc/default/zumar-serve is pointed at a
# catalog and an address, and the service is enabled and started with systemctl. Then,
# inside the container: the unit is active, its process runs as a dynamic unprivileged
# user, it answers version and a query on the address of its settings with the bytes of
# the installed zumar-convert, its request lines are in the journal, the file system is
# read-only in its mount namespace while the catalog is readable to its user, an upgrade
# restarts it, systemctl reload keeps it, systemctl stop ends it with status 0, and
# removing the package stops it; purging it leaves nothing of it under /etc.
#   tests/systemd_test.sh [SOURCE_DIR [BUILD_DIR]]    ZUMAR_MIRROR=URL to take another mirror
# BUILD_DIR (default SOURCE_DIR/build/release) is a configured build: its package target
# is built. Skipped (status 0, "skipped: ...") without root, debootstrap or systemd-nspawn,
# where systemd cannot boot in a container here, and where the archive cannot be reached,
# except under CI=true: there an unreachable archive is a failure. Nothing is kept: the
# root is made in a temporary directory, and the container's mounts are its own.
set -euo pipefail

readonly suite=bookworm
readonly machine=zumar-systemd-test
readonly catalog=/srv/network/events.txt
readonly address=127.0.0.1:8181
readonly contributor=network.example
readonly base=http://$address/fdsnws/event/1

say() { echo "systemd_test: $*"; }
fail() {
  echo "systemd_test: FAILED: $*" >&2
  exit 1
}
skip() {
  say "skipped: $*"
  exit 0
}

source_dir=$(cd "${1:-$(dirname "$0")/..}" && pwd)
build_dir=$(cd "${2:-$source_dir/build/release}" && pwd)
[ "$(id -u)" -eq 0 ] || skip "making a root with debootstrap and booting it needs root"
command -v debootstrap >/dev/null || skip "debootstrap is not installed (apt-get install debootstrap)"
command -v systemd-nspawn >/dev/null ||
  skip "systemd-nspawn is not installed (apt-get install systemd-container)"
source "$(dirname "$(realpath "$0")")/debian_root.sh"
mirror=${ZUMAR_MIRROR:-$(debianMirror $suite)}
[ -n "$mirror" ] || skip "apt's sources name no mirror for $suite"

work=$(mktemp -d "${TMPDIR:-/var/tmp}/zumar-systemd-XXXXXX")
root=$work/root
nspawn=
init=
cleanUp() {
  local status=$?
  if [ -n "$nspawn" ] && kill -0 "$nspawn" 2>/dev/null; then
    # The container's systemd told to power off; killed, with all of its namespace, when
    # it does not within a minute.
    [ -n "$init" ] && kill -RTMIN+4 "$init" 2>/dev/null
    timeout 60 tail --pid="$nspawn" -f /dev/null || { [ -n "$init" ] && kill -KILL "$init"; }
    wait "$nspawn" 2>/dev/null || true
  fi
  removeWork "$work" "$root" || exit 1
  exit "$status"
}
onExit cleanUp

begin=$SECONDS
rm -f "$build_dir"/packages/*.deb
cmake --build "$build_dir" --target package >"$work/package.log" 2>&1 ||
  { cat "$work/package.log" >&2; fail "building the package failed"; }
shopt -s nullglob
debs=("$build_dir"/packages/*.deb)
shopt -u nullglob
[ ${#debs[@]} -eq 1 ] || fail "expected one .deb in $build_dir/packages, found ${#debs[@]}"
deb=${debs[0]}

# The package's Depends (the first of each choice, without versions) go into the root,
# so that dpkg installs it there with no network.
depends=$(dpkg-deb -f "$deb" Depends | tr ',' '\n' | sed -e 's/|.*//' -e 's/(.*)//' -e 's/[[:space:]]//g' |
  sed '/^$/d' | paste -sd, -)
say "debootstrap --variant=minbase $suite from $mirror, with systemd, curl and $depends"
debootstrapRoot "$root" $suite "$mirror" "$work/debootstrap.log" --variant=minbase \
  --include="systemd,systemd-sysv,curl,$depends"
say "root made in $((SECONDS - begin)) s"
cp "$deb" "$root/root/zumar.deb"
mkdir -p "$root${catalog%/*}"
cp "$source_dir/examples/catalog.txt" "$root$catalog"

# Booted in its own process group; the console kept for a failure's report.
setsid systemd-nspawn --quiet --directory="$root" --machine=$machine --boot --register=no \
  --keep-unit --private-network --console=pipe >"$work/console.log" 2>&1 </dev/null &
nspawn=$!
bootFailed() {
  tail -n 30 "$work/console.log" >&2
  skip "systemd does not boot in a container here: $1"
}
for _ in $(seq 100); do
  kill -0 "$nspawn" 2>/dev/null || bootFailed "systemd-nspawn ended"
  for child in $(cat /proc/"$nspawn"/task/*/children 2>/dev/null); do
    [ "$(cat /proc/"$child"/comm 2>/dev/null)" = systemd ] && init=$child
  done
  [ -n "$init" ] && break
  sleep 0.1
done
[ -n "$init" ] || bootFailed "no systemd in the container after 10 s"

# A command in the container, as root, in all of its namespaces.
inside() {
  nsenter --target "$init" --all env -i PATH=/usr/sbin:/usr/bin:/sbin:/bin LANG=C.UTF-8 "$@"
}
state=$(inside timeout 90 systemctl is-system-running --wait 2>&1) || true
case $state in
running) ;;
degraded) say "note: the container's systemd is degraded: $(inside systemctl --failed --no-legend --plain | tr '\n' ' ')" ;;
*) bootFailed "the container's systemd is $state" ;;
esac
say "systemd booted in the container in $((SECONDS - begin)) s from the start"

# One property of the unit.
property() { inside systemctl show --property="$1" --value zumar-serve.service; }
# Waits until the service answers version (for 10 s or so); its answer in $version.
answering() {
  local _
  for _ in $(seq 100); do
    version=$(inside curl --silent --show-error --max-time 5 "$base/version" 2>/dev/null) && return 0
    sleep 0.1
  done
  inside systemctl status --no-pager zumar-serve.service >&2 || true
  fail "the service does not answer $base/version"
}

inside dpkg --install /root/zumar.deb >"$work/dpkg.log" 2>&1 || { cat "$work/dpkg.log" >&2; fail "dpkg --install failed"; }
[ "$(property LoadState)/$(property ActiveState)" = loaded/inactive ] ||
  fail "the installed unit is $(property LoadState)/$(property ActiveState), not loaded/inactive"

# The settings: the catalog's path and the options read from the environment file only.
inside sed -i -e "s|^ZUMAR_SERVE_CATALOG=.*|ZUMAR_SERVE_CATALOG=$catalog|" \
  -e "s|^ZUMAR_SERVE_OPTIONS=.*|ZUMAR_SERVE_OPTIONS=--listen $address --contributor $contributor|" \
  /etc/default/zumar-serve
inside systemctl enable --now zumar-serve.service 2>/dev/null || fail "systemctl enable --now failed"
answering
[ "$version" = 1.2.0 ] || fail "version answered '$version', not 1.2.0"
[ "$(property ActiveState)/$(property SubState)" = active/running ] ||
  fail "the service is $(property ActiveState)/$(property SubState), not active/running"
main=$(property MainPID)
read -r _ uid _ < <(inside grep '^Uid:' /proc/"$main"/status)
read -r _ gid _ < <(inside grep '^Gid:' /proc/"$main"/status)
# systemd's dynamic users take 61184-65519 and are in no passwd file.
[ "$uid" -ge 61184 ] && [ "$uid" -le 65519 ] || fail "the service runs as uid $uid, not a dynamic user's"
inside grep -q "^[^:]*:[^:]*:$uid:" /etc/passwd && fail "uid $uid is a user of /etc/passwd"
say "active, running as the dynamic uid $uid, answering version with 1.2.0"

# A query answers the installed zumar-convert's bytes for the catalog of the settings.
inside curl --silent --show-error --fail --max-time 30 --output /root/answer.txt \
  "$base/query?format=text&orderby=time-asc" || fail "the query failed"
inside zumar-convert --to fdsntext --authority $contributor "$catalog" >"$work/expected.txt" ||
  fail "the installed zumar-convert failed"
cmp "$root/root/answer.txt" "$work/expected.txt" || fail "the query's answer is not zumar-convert's export"
say "the query answered the $(($(wc -l <"$work/expected.txt") - 1)) events of $catalog as zumar-convert exports them"

# The journal: where it listens, and a line for each request.
journal=$(inside journalctl --unit=zumar-serve.service --output=cat --no-pager)
grep -qF "zumar-serve: listening on $base/" <<<"$journal" || fail "the journal lacks the listening line: $journal"
for request in "GET /fdsnws/event/1/version" "GET /fdsnws/event/1/query?format=text&orderby=time-asc"; do
  grep -F "$request" <<<"$journal" | grep -q ' 200 ' || fail "the journal lacks '$request' answered 200: $journal"
done
say "the journal holds the listening line and the request lines"

# In the service's mount namespace the file system is read-only even to root, and its
# user reads the catalog.
for file in "$catalog.new" /etc/zumar-probe /usr/zumar-probe /var/lib/zumar-probe; do
  if message=$(inside nsenter --target "$main" --mount touch "$file" 2>&1); then
    fail "$file could be written in the service's mount namespace"
  fi
  grep -q 'Read-only file system' <<<"$message" || fail "writing $file failed otherwise: $message"
done
inside nsenter --target "$main" --mount --setuid "$uid" --setgid "$gid" cat "$catalog" |
  cmp -s - "$root$catalog" || fail "the service's user cannot read $catalog"
say "the file system is read-only to the service, the catalog readable to its user"

# systemctl reload: the catalog looked at now, by the same process, on a root that has
# only what the package depends on.
inside systemctl reload zumar-serve.service || fail "systemctl reload failed"
answering
[ "$(property MainPID)" = "$main" ] || fail "systemctl reload replaced the service's process"
say "systemctl reload: the same process answers"

# An upgrade (the package installed again) restarts a running service.
inside dpkg --install /root/zumar.deb >"$work/dpkg.log" 2>&1 || { cat "$work/dpkg.log" >&2; fail "dpkg --install again failed"; }
answering
[ "$(property MainPID)" != "$main" ] || fail "installing the package again did not restart the service"
say "installing the package again restarted the service"

# systemctl stop: SIGTERM, and the program's own exit with status 0.
inside systemctl stop zumar-serve.service || fail "systemctl stop failed"
stopped="$(property ActiveState) $(property Result) $(property ExecMainCode) $(property ExecMainStatus)"
# ExecMainCode 1 is CLD_EXITED: the program exited rather than being killed.
[ "$stopped" = "inactive success 1 0" ] || fail "after systemctl stop: '$stopped', not 'inactive success 1 0'"
say "systemctl stop: the program exited with status 0"

# Removing the package stops the service; purging it leaves nothing of it in /etc.
inside systemctl start zumar-serve.service || fail "systemctl start failed"
answering
main=$(property MainPID)
inside dpkg --remove zumar >"$work/dpkg.log" 2>&1 || { cat "$work/dpkg.log" >&2; fail "dpkg --remove failed"; }
inside test -e /proc/"$main" && fail "the service's process $main runs after the package's removal"
inside systemctl is-active --quiet zumar-serve.service && fail "the service is active after the package's removal"
inside curl --silent --max-time 5 "$base/version" >/dev/null && fail "something answers on $address after the removal"
inside dpkg --purge zumar >"$work/dpkg.log" 2>&1 || { cat "$work/dpkg.log" >&2; fail "dpkg --purge failed"; }
left=$(inside find /etc -name '*zumar*')
[ -z "$left" ] || fail "the purged package left $left"
say "removing the package stopped the service; purging it left nothing in /etc"

# SIGRTMIN+4: systemd's poweroff.
kill -RTMIN+4 "$init"
timeout 60 tail --pid="$nspawn" -f /dev/null || fail "the container did not power off within a minute"
status=0
wait "$nspawn" || status=$?
nspawn=
[ "$status" -eq 0 ] || fail "systemd-nspawn ended with status $status"
say "passed in $((SECONDS - begin)) s"
