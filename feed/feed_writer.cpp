#include "feed/feed_writer.h"

#include <cstring>

namespace feed {

FeedWriter::FeedWriter(void* section)
    : header_(static_cast<SectionHeader*>(section)), ring_(RingOf(section)) {
  // Whatever an earlier feed (or anything else) left: an odd sequence word would
  // leave readers waiting for a record that is never finished.
  sequence_ = (LoadRelaxed(&header_->streamSeq) + 1) & ~1u;
  streamId_ = LoadRelaxed(&header_->streamId);
  writePos_ = LoadRelaxed(&header_->writePos);
  StoreRelaxed(&header_->version, kLayoutVersion);
  StoreRelaxed(&header_->headerBytes, kHeaderBytes);
  StoreRelaxed(&header_->ringBytes, kRingBytes);
  StoreRelease(&header_->magic, kMagic);
  // The earlier feed's stream, if it was left live, has ended: no more of it comes.
  // Its record, format and all, stays, so devices still offer that format.
  if (streamId_ != 0) {
    streamStart_ = LoadRelaxed(&header_->streamStart);
    uint32_t bytes = LoadRelaxed(&header_->formatBytes);
    if (bytes > kMaxFormatBytes) bytes = 0;
    format_.size = bytes;
    for (uint32_t i = 0; i < kFormatWords; ++i) {
      const uint32_t word = LoadRelaxed(&header_->format[i]);
      std::memcpy(format_.bytes + i * 4, &word, 4);
    }
    PublishRecord(kStreamEnded);
  }
}

void FeedWriter::PublishRecord(uint32_t state) {
  StoreRelaxed(&header_->streamSeq, sequence_ + 1);
  // Each field's store is a release: a reader that sees any new field also sees
  // the odd sequence word stored before it.
  StoreRelease(&header_->streamId, streamId_);
  StoreRelease(&header_->streamState, state);
  StoreRelease(&header_->streamStart, streamStart_);
  StoreRelease(&header_->formatBytes, format_.size);
  for (uint32_t i = 0; i < kFormatWords; ++i) {
    uint32_t word;
    std::memcpy(&word, format_.bytes + i * 4, 4);
    StoreRelease(&header_->format[i], word);
  }
  sequence_ += 2;
  StoreRelease(&header_->streamSeq, sequence_);
}

void FeedWriter::BeginStream(const FeedFormat& format) {
  format_ = format;
  ++streamId_;
  // Readers take the stream count as a sequence: 0 means "no stream yet".
  if (streamId_ == 0) streamId_ = 1;
  streamStart_ = writePos_;
  streaming_ = true;
  PublishRecord(kStreamLive);
}

void FeedWriter::EndStream() {
  if (!streaming_) return;
  streaming_ = false;
  PublishRecord(kStreamEnded);
}

void FeedWriter::Write(const uint8_t* data, uint32_t bytes) {
  if (!streaming_) return;
  const uint32_t chunkMax = kMaxChunkBytes / format_.blockAlign * format_.blockAlign;
  while (bytes > 0) {
    const uint32_t chunk = bytes < chunkMax ? bytes : chunkMax;
    const uint32_t offset = writePos_ & (kRingBytes - 1);
    const uint32_t first = chunk < kRingBytes - offset ? chunk : kRingBytes - offset;
    std::memcpy(ring_ + offset, data, first);
    std::memcpy(ring_, data + first, chunk - first);
    writePos_ += chunk;
    // The bytes are in place before any reader can see the position that covers them.
    StoreRelease(&header_->writePos, writePos_);
    data += chunk;
    bytes -= chunk;
  }
}

}  // namespace feed
