# The process a server script started in its folder, sourced by those scripts. DIR/pid holds the
# process's id and DIR/started when it started (in clock ticks since boot), so that a stop ends
# that process, and its process group, never another one that has since been given its id.

# When process $1 started, or nothing if there is no such process or it has ended.
process_start() {
  local stat
  stat=$(cat "/proc/$1/stat" 2> /dev/null) || return 0
  # The command name, in parentheses, may hold spaces; the fields after it are plain words,
  # the state first and the start time twentieth.
  read -r -a fields <<< "${stat##*) }"
  if [ "${fields[0]}" != Z ]; then echo "${fields[19]}"; fi
}

# Records process $2 as the one started in folder $1.
record_server() {
  echo "$2" > "$1/pid"
  process_start "$2" > "$1/started"
}

# Whether the process recorded in folder $1 still runs.
server_runs() {
  [ -f "$1/pid" ] && [ -s "$1/started" ] &&
    [ "$(process_start "$(cat "$1/pid")")" = "$(cat "$1/started")" ]
}

# Ends the process recorded in folder $1 and the rest of its process group (setsid made it a
# group of its own), if it still runs, and forgets it.
stop_server() {
  if server_runs "$1"; then
    local pid
    pid=$(cat "$1/pid")
    kill -- "-$pid" 2> /dev/null || true
    for _ in $(seq 50); do server_runs "$1" || break; sleep 0.1; done
    if server_runs "$1"; then kill -9 -- "-$pid" 2> /dev/null || true; fi
  fi
  rm -f "$1/pid" "$1/started"
}
