#include "feed/feed_reader.h"

#include <cstring>

namespace feed {
namespace {

// A feed rewrites its record in a few stores; a record still odd or changed after
// this many tries is left for the next refresh.
constexpr int kRecordTries = 64;
// How far behind the newest byte a copy stays safe: the feed may be writing the
// chunk after the newest byte.
constexpr uint32_t kUsableBytes = kRingBytes - kMaxChunkBytes;

// Counts what a reader passes over; a distance past half the counter is a position
// that moved back, no count of bytes.
uint64_t Passed(uint32_t from, uint32_t to) {
  const uint32_t d = Distance(from, to);
  return d <= 0x7FFFFFFFu ? d : 0;
}

}  // namespace

FeedReader::FeedReader(const void* section)
    : header_(static_cast<const SectionHeader*>(section)), ring_(RingOf(section)) {}

bool FeedReader::ReadRecord(Record* record) const {
  for (int i = 0; i < kRecordTries; ++i) {
    const uint32_t before = LoadAcquire(&header_->streamSeq);
    if ((before & 1) != 0) continue;
    // Acquire loads: none of them moves after the second read of the sequence word.
    record->id = LoadAcquire(&header_->streamId);
    record->state = LoadAcquire(&header_->streamState);
    record->start = LoadAcquire(&header_->streamStart);
    record->formatBytes = LoadAcquire(&header_->formatBytes);
    for (uint32_t w = 0; w < kFormatWords; ++w) {
      const uint32_t word = LoadAcquire(&header_->format[w]);
      std::memcpy(record->format + w * 4, &word, 4);
    }
    if (LoadRelaxed(&header_->streamSeq) == before) {
      if (record->formatBytes > kMaxFormatBytes) record->formatBytes = kMaxFormatBytes;
      return true;
    }
  }
  return false;
}

void FeedReader::Enter(const Record& record, uint32_t position, uint32_t end) {
  inStream_ = true;
  streamId_ = record.id;
  ended_ = record.state != kStreamLive;
  rawFormatBytes_ = record.formatBytes;
  std::memcpy(rawFormat_, record.format, sizeof rawFormat_);
  formatValid_ = ParseFeedFormat(record.format, record.formatBytes, &format_);
  readPos_ = position;
  end_ = end;
}

FeedState FeedReader::Current() const {
  if (!inStream_) return FeedState::kNone;
  if (!formatValid_) return FeedState::kInvalid;
  return ended_ ? FeedState::kEnded : FeedState::kLive;
}

FeedState FeedReader::Refresh() {
  const uint32_t magic = LoadAcquire(&header_->magic);
  if (magic != kMagic || LoadRelaxed(&header_->version) != kLayoutVersion ||
      LoadRelaxed(&header_->headerBytes) != kHeaderBytes ||
      LoadRelaxed(&header_->ringBytes) != kRingBytes) {
    inStream_ = false;
    // A section no feed has taken yet holds nothing old: every stream is new to
    // this reader. One that does not hold is not to be trusted with a start.
    atNewest_ = magic != 0;
    if (magic == 0) return last_ = FeedState::kNone;
    return last_ = magic == kMagic && LoadRelaxed(&header_->version) != kLayoutVersion
                       ? FeedState::kOtherVersion
                       : FeedState::kInvalid;
  }
  // The position first: every byte below it belongs to the record read next or to
  // a stream before it.
  const uint32_t newest = LoadAcquire(&header_->writePos);
  Record record;
  if (!ReadRecord(&record)) return last_;
  if (record.id == 0) {
    // Every stream from now on is new to this reader, from its first byte.
    inStream_ = false;
    atNewest_ = false;
    return last_ = FeedState::kNone;
  }
  const bool sameFormat = record.formatBytes == rawFormatBytes_ &&
                          std::memcmp(record.format, rawFormat_, sizeof rawFormat_) == 0;
  if (!inStream_) {
    uint32_t position = newest;
    if (startPending_) {
      // A start the ring no longer holds whole is passed over below, counted lost.
      if (Distance(record.start, startPos_) <= Distance(record.start, newest)) {
        position = startPos_;
      } else if (Passed(startPos_, newest) != 0 &&
                 Distance(startPos_, record.start) <= Distance(startPos_, newest)) {
        // The stream began after the start: what lay before it is an earlier stream's.
        lost_ += Passed(startPos_, record.start);
        position = record.start;
      }
    } else if (!atNewest_ && Distance(record.start, newest) <= kUsableBytes) {
      position = record.start;
    }
    Enter(record, position, newest);
    atNewest_ = true;
    startPending_ = false;
  } else if (record.id == streamId_ && sameFormat) {
    end_ = newest;
    ended_ = record.state != kStreamLive;
  } else if (record.id == streamId_ + 1 &&
             Distance(record.start, newest) <= Distance(readPos_, newest)) {
    // The rest of this stream runs up to the next one's first byte; less than a
    // frame of it is never read, so it does not hold up the next stream.
    end_ = record.start;
    ended_ = true;
    const uint32_t left = Distance(readPos_, end_);
    if (!formatValid_ || left < format_.blockAlign) {
      lost_ += left;
      Enter(record, record.start, newest);
    }
  } else {
    // Streams went by unread, or the record does not follow from the last one.
    const uint32_t start = Distance(record.start, newest) <= kUsableBytes ? record.start : newest;
    lost_ +=
        Passed(readPos_, Distance(readPos_, start) <= Distance(readPos_, newest) ? start : newest);
    Enter(record, start, newest);
  }
  if (Distance(readPos_, newest) > kUsableBytes) {
    // Lapped by the feed, or a position that moved back: the newest byte is the
    // first that can still be read whole.
    lost_ += Passed(readPos_, newest);
    readPos_ = end_ = newest;
  }
  if (!formatValid_) {
    // Bytes in a format that does not hold are never read.
    lost_ += Passed(readPos_, end_);
    readPos_ = end_;
  }
  return last_ = Current();
}

uint32_t FeedReader::Available() const {
  if (!inStream_ || !formatValid_) return 0;
  const uint32_t bytes = Distance(readPos_, end_);
  if (bytes > kUsableBytes) return 0;
  return bytes - bytes % format_.blockAlign;
}

bool FeedReader::Read(uint8_t* out, uint32_t bytes) {
  const uint32_t available = Available();
  if (bytes > available) bytes = available;
  if (bytes == 0) return true;
  const uint32_t offset = readPos_ & (kRingBytes - 1);
  const uint32_t first = bytes < kRingBytes - offset ? bytes : kRingBytes - offset;
  std::memcpy(out, ring_ + offset, first);
  std::memcpy(out + first, ring_, bytes - first);
  // The copy is done before the position is read again.
  FenceAfterCopy();
  const uint32_t newest = LoadRelaxed(&header_->writePos);
  if (Distance(readPos_, newest) > kUsableBytes) {
    lost_ += Passed(readPos_, newest);
    readPos_ = end_ = newest;
    return false;
  }
  readPos_ += bytes;
  return true;
}

void FeedReader::Skip(uint32_t bytes) {
  const uint32_t available = Distance(readPos_, end_);
  readPos_ += bytes < available ? bytes : available;
}

}  // namespace feed
