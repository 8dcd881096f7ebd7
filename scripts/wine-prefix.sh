# Sourced by the scripts that run the DLL under Wine as a host would: a private
# prefix of their own, with ALSA's null device for the audio renderer and the DLL
# registered by regsvr32, and its removal.
#   ws_boot LOG        makes a new prefix at $WINEPREFIX, Wine's messages kept in LOG
#   ws_prefix_new      makes $ws_work holding a new prefix with nothing registered,
#                      or takes one made before from the pool that WS_PREFIX_POOL
#                      names, when one of its WINEARCH (default win64) is left there
#   ws_prefix_up DLL   ws_prefix_new, and registers DLL in it
#   ws_prefix_down     stops the prefix's wineserver and removes $ws_work
#   ws_remove_prefix DIR  stops the wineserver of the prefix DIR and removes DIR
#   ws_pool_fill DIR ARCH:COUNT...
#                      makes a pool in DIR: COUNT new prefixes of each WINEARCH
#                      ARCH, all at once (while what needs them is still building)
#   ws_pool_drain DIR  removes the pool DIR, with the prefixes no one took
#   ws_wine ARGS       wine ARGS, made once more when Wine itself failed (see below)
#   ws_wine_on LOADER ARGS  the same with another loader (/usr/lib/wine/wine64)

ws_work=""

# A new prefix takes about 1.3 GB. When the disk fills, wineboot still returns
# after a few seconds, with the registry unsaved: say so plainly, with the space
# there was and the end of what Wine printed.
ws_boot() {
  local log=$1 free_kb
  free_kb=$(df -Pk "$(dirname "$WINEPREFIX")" | awk 'NR == 2 { print $4 }')
  wineboot -i >"$log" 2>&1
  wineserver -w
  [ -f "$WINEPREFIX/system.reg" ] && return 0
  echo "wineboot did not make $WINEPREFIX ($((free_kb / 1024)) MB were free there; a prefix takes about 1300 MB). Wine said, at the end:" >&2
  tail -n 15 "$log" >&2
  return 1
}

# ws_prefix_env DIR: the environment of the prefix DIR/prefix.
ws_prefix_env() {
  export WINEPREFIX=$1/prefix WINEDEBUG=-all WINEDLLOVERRIDES="mscoree,mshtml="
  export ALSA_CONFIG_PATH=$1/alsa-null.conf
}

# ws_prefix_make DIR: a new prefix in DIR, the environment set for it.
ws_prefix_make() {
  ws_prefix_env "$1"
  printf 'pcm.!default { type null }\nctl.!default { type null }\n' > "$1/alsa-null.conf"
  ws_boot "$1/wineboot.log"
}

# A pool's prefix is DIR/ARCH.N; it is ready once made, and taken by the first
# who makes its folder "taken" in it.
ws_prefix_new() {
  local entry
  if [ -n "${WS_PREFIX_POOL:-}" ]; then
    for entry in "$WS_PREFIX_POOL/${WINEARCH:-win64}".*; do
      [ -e "$entry/ready" ] && mkdir "$entry/taken" 2>/dev/null || continue
      ws_work=$entry
      ws_prefix_env "$ws_work"
      return 0
    done
  fi
  ws_work=$(mktemp -d)
  ws_prefix_make "$ws_work"
}

ws_pool_fill() {
  local dir=$1 spec arch i entry failed=0
  local -a made=()
  shift
  mkdir -p "$dir"
  for spec in "$@"; do
    arch=${spec%%:*}
    for i in $(seq 1 "${spec#*:}"); do
      entry=$dir/$arch.$i
      mkdir "$entry"
      (export WINEARCH=$arch; ws_prefix_make "$entry" && : >"$entry/ready") &
      made+=($!)
    done
  done
  for i in "${made[@]}"; do wait "$i" || failed=$((failed + 1)); done
  echo "ws_pool_fill: $((${#made[@]} - failed)) of ${#made[@]} prefixes made in $dir"
  [ "$failed" -eq 0 ]
}

ws_pool_drain() {
  local entry
  [ -d "$1" ] || return 0
  for entry in "$1"/*; do [ ! -d "$entry/prefix" ] || ws_remove_prefix "$entry/prefix"; done
  rm -rf "$1"
}

ws_prefix_up() {
  ws_prefix_new || return 1
  ws_wine regsvr32 /s "$1"
}

# The wineserver keeps its socket in a folder of its own, named after the
# prefix's device and inode, which nothing removes when the server stops: it goes
# with the prefix. Upstream Wine puts it in /tmp/.wine-<uid>/ (shared with other
# prefixes, so that parent stays); Debian's Wine in a folder made for the prefix,
# <tmp>/wine-XXXXXX/, whose name the prefix's file "wineserver" holds.
ws_remove_prefix() {
  local dir=$1 dev ino server named base
  [ -d "$dir" ] || return 0
  read -r dev ino < <(stat -c '%d %i' "$dir")
  server=$(printf 'server-%x-%x' "$dev" "$ino")
  named=$(cat "$dir/wineserver" 2>/dev/null || true)
  WINEPREFIX=$dir wineserver -k 2>/dev/null || true
  WINEPREFIX=$dir wineserver -w 2>/dev/null || true
  rm -rf "$dir" "/tmp/.wine-$(id -u)/$server"
  [[ "$named" =~ ^wine-[A-Za-z0-9]+$ ]] || return 0
  for base in "/run/user/$(id -u)" "${TMPDIR:-/tmp}" /tmp; do
    # Only the folder that holds this prefix's server.
    if [ -d "$base/$named/$server" ]; then rm -rf "${base:?}/$named"; fi
  done
}

ws_prefix_down() {
  [ -n "$ws_work" ] || return 0
  ws_remove_prefix "$ws_work/prefix"
  rm -rf "$ws_work"
  ws_work=""
}

# Wine's own words when it could not start a program at all, as one extended
# regular expression for a line without its carriage return: its start
# program's on stdout (a file that is no program, or none found; "Internal
# error." under load) and the blank line after them, its loader's on stderr (no
# such file, or not an executable Wine can map).
ws_wine_not_started_line='^(Application could not be started, or no application associated with the specified file\.|ShellExecuteEx failed: .*\.|wine: failed to open ".*": c[0-9a-fA-F]{7}|wine: failed to start L".*"|[[:space:]]*)$'

# Passes stdin to stdout, except the first lines while they could be Wine's
# start-failure words: those are held in CAPTURE/held until a line of the
# program's own comes (then they go out before it, and CAPTURE/own is made) or
# the stream ends (ws_wine_on then sends them where they belong).
ws_wine_hold() {
  local capture=$1 line
  while IFS= read -r line; do
    if ! [[ "${line%$'\r'}" =~ $ws_wine_not_started_line ]]; then
      : >"$capture/own"
      cat "$capture/held"
      printf '%s\n' "$line"
      exec cat
    fi
    printf '%s\n' "$line" >>"$capture/held"
  done
  # The last line, when it has no newline.
  [ -n "$line" ] || return 0
  if [[ "${line%$'\r'}" =~ $ws_wine_not_started_line ]]; then
    printf '%s' "$line" >>"$capture/held"
    return 0
  fi
  : >"$capture/own"
  cat "$capture/held"
  printf '%s' "$line"
}

# Runs LOADER ARGS once, stdout passed through by ws_wine_hold, stderr kept in
# CAPTURE/stderr and passed through from there as it grows; its exit code.
# Stderr goes by a file, not a pipe: the processes of Wine's own that a run
# starts with a cold wineserver inherit it and hold it until the server ends,
# which can be long after the program when other runs share the prefix.
ws_wine_attempt() {
  local capture=$1 pipeline
  shift
  : >"$capture/held"
  : >"$capture/stderr"
  # An asynchronous list reads /dev/null unless given its stdin.
  {
    "$@" 2>>"$capture/stderr"
    echo "$?" >"$capture/rc"
  } <&0 | (ws_wine_hold "$capture") &
  pipeline=$!
  tail -c +1 -s 0.1 --pid="$pipeline" -f "$capture/stderr" >&2
  wait "$pipeline"
  return "$(cat "$capture/rc" 2>/dev/null || echo 1)"
}

# True when the run kept in CAPTURE printed nothing but Wine's start-failure
# words, or nothing at all.
ws_wine_not_started() {
  [ ! -e "$1/own" ] && ! tr -d '\r' <"$1/stderr" | grep -qvE "$ws_wine_not_started_line"
}

# ws_wine_on LOADER ARGS: LOADER ARGS (LOADER is wine, or Wine's 64-bit loader
# itself), made once more, and said so on stderr with the reason, when Wine
# failed rather than the program:
# - Wine 8's own Unix side can die of SIGSEGV as a 32-bit process exits (a thread
#   of Wine's takes a signal during a server call after its thread data is gone),
#   and a process has been seen killed (SIGKILL) just after its program returned:
#   exit 139 or 137. A fault of the program itself ends it with an exception
#   code instead, never with a signal.
# - Under load Wine now and then does not start the program at all: the run
#   exits non-zero having printed nothing but Wine's start-failure words above,
#   or nothing. Every program of this project that fails says why before it
#   exits (the gtest programs name each test as it starts and each failure; the
#   host program, the header and package hosts and the bench name the step that
#   failed), so a failed run with no words of its own is Wine's. Programs that
#   fail silently by design, such as regsvr32 /s, are made once more too, which
#   costs a second run and changes nothing; reg's answer for a missing key is
#   words of its own ("reg: Unable to find the specified registry key"), so
#   such a query is not made again.
# What the program prints passes through unchanged: stderr as it comes, stdout
# too once its first line is seen not to be Wine's; lines of Wine's words that
# open stdout are held until then. When the run is made again they go to stderr
# with the reason, so that stdout, when a caller keeps or parses it, holds only
# the second run's. The second run's exit code is the result.
ws_wine_on() {
  local - capture rc why=""
  set +e +o pipefail
  capture=$(mktemp -d) || return 1
  ws_wine_attempt "$capture" "$@"
  rc=$?
  if [ "$rc" -eq 139 ] || [ "$rc" -eq 137 ]; then
    why="Wine itself died of a signal (exit $rc)"
  elif [ "$rc" -ne 0 ] && ws_wine_not_started "$capture"; then
    if cat "$capture/held" "$capture/stderr" | grep -q '[^[:space:]]'; then
      why="Wine did not start the program (exit $rc; it printed only Wine's start-failure words)"
    else
      why="Wine did not start the program (exit $rc; it printed nothing)"
    fi
  fi
  if [ -z "$why" ]; then
    cat "$capture/held"
    rm -rf "$capture"
    return "$rc"
  fi
  cat "$capture/held" >&2
  rm -rf "$capture"
  echo "ws_wine: $why; running the program once more" >&2
  "$@"
}

ws_wine() { ws_wine_on wine "$@"; }
