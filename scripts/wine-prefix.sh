# Sourced by the scripts that run the DLL under Wine as a host would: a private
# prefix of their own, with ALSA's null device for the audio renderer and the DLL
# registered by regsvr32, and its removal.
#   ws_boot LOG        makes a new prefix at $WINEPREFIX, Wine's messages kept in LOG
#   ws_prefix_new      makes $ws_work holding a new prefix with nothing registered
#   ws_prefix_up DLL   ws_prefix_new, and registers DLL in it
#   ws_prefix_down     stops the prefix's wineserver and removes $ws_work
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

ws_prefix_down() {
  [ -n "$ws_work" ] || return 0
  wineserver -k 2>/dev/null || true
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
