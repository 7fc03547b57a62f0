# Sourced: starts zumar-serve on a free loopback port and stops it.
#   start_server WORK_DIR COMMAND...   sets server_pid and server_base (the folder's URL);
#                                      the request log goes to WORK_DIR/server.log
#   stop_server                        SIGTERM; returns the server's status
start_server() {
  local work="$1"
  shift
  : >"$work/server.log"
  "$@" 2>>"$work/server.log" &
  server_pid=$!
  server_base=""
  local tries
  for ((tries = 0; tries < 600; tries++)); do
    server_base="$(sed -n 's|^zumar-serve: listening on \(http://127\.0\.0\.1:[0-9]*/fdsnws/event/1/\)$|\1|p' \
      "$work/server.log" | head -n 1)"
    [ -n "$server_base" ] && return 0
    if ! kill -0 "$server_pid" 2>/dev/null; then
      cat "$work/server.log" >&2
      return 1
    fi
    sleep 0.1
  done
  echo "no listening line from zumar-serve in 60 s" >&2
  return 1
}

stop_server() {
  kill -TERM "$server_pid"
  local status=0
  wait "$server_pid" || status=$?
  return "$status"
}
