// A device's side of the section: its own read position in the ring, the stream
// it is in, and what it lost. Every word of the section is read as untrusted: each
// position is checked against the ring and the write position, each format is
// parsed afresh, and the only memory read is the section's own.
#pragma once

#include "feed/feed_format.h"
#include "feed/feed_layout.h"

namespace feed {

enum class FeedState {
  kNone,          // no feed has taken the section yet, or no stream was begun
  kLive,          // a stream the feed is still writing
  kEnded,         // the feed ended the stream (or went away and another took over)
  kOtherVersion,  // the section is laid out by another version of the module
  kInvalid,       // the header or the stream's format does not hold
};

class FeedReader {
 public:
  // section: kSectionBytes of the mapped section.
  explicit FeedReader(const void* section);
  FeedReader(const FeedReader&) = delete;
  FeedReader& operator=(const FeedReader&) = delete;

  // Catches up with the section. A new reader, or one told to skip, starts at the
  // newest byte; one that found no stream yet starts a stream begun since at its
  // first byte; one in a stream goes on from where it is, through the rest of its
  // stream, into the next one from that one's first byte, or, when more than one
  // stream went by or a position does not hold, into the newest stream.
  FeedState Refresh();
  // The stream the reader is in, after Refresh answered kLive or kEnded.
  const FeedFormat& Format() const { return format_; }
  uint32_t StreamId() const { return streamId_; }
  // Whole frames of the stream ready at the read position.
  uint32_t Available() const;
  // Copies `bytes` (whole frames; no more than Available()) to out and moves on. False
  // when the feed may have overwritten them during the copy: they are then counted
  // lost and the reader stands at the newest byte.
  bool Read(uint8_t* out, uint32_t bytes);
  // Moves on by at most the bytes available.
  void Skip(uint32_t bytes);
  // Leaves the stream: the next Refresh starts at the newest byte.
  void SkipToNewest() {
    inStream_ = false;
    atNewest_ = true;
    startPending_ = false;
  }
  // Leaves the stream: the next Refresh starts at `position` (a write position read
  // earlier: where a run began) when it lies within the newest stream, at that
  // stream's first byte when the stream began after it (what went before is counted
  // lost), and at the newest byte when it holds neither way.
  void StartAt(uint32_t position) {
    inStream_ = false;
    atNewest_ = true;
    startPending_ = true;
    startPos_ = position;
  }
  // Bytes passed over without being read: overrun by the feed, torn copies and
  // streams gone by unread.
  uint64_t LostBytes() const { return lost_; }

 private:
  struct Record {
    uint32_t id;
    uint32_t state;
    uint32_t start;
    uint32_t formatBytes;
    uint8_t format[kMaxFormatBytes];
  };
  // A whole stream record, or false when none could be read (the feed was
  // rewriting it every time, or left it half written).
  bool ReadRecord(Record* record) const;
  // Enters the record's stream at `position`, its bytes up to `end`.
  void Enter(const Record& record, uint32_t position, uint32_t end);
  // The reader's state as it now stands.
  FeedState Current() const;

  const SectionHeader* const header_;
  const uint8_t* const ring_;
  bool inStream_ = false;
  // Out of a stream: whether the next one is entered at its newest byte (a new
  // reader, a skip, a header that did not hold) or at its first (the reader saw
  // that there was no stream: what comes next is all new).
  bool atNewest_ = true;
  // Out of a stream: where StartAt said the next one is entered.
  bool startPending_ = false;
  uint32_t startPos_ = 0;
  bool formatValid_ = false;
  bool ended_ = false;
  uint32_t streamId_ = 0;
  uint8_t rawFormat_[kMaxFormatBytes] = {};
  uint32_t rawFormatBytes_ = 0;
  FeedFormat format_{};
  // The bytes [readPos_, end_) are the stream's, ready to read.
  uint32_t readPos_ = 0;
  uint32_t end_ = 0;
  uint64_t lost_ = 0;
  FeedState last_ = FeedState::kNone;
};

}  // namespace feed
