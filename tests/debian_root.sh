# shellcheck shell=bash
# Making a Debian root with debootstrap, for the scripts that prove something on one
# (fresh_machine.sh, systemd_test.sh). Sourced, not run.

# The mirror for SUITE: the first one apt's own sources name for it, one-line or deb822.
#   debianMirror SUITE
debianMirror() {
  local file
  {
    cat /etc/apt/sources.list /etc/apt/sources.list.d/*.list 2>/dev/null |
      awk -v suite="$1" '$1 == "deb" { sub(/\[[^]]*\] */, ""); if ($3 == suite) print $2 }'
    for file in /etc/apt/sources.list.d/*.sources; do
      [ -f "$file" ] || continue
      awk -v suite="$1" 'BEGIN { RS = ""; FS = "\n" }
        { types = uris = suites = ""; enabled = "yes"
          for (i = 1; i <= NF; i++) {
            if ($i ~ /^#/) continue
            split($i, pair, ":"); key = tolower(pair[1]); value = substr($i, length(pair[1]) + 2)
            if (key == "types") types = value
            else if (key == "uris") uris = value
            else if (key == "suites") suites = value
            else if (key == "enabled") enabled = value
          }
          if (types ~ /(^| )deb( |$)/ && (" " suites " ") ~ (" " suite " ") && enabled !~ /no/) {
            split(uris, list, " "); print list[1] } }' "$file"
    done
  } | head -n 1
}

#   debootstrapRoot ROOT SUITE MIRROR LOG [DEBOOTSTRAP_OPTION]...
# debootstrap SUITE from MIRROR into ROOT, its output in LOG, with any further arguments
# before the suite. On a failure the log's end is shown and the caller's fail is called,
# or its skip where the archive cannot be reached, except under CI=true: there the archive
# is part of what CI promises, so that a proof that silently went missing would be a
# failure.
debootstrapRoot() {
  local into=$1 release=$2 from=$3 log=$4
  shift 4
  debootstrap "$@" "$release" "$into" "$from" >"$log" 2>&1 && return 0
  tail -n 20 "$log" >&2
  if grep -qE 'Failed getting release file|Failure while downloading|Could not resolve|Temporary failure' \
    "$log"; then
    [ "${CI:-}" = true ] && fail "the Debian archive at $from cannot be reached"
    skip "the Debian archive at $from cannot be reached"
  fi
  fail "debootstrap failed"
}

#   removeWork WORK ROOT
# The temporary directory WORK removed, with the root ROOT in it, unless a mount is still
# under ROOT: then it is left alone, and the status is 1.
removeWork() {
  if grep -q " $2[/ ]" /proc/self/mountinfo; then
    echo "$(basename "$0" .sh): a mount is left under $2; not removing it" >&2
    return 1
  fi
  rm -rf --one-file-system "$1"
}

#   onExit FUNCTION
# FUNCTION run at the end however the script ends, a signal's end with its usual status.
onExit() {
  # shellcheck disable=SC2064 # the function named now
  trap "$1" EXIT
  trap 'exit 129' HUP
  trap 'exit 130' INT
  trap 'exit 143' TERM
}
