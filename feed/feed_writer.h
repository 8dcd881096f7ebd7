// The feed's side of the section: the header, the stream record, the write
// position and the ring. One writer at a time (the feed that holds the owner
// mutex); it never reads back what it wrote, so nothing another process scribbles
// there changes what it does.
#pragma once

#include "feed/feed_format.h"
#include "feed/feed_layout.h"

namespace feed {

class FeedWriter {
 public:
  // section: kSectionBytes of the mapped section. The writer takes the header
  // over and goes on from the stream count and position it finds there, so that
  // readers see a new stream and no position that moves back; a stream left live
  // by an earlier feed is marked ended.
  explicit FeedWriter(void* section);
  FeedWriter(const FeedWriter&) = delete;
  FeedWriter& operator=(const FeedWriter&) = delete;

  // Begins a stream of this format at the current position.
  void BeginStream(const FeedFormat& format);
  // Marks the current stream ended; a later BeginStream starts the next one.
  void EndStream();
  bool Streaming() const { return streaming_; }
  const FeedFormat& Format() const { return format_; }
  // Copies whole frames of the current stream into the ring, publishing the new
  // position after each chunk of at most kMaxChunkBytes.
  void Write(const uint8_t* data, uint32_t bytes);

 private:
  // Rewrites the stream record under the sequence word.
  void PublishRecord(uint32_t state);

  SectionHeader* const header_;
  uint8_t* const ring_;
  uint32_t sequence_;  // even: the record is whole
  uint32_t streamId_;
  uint32_t streamStart_ = 0;
  uint32_t writePos_;
  FeedFormat format_{};
  bool streaming_ = false;
};

}  // namespace feed
