# The X display of a test that drives the real window: an Xvfb server of its own, and waits on
# the windows it shows. Sourced after `work` (a scratch directory), `xvfb_pid` and `fail` are set.

# An Xvfb display of its own: Xvfb picks a free number itself (-displayfd), so tests that run
# side by side never race for one. A server that gave its number but takes no client within ten
# seconds (seen on a machine loaded by several suites at once) is replaced, up to three times.
# -noreset: a server resets when its last client leaves, and refuses the connections made while
# it does; the probe below is such a client, and the program, started just after it, was refused.
start_display() {
  local attempt
  for attempt in 1 2 3; do
    rm -f "$work/display"
    exec 3>"$work/display"
    Xvfb -displayfd 3 -screen 0 1280x1024x24 -nolisten tcp -noreset >"$work/xvfb.log" 2>&1 &
    xvfb_pid=$!
    exec 3>&-
    for _ in $(seq 300); do [ -s "$work/display" ] && break; sleep 0.1; done
    if [ -s "$work/display" ]; then
      export DISPLAY=":$(head -n 1 "$work/display")"
      for _ in $(seq 100); do xdpyinfo >/dev/null 2>&1 && return 0; sleep 0.1; done
    fi
    echo "display ${DISPLAY:-?} took no client (attempt $attempt): $(tail -n 3 "$work/xvfb.log")" >&2
    kill "$xvfb_pid" 2>/dev/null || true
    wait "$xvfb_pid" 2>/dev/null || true
    xvfb_pid=""
  done
  fail "no Xvfb display took a client"
}

# Waits for a visible window whose whole name matches the pattern, up to 30 seconds (a machine
# busy with other tests can be slow to start the program); prints it.
wait_window() {
  local found=""
  for _ in $(seq 300); do
    found="$(xdotool search --onlyvisible --name "$1" 2>/dev/null | head -n 1 || true)"
    [ -n "$found" ] && { echo "$found"; return 0; }
    sleep 0.1
  done
  return 1
}

# Gives the window $1 the keyboard (the X input focus) and waits until it has it, up to 30
# seconds: keys typed before that would go to the window that had it. A window that is still
# being mapped, or a box that is closing and still holds the keyboard, is asked again.
take_focus() {
  for _ in $(seq 300); do
    xdotool windowfocus "$1" 2>/dev/null || true
    [ "$(xdotool getwindowfocus 2>/dev/null || true)" = "$1" ] && return 0
    sleep 0.1
  done
  return 1
}

