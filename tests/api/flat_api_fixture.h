// What the flat API's tests share: patterns, formats, and a device's reader of
// its section that reads back what a feed wrote there.
#pragma once

#include <gtest/gtest.h>

#include <memory>
#include <vector>

#include "feed/device_names.h"
#include "feed/feed_reader.h"
#include "feed/section_view.h"
#include "test_source.h"

inline const HRESULT kNoDevice = HRESULT_FROM_WIN32(ERROR_DEV_NOT_EXIST);

// Bytes that are never silence, and differ for each seed.
inline std::vector<BYTE> Pattern(size_t count, int seed = 1) {
  std::vector<BYTE> bytes(count);
  for (size_t i = 0; i < count; ++i) bytes[i] = static_cast<BYTE>((i * 7 + seed * 31) % 255 + 1);
  return bytes;
}

inline WAVEFORMATEX Pcm(DWORD rate, WORD channels, WORD bits) {
  WAVEFORMATEX wave = PcmFormat(rate, channels, bits);
  wave.cbSize = 0;
  return wave;
}

// A device's reader of its section, made before the streams it is to read.
class SectionReader {
 public:
  explicit SectionReader(uint32_t device = 1) {
    feed::DeviceNames names{};
    EXPECT_TRUE(feed::DescribeDevice(device, &names));
    EXPECT_EQ(section_.Open(names), S_OK);
    reader_ = std::make_unique<feed::FeedReader>(section_.Memory());
    reader_->Refresh();
  }
  // The bytes ready now in the reader's stream (or the next one, once it began).
  std::vector<BYTE> Read() {
    reader_->Refresh();
    std::vector<BYTE> bytes(reader_->Available());
    EXPECT_TRUE(reader_->Read(bytes.data(), static_cast<uint32_t>(bytes.size())));
    return bytes;
  }
  const feed::FeedFormat& Format() const { return reader_->Format(); }
  uint32_t StreamId() const { return reader_->StreamId(); }

 private:
  SectionView section_;
  std::unique_ptr<feed::FeedReader> reader_;
};
