# Sourced by the scripts that record from the Wav Source Device with FFmpeg under
# Wine while another process feeds it.
#   ws_loader BITS             the Wine loader that runs a BITS (win32|win64) program
#                              as the process itself
#   ws_await [--pid PID] [--from BYTE] [--count N] LOG DELIM REGEX SECONDS
#                              waits, as LOG grows, for N records (ended by DELIM;
#                              1 by default) that match REGEX, read from byte BYTE
#                              of LOG (1, the first, by default); false after
#                              SECONDS, or once process PID (LOG's writer) ended
#   ws_build_capture_check OUT builds the pattern maker and recording checker
#                              (tests/device/capture_check) with the machine's g++
#   ws_packet_check NUT MS [CODEC]
#                              the audio packets of FFmpeg's recording NUT, by
#                              ffprobe: "N packets of MS ms, continuous", or "FAIL
#                              <why>" when it holds no CODEC (pcm_s16le, 16-bit
#                              PCM, by default), a packet does not
#                              start where the one before ended, or one but the
#                              last is not MS ms long (FFmpeg stopped by a signal
#                              may write its last packet cut short)
#   ws_capture_lanes           how many lanes the capture tests run their rows in

# The plain `wine` is the 32-bit loader: it starts a 64-bit program in a process of
# its own through start.exe, which a signal to `wine` (timeout's, on a hang) does not
# reach. Wine's 64-bit loader runs it in its own process.
ws_loader() {
  case $1 in
    win32) echo wine ;;
    win64) echo /usr/lib/wine/wine64 ;;
    *) echo "ws_loader: $1 is neither win32 nor win64" >&2; return 1 ;;
  esac
}

# The records of LOG come from tail as it grows (inotify, or a poll every 0.1 s),
# so the wait ends with the record itself; the tail ends with it.
ws_await() {
  local writer="" from=1 count=1
  while [ $# -gt 4 ]; do
    case $1 in
      --pid) writer=$2 ;;
      --from) from=$2 ;;
      --count) count=$2 ;;
      *) echo "ws_await: unknown option $1" >&2; return 2 ;;
    esac
    shift 2
  done
  local log=$1 delim=$2 regex=$3 seconds=$4 fd watcher record found=1
  exec {fd}< <(exec timeout "$seconds" tail -c +"$from" -s 0.1 ${writer:+--pid="$writer"} -f "$log" 2>/dev/null)
  watcher=$!
  while IFS= read -r -d "$delim" -u "$fd" record; do
    [[ $record =~ $regex ]] || continue
    count=$((count - 1))
    if [ "$count" -eq 0 ]; then
      found=0
      break
    fi
  done
  kill "$watcher" 2>/dev/null
  wait "$watcher" 2>/dev/null
  exec {fd}<&-
  return "$found"
}

# The repository, found when this file is sourced: the callers change folders.
ws_capture_tools_root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)

ws_build_capture_check() {
  local src=$ws_capture_tools_root
  g++ -std=c++17 -O2 -Wall -Wextra -Werror -I"$src/examples" -I"$src/tests/device" \
    "$src"/tests/device/capture_check/*.cpp "$src/examples/wav_file.cpp" -o "$1"
}

ws_packet_check() {
  local nut=$1 packet_ms=$2 codec=${3:-pcm_s16le} base
  base=$(ffprobe -v error -select_streams a:0 -show_entries stream=time_base,codec_name \
    -of default=nw=1:nk=1 "$nut" | paste -sd ' ')
  if [[ ! $base =~ ^$codec\ 1/([0-9]+)$ ]]; then
    echo "FAIL $nut holds no $codec stream ($base)"
    return 0
  fi
  ffprobe -v error -select_streams a:0 -show_entries packet=pts,duration -of csv=p=0 "$nut" |
    awk -F, -v den="${BASH_REMATCH[1]}" -v ms="$packet_ms" '
      NR > 1 && $1 != end && !gap { gap = sprintf("packet %d starts at %d, the one before ended at %d", NR, $1, end) }
      $2 * 1000 != ms * den && !size { size = sprintf("packet %d lasts %g ms", NR, $2 * 1000 / den); sized = NR }
      { end = $1 + $2 }
      END {
        if (sized == NR) size = ""
        if (gap) print "FAIL the packet times: " gap; else if (size) print "FAIL the packet times: " size " (not " ms ")"
        else printf "%d packets of %g ms, continuous\n", NR, ms }'
}

# ws_capture_lanes: how many lanes the capture tests (ffmpeg_capture_test.sh,
# device_faults_test.sh) run their rows in side by side, each lane a Wine prefix
# of its own (1.3 GB, 6-14 s to make): WS_CAPTURE_LANES, or one for every four
# cores, two to four.
ws_capture_lanes() {
  local cores
  cores=$(nproc)
  echo "${WS_CAPTURE_LANES:-$((cores < 8 ? 2 : cores > 16 ? 4 : (cores + 3) / 4))}"
}
