# Sourced by the scripts that run the DLL under Wine as a host would: a private
# prefix of their own, with ALSA's null device for the audio renderer and the DLL
# registered by regsvr32, and its removal.
#   ws_prefix_up DLL   makes $ws_work holding the prefix, and registers DLL in it
#   ws_prefix_down     stops the prefix's wineserver and removes $ws_work

ws_work=""

ws_prefix_up() {
  ws_work=$(mktemp -d)
  export WINEPREFIX=$ws_work/prefix WINEDEBUG=-all WINEDLLOVERRIDES="mscoree,mshtml="
  printf 'pcm.!default { type null }\nctl.!default { type null }\n' > "$ws_work/alsa-null.conf"
  export ALSA_CONFIG_PATH=$ws_work/alsa-null.conf
  wineboot -i >/dev/null 2>&1
  wineserver -w
  wine regsvr32 /s "$1"
}

ws_prefix_down() {
  [ -n "$ws_work" ] || return 0
  wineserver -k 2>/dev/null || true
  rm -rf "$ws_work"
  ws_work=""
}
