// Shared pieces of the media type tests: a counting IUnknown to carry in pUnk, a
// fixture that checks counts balance, and builders of records with format blocks.
#pragma once

#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "base/media_type.h"
#include "base/unknown_base.h"
#include "counting_unknown.h"

namespace media_type_test {

// {9B1A0E6C-3D2F-4C8B-A1E4-5F6D7C8B9A01}
inline constexpr GUID kOtherFormat = {
    0x9b1a0e6c, 0x3d2f, 0x4c8b, {0xa1, 0xe4, 0x5f, 0x6d, 0x7c, 0x8b, 0x9a, 0x01}};

// Gives the record a task-memory format block holding these bytes; the record
// must own none yet.
inline void GiveFormat(AM_MEDIA_TYPE& record, const std::vector<BYTE>& bytes) {
  record.cbFormat = static_cast<ULONG>(bytes.size());
  record.pbFormat = static_cast<BYTE*>(CoTaskMemAlloc(bytes.size()));
  ASSERT_NE(record.pbFormat, nullptr);
  std::memcpy(record.pbFormat, bytes.data(), bytes.size());
}

// Audio, PCM, wave format, with a four-byte format block.
inline void MakeAudio(MediaType& type) {
  type.majortype = MEDIATYPE_Audio;
  type.subtype = MEDIASUBTYPE_PCM;
  type.formattype = FORMAT_WaveFormatEx;
  GiveFormat(type, {1, 2, 3, 4});
}

inline std::vector<BYTE> FormatBytes(const AM_MEDIA_TYPE& record) {
  if (record.pbFormat == nullptr) return {};
  return std::vector<BYTE>(record.pbFormat, record.pbFormat + record.cbFormat);
}

class MediaTypeTest : public testing::Test {
 protected:
  void TearDown() override { EXPECT_EQ(unknown.count, 1u) << "pUnk references do not balance"; }
  // The test holds the first reference, so a balanced test ends at 1.
  CountingUnknown unknown{1};
};

}  // namespace media_type_test
