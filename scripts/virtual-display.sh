# Sourced by the screenshot scripts: a scratch folder ($work), a list of
# processes ended in reverse order on exit ($pids: the program first, the
# display last), a virtual display and a way to picture one window.

work=$(mktemp -d)
pids=()
cleanup() {
  for ((i = ${#pids[@]} - 1; i >= 0; i--)); do kill "${pids[$i]}" 2>/dev/null || true; sleep 0.2; done
  rm -rf "$work"
}
trap cleanup EXIT

# start_display WIDTHxHEIGHT: an Xvfb of that size on a free display number,
# made the display of everything started after it.
start_display() {
  Xvfb -displayfd 3 -noreset -screen 0 "$1x24" -nolisten tcp 3>"$work/display" 2>/dev/null &
  pids+=($!)
  for _ in $(seq 100); do [ -s "$work/display" ] && break; sleep 0.1; done
  export DISPLAY=":$(head -1 "$work/display")"
  unset QT_QPA_PLATFORM
}

# wait_for_window NAME: prints the id of the first window titled NAME, waiting
# up to 10 s for it to exist.
wait_for_window() {
  local id=""
  for _ in $(seq 50); do
    id=$(xdotool search --name "$1" 2>/dev/null | head -1) && [ -n "$id" ] && break
    sleep 0.2
  done
  echo "$id"
}

# shoot_window NAME FILE: waits up to 10 s for a visible window titled NAME,
# lets it paint, and writes its picture to FILE.
shoot_window() {
  local id=""
  for _ in $(seq 50); do
    id=$(xdotool search --onlyvisible --name "$1" 2>/dev/null | head -1) && [ -n "$id" ] && break
    sleep 0.2
  done
  sleep 1.5
  import -window "$id" "$2"
  echo "wrote $2"
}
