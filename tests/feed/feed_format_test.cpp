/*
 * Builds audio format blocks byte by byte and checks which ones ParseFeedFormat takes, what it
 * reads from them and what it keeps. Block::Make turns a short list of fields into the raw bytes,
 * filling in the derived fields unless a case overrides them, so one deliberate error can be
 * placed in an otherwise consistent block. Accepted formats are parsed a second time from their
 * own stored bytes, which must give the same format again. The last test derives 16-bit formats
 * from parsed ones with Pcm16Like and checks the default format.
 */
#include <gtest/gtest.h>

#include <cstring>

#include "feed/feed_format.h"

namespace {

using feed::FeedFormat;
using feed::SampleKind;

// The fields of a format block; Make() lays them out as the platform does.
struct Block {
  // The test cases fill these fields by position, so a field added or moved here changes the
  // meaning of the lists below.
  uint16_t tag;
  uint16_t channels;
  uint32_t rate;
  uint16_t bits;
  // The number of bytes Make() returns, which may be less than the fields need: 16 leaves out
  // cbSize, and 39 cuts the last byte of an extensible block.
  uint32_t size = 18;
  // Extensible blocks only.
  uint16_t subTag = 1;
  uint16_t validBits = 0;
  uint32_t mask = 0;
  // 0: derived from the fields above.
  uint16_t align = 0;
  uint32_t byteRate = 0;
  // 0xFFFF stands for a derived value: 22 for the extensible tag and 0 for others. Unlike the two
  // fields above it cannot use 0 for this, because 0 is a real cbSize.
  uint16_t cbSize = 0xFFFF;

  std::vector<uint8_t> Make() const {
    // The buffer has at least 40 bytes whatever the size, so that the writes below stay inside it.
    // The final resize cuts it to the length the case asks for.
    std::vector<uint8_t> b(size < 40 ? 40 : size);
    // Whole bytes are counted, so 12 bits count as 1 byte, and the cast keeps 16 bits: 65535
    // channels of 2 bytes give 65534, not 131070.
    const uint16_t a = align != 0 ? align : static_cast<uint16_t>(channels * (bits / 8));
    // The rate builds on the align actually written. An override of 6 at 48000 Hz gives 288000, so
    // the block align is the only thing at odds with channels and bits.
    const uint32_t r = byteRate != 0 ? byteRate : rate * a;
    const uint16_t cb = cbSize != 0xFFFF ? cbSize : (tag == 0xFFFE ? 22 : 0);
    std::memcpy(&b[0], &tag, 2);
    std::memcpy(&b[2], &channels, 2);
    std::memcpy(&b[4], &rate, 4);
    std::memcpy(&b[8], &r, 4);
    std::memcpy(&b[12], &a, 2);
    std::memcpy(&b[14], &bits, 2);
    std::memcpy(&b[16], &cb, 2);
    std::memcpy(&b[18], &validBits, 2);
    std::memcpy(&b[20], &mask, 4);
    // {0000000t-0000-0010-8000-00aa00389b71}
    const uint8_t guid[16] = {static_cast<uint8_t>(subTag),
                              static_cast<uint8_t>(subTag >> 8),
                              0,
                              0,
                              0,
                              0,
                              0x10,
                              0,
                              0x80,
                              0,
                              0,
                              0xaa,
                              0,
                              0x38,
                              0x9b,
                              0x71};
    std::memcpy(&b[24], guid, 16);
    b.resize(size);
    return b;
  }
};

constexpr uint16_t kPcm = 1;
constexpr uint16_t kFloat = 3;
constexpr uint16_t kExt = 0xFFFE;

TEST(FeedFormatTest, TakesTheFormatsADeviceCanStream) {
  const struct {
    const char* name;
    Block block;
    SampleKind kind;
    // Equals the container's bits for plain formats. An extensible block can give fewer, such as
    // 24 in 32, and 0 there is read as the full container, 16 in the case below.
    uint16_t validBits;
  } cases[] = {
      {"16-bit stereo PCM", {kPcm, 2, 48000, 16}, SampleKind::kInteger, 16},
      {"8-bit mono PCM", {kPcm, 1, 8000, 8}, SampleKind::kInteger, 8},
      {"24-bit packed PCM", {kPcm, 2, 44100, 24}, SampleKind::kInteger, 24},
      {"32-bit PCM", {kPcm, 2, 96000, 32}, SampleKind::kInteger, 32},
      {"32-bit float", {kFloat, 2, 44100, 32}, SampleKind::kFloat, 32},
      {"64-bit float", {kFloat, 1, 44100, 64}, SampleKind::kFloat, 64},
      {"16-byte PCMWAVEFORMAT", {kPcm, 2, 44100, 16, 16}, SampleKind::kInteger, 16},
      {"WAVEFORMATEX with extra bytes", {kPcm, 2, 44100, 16, 30}, SampleKind::kInteger, 16},
      {"extensible PCM", {kExt, 2, 48000, 16, 40, 1, 16, 3}, SampleKind::kInteger, 16},
      {"extensible 24 in 32", {kExt, 6, 48000, 32, 40, 1, 24, 0x3F}, SampleKind::kInteger, 24},
      {"extensible float", {kExt, 2, 48000, 32, 40, 3, 32, 3}, SampleKind::kFloat, 32},
      {"extensible, valid bits 0", {kExt, 2, 48000, 16, 40, 1, 0, 3}, SampleKind::kInteger, 16},
      {"32 channels", {kPcm, 32, 48000, 16}, SampleKind::kInteger, 16},
      {"the lowest rate", {kPcm, 1, 1000, 16}, SampleKind::kInteger, 16},
      {"the highest rate", {kPcm, 2, 768000, 32}, SampleKind::kInteger, 32},
  };
  for (const auto& c : cases) {
    const std::vector<uint8_t> bytes = c.block.Make();
    FeedFormat f{};
    ASSERT_TRUE(feed::ParseFeedFormat(bytes.data(), static_cast<uint32_t>(bytes.size()), &f))
        << c.name;
    EXPECT_EQ(f.kind, c.kind) << c.name;
    EXPECT_EQ(f.channels, c.block.channels) << c.name;
    EXPECT_EQ(f.rate, c.block.rate) << c.name;
    EXPECT_EQ(f.bits, c.block.bits) << c.name;
    EXPECT_EQ(f.validBits, c.validBits) << c.name;
    EXPECT_EQ(f.blockAlign, c.block.channels * c.block.bits / 8) << c.name;
    EXPECT_EQ(f.extensible, c.block.tag == kExt) << c.name;
    // What is kept is a whole block that parses to the same format, its length
    // counting no bytes past it.
    ASSERT_EQ(f.size, f.extensible ? 40u : 18u) << c.name;
    uint16_t cbSize;
    std::memcpy(&cbSize, f.bytes + 16, 2);
    EXPECT_EQ(cbSize, f.extensible ? 22 : 0) << c.name;
    FeedFormat again{};
    ASSERT_TRUE(feed::ParseFeedFormat(f.bytes, f.size, &again)) << c.name;
    EXPECT_TRUE(feed::SameFormat(f, again)) << c.name;
  }
}

// Several cases sit one step past a limit that the test above accepts: 33 channels against 32, 999
// Hz against 1000, 768001 against 768000. The data rate is limited too: 32 channels of 4 bytes at
// 768000 Hz make 98,304,000 bytes a second, while 2 such channels make 6,144,000 and pass.
TEST(FeedFormatTest, RefusesWhatCannotBeTimedSizedOrConverted) {
  const struct {
    const char* name;
    Block block;
  } cases[] = {
      {"shorter than PCMWAVEFORMAT", {kPcm, 2, 48000, 16, 15}},
      {"ADPCM", {2, 2, 48000, 4}},
      {"no channels", {kPcm, 0, 48000, 16}},
      {"65,535 channels", {kPcm, 0xFFFF, 48000, 16}},
      {"33 channels", {kPcm, 33, 48000, 16}},
      {"rate 0", {kPcm, 2, 0, 16}},
      {"rate below 1,000", {kPcm, 2, 999, 16}},
      {"rate above 768,000", {kPcm, 1, 768001, 16}},
      {"12 bits", {kPcm, 2, 48000, 12}},
      {"0 bits", {kPcm, 2, 48000, 0}},
      {"16-bit float", {kFloat, 2, 48000, 16}},
      {"block alignment 0", {kPcm, 2, 48000, 16, 18, 1, 0, 0, 0xFFFF, 0}},
      {"block alignment that is not channels x bytes", {kPcm, 2, 48000, 16, 18, 1, 0, 0, 6}},
      {"byte rate that is not rate x block", {kPcm, 2, 48000, 16, 18, 1, 0, 0, 0, 192001}},
      {"more than 8,000,000 bytes a second", {kPcm, 32, 768000, 32}},
      {"extensible, 39 bytes", {kExt, 2, 48000, 16, 39}},
      {"extensible, cbSize 21", {kExt, 2, 48000, 16, 40, 1, 16, 3, 0, 0, 21}},
      {"extensible ADPCM", {kExt, 2, 48000, 16, 40, 2}},
      {"extensible, more valid bits than its container", {kExt, 2, 48000, 16, 40, 1, 17}},
      {"extensible float of fewer valid bits", {kExt, 2, 48000, 32, 40, 3, 24}},
  };
  for (const auto& c : cases) {
    const std::vector<uint8_t> bytes = c.block.Make();
    FeedFormat f{};
    // Only the refusal is visible here, not the rule behind it, so a new case should leave the
    // rest of its block acceptable.
    EXPECT_FALSE(feed::ParseFeedFormat(bytes.data(), static_cast<uint32_t>(bytes.size()), &f))
        << c.name;
  }
  FeedFormat f{};
  // A null pointer must be refused even when the length given with it is a valid one.
  EXPECT_FALSE(feed::ParseFeedFormat(nullptr, 18, &f));
}

TEST(FeedFormatTest, SixteenBitLikeKeepsRateChannelsAndLayout) {
  const std::vector<uint8_t> stereo = Block{kFloat, 2, 44100, 32}.Make();
  FeedFormat f{};
  ASSERT_TRUE(feed::ParseFeedFormat(stereo.data(), 18, &f));
  // Rate and channels carry over while the sizes are worked out anew: 2 channels of 2 bytes make a
  // block of 4, and 44100 * 4 is 176400 bytes a second.
  const FeedFormat pcm = feed::Pcm16Like(f);
  EXPECT_EQ(pcm.kind, SampleKind::kInteger);
  EXPECT_EQ(pcm.bits, 16);
  EXPECT_EQ(pcm.rate, 44100u);
  EXPECT_EQ(pcm.channels, 2);
  EXPECT_EQ(pcm.blockAlign, 4);
  EXPECT_EQ(pcm.byteRate, 176400u);
  EXPECT_FALSE(pcm.extensible);

  const std::vector<uint8_t> surround = Block{kExt, 6, 48000, 32, 40, 3, 32, 0x3F}.Make();
  ASSERT_TRUE(feed::ParseFeedFormat(surround.data(), 40, &f));
  const FeedFormat pcm6 = feed::Pcm16Like(f);
  // The result stays extensible because the plain layout has no field for the channel mask, whose
  // six bits in 0x3F match the six channels.
  EXPECT_TRUE(pcm6.extensible);
  EXPECT_EQ(pcm6.channelMask, 0x3Fu);
  EXPECT_EQ(pcm6.blockAlign, 12);
  FeedFormat again{};
  ASSERT_TRUE(feed::ParseFeedFormat(pcm6.bytes, pcm6.size, &again));
  EXPECT_TRUE(feed::SameFormat(pcm6, again));

  const FeedFormat standard = feed::DefaultFormat();
  EXPECT_EQ(standard.rate, 48000u);
  EXPECT_EQ(standard.channels, 2);
  EXPECT_EQ(standard.bits, 16);
  EXPECT_EQ(standard.kind, SampleKind::kInteger);
}

}  // namespace
