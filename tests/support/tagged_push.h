// What identifies a push in its bytes, so that a downstream check can tell which
// push a sample came from and that its bytes arrived unchanged: a number of its
// own, how many stops had returned when the push was made, and a pattern derived
// from both.
#pragma once

#include <cstring>
#include <vector>

#include "platform.h"

struct PushTag {
  LONG id = -1;
  LONG stopsAtCall = 0;
};

// The smallest push that carries its tag.
constexpr size_t kTaggedPushBytes = 8;

inline BYTE TaggedPushByte(const PushTag& tag, size_t index) {
  return static_cast<BYTE>(static_cast<ULONG>(tag.id) * 131u +
                           static_cast<ULONG>(tag.stopsAtCall) * 7u + index);
}

// Fills the bytes (at least kTaggedPushBytes of them) with the tag and its pattern.
inline void WriteTaggedPush(const PushTag& tag, std::vector<BYTE>* bytes) {
  std::memcpy(bytes->data(), &tag.id, sizeof(tag.id));
  std::memcpy(bytes->data() + sizeof(tag.id), &tag.stopsAtCall, sizeof(tag.stopsAtCall));
  for (size_t i = kTaggedPushBytes; i < bytes->size(); ++i) (*bytes)[i] = TaggedPushByte(tag, i);
}

// Reads the tag back; FALSE when the bytes are too few or break the pattern.
inline bool ReadTaggedPush(const BYTE* bytes, LONG length, PushTag* tag) {
  if (bytes == nullptr || length < static_cast<LONG>(kTaggedPushBytes)) return false;
  std::memcpy(&tag->id, bytes, sizeof(tag->id));
  std::memcpy(&tag->stopsAtCall, bytes + sizeof(tag->id), sizeof(tag->stopsAtCall));
  for (size_t i = kTaggedPushBytes; i < static_cast<size_t>(length); ++i) {
    if (bytes[i] != TaggedPushByte(*tag, i)) return false;
  }
  return true;
}
