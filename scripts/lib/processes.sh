# Shell helpers shared by the project's scripts: the processes a script
# started, stopped in reverse order, and waiting for a condition. Sourced, not
# run; the caller keeps the pids it starts in the array `started`.

# Asks each started process to end, gives it 5 s, then kills it.
stop_started() {
  local i pid
  for ((i = ${#started[@]} - 1; i >= 0; i--)); do
    pid=${started[i]}
    kill "$pid" 2>/dev/null || continue
    for _ in $(seq 50); do kill -0 "$pid" 2>/dev/null || break; sleep 0.1; done
    kill -KILL "$pid" 2>/dev/null || true
  done
}

# wait_until SECONDS COMMAND…: runs COMMAND until it succeeds, at most SECONDS.
wait_until() {
  local end=$((SECONDS + $1))
  shift
  until "$@"; do
    ((SECONDS < end)) || return 1
    sleep 0.2
  done
}
