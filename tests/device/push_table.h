// When each stretch of the capture pattern was pushed into the device feed: a
// table in a small named section of its own, Local\WsDevicePushTable, that every
// producer of the session writes and capture programs read, so that a capture
// program can tell how long after its push each frame arrived. The pattern's
// indexes tell the producers apart (each pushes indexes of its own), so the table
// is one array indexed by the frame: an entry per chunk of kPushChunkFrames
// frames, rewritten by the latest push that reached the chunk.
//
// Times are the performance counter's, in 100 ns units: the clock every process
// of the session shares.
#pragma once

#include <cstdint>

#include "capture_pattern.h"
#include "platform.h"

inline constexpr uint32_t kPushChunkFrames = 128;

class PushTable {
 public:
  PushTable() = default;
  ~PushTable();
  PushTable(const PushTable&) = delete;
  PushTable& operator=(const PushTable&) = delete;

  // Makes the section or opens the one there is; false (with the error printed)
  // when neither works.
  bool Open();

  // A push of `frames` pattern frames from `first` (pattern frames, not the
  // format's frames), at `perSecond` of them a second: its first frame was due at
  // `due`, and the push was made at `called`.
  void Note(uint32_t first, uint32_t frames, uint32_t perSecond, int64_t due, int64_t called);
  // What the table knows of a frame's push: when the frame was due, when its
  // push was made (0 when another push has since rewritten its chunk's entry),
  // and its pattern frames a second.
  struct Facts {
    int64_t due = 0;
    int64_t called = 0;
    uint32_t perSecond = 0;
  };
  // False when the table holds nothing of `frame`.
  bool Find(uint32_t frame, Facts* facts) const;

 private:
  struct Entry;
  HANDLE mapping_ = nullptr;
  Entry* entries_ = nullptr;
};
