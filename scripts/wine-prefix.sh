# Sourced by the scripts that run the DLL under Wine as a host would: a private
# prefix of their own, with ALSA's null device for the audio renderer and the DLL
# registered by regsvr32, and its removal.
#   ws_boot LOG        makes a new prefix at $WINEPREFIX, Wine's messages kept in LOG
#   ws_prefix_new      makes $ws_work holding a new prefix with nothing registered
#   ws_prefix_up DLL   ws_prefix_new, and registers DLL in it
#   ws_prefix_down     stops the prefix's wineserver and removes $ws_work
#   ws_remove_prefix DIR  stops the wineserver of the prefix DIR and removes DIR
#   ws_wine ARGS       wine ARGS, made once more when Wine itself dies of a signal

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

ws_prefix_new() {
  ws_work=$(mktemp -d)
  export WINEPREFIX=$ws_work/prefix WINEDEBUG=-all WINEDLLOVERRIDES="mscoree,mshtml="
  printf 'pcm.!default { type null }\nctl.!default { type null }\n' > "$ws_work/alsa-null.conf"
  export ALSA_CONFIG_PATH=$ws_work/alsa-null.conf
  ws_boot "$ws_work/wineboot.log"
}

ws_prefix_up() {
  ws_prefix_new || return 1
  wine regsvr32 /s "$1"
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

# Wine 8's own Unix side can die of SIGSEGV as a 32-bit process exits (a thread
# of Wine's takes a signal during a server call after its thread data is gone),
# and a process has been seen killed (SIGKILL) just after its program returned.
# A fault of the program itself ends it with an exception code instead, never
# with a signal, so only such a run is made once more, and said so.
ws_wine() {
  local rc=0
  wine "$@" || rc=$?
  if [ "$rc" -eq 139 ] || [ "$rc" -eq 137 ]; then
    echo "ws_wine: Wine itself died of a signal (exit $rc); running the program once more" >&2
    rc=0
    wine "$@" || rc=$?
  fi
  return "$rc"
}
