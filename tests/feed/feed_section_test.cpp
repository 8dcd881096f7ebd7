// The feed's writer and a device's reader over one section of plain memory.
#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <vector>

#include "feed/feed_reader.h"
#include "feed/feed_writer.h"
#include "section_memory.h"

namespace {

using feed::FeedReader;
using feed::FeedState;
using feed::FeedWriter;

const feed::FeedFormat kStereo16 = TestFormat(1, 2, 48000, 16);
const feed::FeedFormat kMonoFloat = TestFormat(3, 1, 44100, 32);

class FeedSectionTest : public testing::Test {
 protected:
  // Writes `bytes` of the pattern for the writer's stream.
  void Write(FeedWriter* writer, uint32_t stream, uint32_t bytes) {
    const std::vector<uint8_t> data = PatternBytes(stream, written_[stream], bytes);
    writer->Write(data.data(), bytes);
    written_[stream] += bytes;
  }
  // Reads what is available and checks it against the pattern of `stream` from
  // byte `*next` of it on; returns the bytes read.
  uint32_t ReadAll(FeedReader* reader, uint32_t stream, uint64_t* next) {
    const uint32_t available = reader->Available();
    std::vector<uint8_t> out(available);
    EXPECT_TRUE(reader->Read(out.data(), available));
    EXPECT_EQ(out, PatternBytes(stream, *next, available)) << "stream " << stream;
    *next += available;
    return available;
  }

  SectionMemory section_;
  uint64_t written_[8] = {};
};

TEST_F(FeedSectionTest, TheReaderGetsEveryByteInOrderAcrossTheRingsEnd) {
  FeedWriter writer(section_.Get());
  writer.BeginStream(kStereo16);
  FeedReader reader(section_.Get());
  ASSERT_EQ(reader.Refresh(), FeedState::kLive);
  EXPECT_EQ(reader.StreamId(), 1u);
  EXPECT_EQ(reader.Available(), 0u);
  uint64_t next = 0;
  // Blocks of odd sizes (whole frames), over the ring's end three times, with
  // blocks larger than a chunk among them.
  const uint32_t sizes[] = {4, 1920, 44100 * 4, 300 * 1024, 4 * 1000003};
  uint64_t total = 0;
  for (int round = 0; total < 3ull * feed::kRingBytes; ++round) {
    const uint32_t bytes = sizes[round % 5] % (feed::kRingBytes / 2) / 4 * 4;
    Write(&writer, 1, bytes);
    total += bytes;
    ASSERT_EQ(reader.Refresh(), FeedState::kLive);
    ASSERT_EQ(reader.Available(), bytes) << "round " << round;
    ReadAll(&reader, 1, &next);
  }
  EXPECT_EQ(next, total);
  EXPECT_EQ(reader.LostBytes(), 0u);
}

TEST_F(FeedSectionTest, ANewReaderStartsAtTheNewestByteAndReadsWholeFrames) {
  FeedWriter writer(section_.Get());
  writer.BeginStream(kStereo16);
  Write(&writer, 1, 4000);
  FeedReader reader(section_.Get());
  ASSERT_EQ(reader.Refresh(), FeedState::kLive);
  EXPECT_EQ(reader.Available(), 0u);
  Write(&writer, 1, 400);
  reader.Refresh();
  uint64_t next = 4000;
  EXPECT_EQ(ReadAll(&reader, 1, &next), 400u);
  // A position that a scribbler left between frames still gives whole frames.
  feed::StoreRelease(&section_.Header()->writePos,
                     feed::LoadRelaxed(&section_.Header()->writePos) + 3);
  reader.Refresh();
  EXPECT_EQ(reader.Available(), 0u);
}

TEST_F(FeedSectionTest, AStreamBegunAfterTheReaderFoundNoneIsReadFromItsFirstByte) {
  // The reader first looks at a section no feed has taken yet, or at one a feed
  // took without beginning a stream.
  for (const bool feedFirst : {false, true}) {
    SCOPED_TRACE(feedFirst ? "a feed with no stream" : "no feed yet");
    SectionMemory section;
    FeedReader reader(section.Get());
    std::unique_ptr<FeedWriter> writer;
    if (feedFirst) writer = std::make_unique<FeedWriter>(section.Get());
    ASSERT_EQ(reader.Refresh(), FeedState::kNone);
    if (!feedFirst) writer = std::make_unique<FeedWriter>(section.Get());
    // The feed begins and writes before the reader looks again.
    writer->BeginStream(kStereo16);
    const std::vector<uint8_t> data = PatternBytes(1, 0, 4000);
    writer->Write(data.data(), 4000);
    ASSERT_EQ(reader.Refresh(), FeedState::kLive);
    ASSERT_EQ(reader.Available(), 4000u);
    std::vector<uint8_t> out(4000);
    ASSERT_TRUE(reader.Read(out.data(), 4000));
    EXPECT_EQ(out, data);
    // Told to skip, it starts at the newest byte again.
    writer->Write(data.data(), 400);
    reader.SkipToNewest();
    ASSERT_EQ(reader.Refresh(), FeedState::kLive);
    EXPECT_EQ(reader.Available(), 0u);
    EXPECT_EQ(reader.LostBytes(), 0u);
  }
}

// A device marks the write position when its run begins and has its reader start
// there, whenever the reader gets round to it.
TEST_F(FeedSectionTest, AReaderToldWhereToStartEntersTheNewestStreamThereOrAtItsFirstByte) {
  const struct {
    const char* name;
    int32_t shift;    // the mark, from the write position after 4000 bytes
    bool newStream;   // 400 more bytes, then another stream, after the mark
    uint32_t after;   // bytes written after the mark (and the new stream)
    uint32_t stream;  // the stream then read
    uint64_t from;    // its first byte then read
    uint32_t available;
    uint64_t lost;
  } cases[] = {
      // The mark within the stream: what came after it.
      {"at the newest byte", 0, false, 1200, 1, 4000, 1200, 0},
      {"earlier in the stream", -800, false, 1200, 1, 3200, 2000, 0},
      // A stream begun after the mark is read from its first byte; the earlier
      // stream's bytes after the mark are lost.
      {"before a stream begun since", 0, true, 1200, 2, 0, 1200, 400},
      // A mark past the newest byte holds neither way: the newest byte.
      {"past the newest byte", 4000, false, 1200, 1, 5200, 0, 0},
      // A mark the feed has lapped since: the newest byte, the rest lost.
      {"lapped by the feed", 0, false, feed::kRingBytes, 1, 4000 + feed::kRingBytes, 0,
       feed::kRingBytes},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    SectionMemory section;
    FeedWriter writer(section.Get());
    std::fill(std::begin(written_), std::end(written_), 0);
    writer.BeginStream(kStereo16);
    FeedReader reader(section.Get());
    reader.Refresh();
    Write(&writer, 1, 4000);
    const uint32_t mark = feed::LoadAcquire(&section.Header()->writePos) + c.shift;
    uint32_t stream = 1;
    if (c.newStream) {
      Write(&writer, 1, 400);
      writer.BeginStream(kMonoFloat);
      stream = 2;
    }
    Write(&writer, stream, c.after);
    reader.StartAt(mark);
    ASSERT_EQ(reader.Refresh(), FeedState::kLive);
    EXPECT_EQ(reader.StreamId(), c.stream);
    EXPECT_EQ(reader.Available(), c.available);
    EXPECT_EQ(reader.LostBytes(), c.lost);
    uint64_t next = c.from;
    ReadAll(&reader, c.stream, &next);
  }
}

TEST_F(FeedSectionTest, AReaderLappedByTheFeedLosesTheOldestAndGoesOnWhole) {
  FeedWriter writer(section_.Get());
  writer.BeginStream(kStereo16);
  FeedReader reader(section_.Get());
  reader.Refresh();
  // The ring less one chunk can wait; the whole ring cannot.
  Write(&writer, 1, feed::kRingBytes - feed::kMaxChunkBytes);
  reader.Refresh();
  EXPECT_EQ(reader.Available(), feed::kRingBytes - feed::kMaxChunkBytes);
  EXPECT_EQ(reader.LostBytes(), 0u);
  Write(&writer, 1, 4);
  reader.Refresh();
  EXPECT_EQ(reader.Available(), 0u);
  EXPECT_EQ(reader.LostBytes(), feed::kRingBytes - feed::kMaxChunkBytes + 4);
  Write(&writer, 1, 64);
  reader.Refresh();
  uint64_t next = feed::kRingBytes - feed::kMaxChunkBytes + 4;
  EXPECT_EQ(ReadAll(&reader, 1, &next), 64u);
}

TEST_F(FeedSectionTest, ACopyTheFeedOverwroteMeanwhileIsDiscarded) {
  FeedWriter writer(section_.Get());
  writer.BeginStream(kStereo16);
  FeedReader reader(section_.Get());
  reader.Refresh();
  Write(&writer, 1, 4096);
  reader.Refresh();
  ASSERT_EQ(reader.Available(), 4096u);
  // The feed laps the reader between its look and its copy.
  Write(&writer, 1, feed::kRingBytes);
  std::vector<uint8_t> out(4096);
  EXPECT_FALSE(reader.Read(out.data(), 4096));
  EXPECT_GE(reader.LostBytes(), 4096u);
  Write(&writer, 1, 8);
  reader.Refresh();
  uint64_t next = written_[1] - 8;
  EXPECT_EQ(ReadAll(&reader, 1, &next), 8u);
}

TEST_F(FeedSectionTest, StreamsFollowEachOtherEachInItsOwnFormat) {
  FeedWriter writer(section_.Get());
  writer.BeginStream(kStereo16);
  FeedReader reader(section_.Get());
  reader.Refresh();
  Write(&writer, 1, 800);
  writer.EndStream();
  writer.BeginStream(kMonoFloat);
  Write(&writer, 2, 400);

  // The reader, behind, gets the rest of the first stream, then the second from
  // its first byte.
  ASSERT_EQ(reader.Refresh(), FeedState::kEnded);
  EXPECT_EQ(reader.StreamId(), 1u);
  EXPECT_TRUE(feed::SameFormat(reader.Format(), kStereo16));
  uint64_t first = 0;
  EXPECT_EQ(ReadAll(&reader, 1, &first), 800u);
  ASSERT_EQ(reader.Refresh(), FeedState::kLive);
  EXPECT_EQ(reader.StreamId(), 2u);
  EXPECT_TRUE(feed::SameFormat(reader.Format(), kMonoFloat));
  uint64_t second = 0;
  EXPECT_EQ(ReadAll(&reader, 2, &second), 400u);
  writer.EndStream();
  EXPECT_EQ(reader.Refresh(), FeedState::kEnded);
  EXPECT_EQ(reader.Available(), 0u);
  EXPECT_EQ(reader.LostBytes(), 0u);
}

TEST_F(FeedSectionTest, WhenStreamsWentByUnreadTheReaderJoinsTheNewest) {
  FeedWriter writer(section_.Get());
  writer.BeginStream(kStereo16);
  FeedReader reader(section_.Get());
  reader.Refresh();
  Write(&writer, 1, 40);
  writer.BeginStream(kMonoFloat);
  Write(&writer, 2, 80);
  writer.BeginStream(kStereo16);
  Write(&writer, 3, 120);
  ASSERT_EQ(reader.Refresh(), FeedState::kLive);
  EXPECT_EQ(reader.StreamId(), 3u);
  uint64_t next = 0;
  EXPECT_EQ(ReadAll(&reader, 3, &next), 120u);
  // The bytes of streams 1 and 2 went by unread.
  EXPECT_EQ(reader.LostBytes(), 120u);
}

TEST_F(FeedSectionTest, BytesOfAFeedThatDiedMidBlockAreNeverRead) {
  uint64_t next = 0;
  FeedReader reader(section_.Get());
  {
    FeedWriter writer(section_.Get());
    writer.BeginStream(kStereo16);
    reader.Refresh();
    Write(&writer, 1, 1000);
    // The feed copied half a block and died before it published the position.
    const uint32_t at = feed::LoadRelaxed(&section_.Header()->writePos);
    std::memset(section_.Ring() + at, 0xEE, 500);
  }
  reader.Refresh();
  EXPECT_EQ(ReadAll(&reader, 1, &next), 1000u);
  EXPECT_EQ(reader.Refresh(), FeedState::kLive);

  // The next feed takes over: the dead feed's stream ends where its last whole
  // block did, and the new stream follows it.
  FeedWriter next_writer(section_.Get());
  EXPECT_EQ(reader.Refresh(), FeedState::kEnded);
  EXPECT_EQ(reader.Available(), 0u);
  next_writer.BeginStream(kStereo16);
  Write(&next_writer, 2, 64);
  ASSERT_EQ(reader.Refresh(), FeedState::kLive);
  EXPECT_EQ(reader.StreamId(), 2u);
  uint64_t second = 0;
  EXPECT_EQ(ReadAll(&reader, 2, &second), 64u);
}

TEST_F(FeedSectionTest, AStreamThatEndsInsideAFrameGivesWayToTheNext) {
  // Anything in the session may write the section: a stream of 4-byte frames whose
  // last frame is cut short. Its whole frames are read and the rest never is, and
  // the next stream is not kept waiting behind it.
  FeedWriter writer(section_.Get());
  writer.BeginStream(kStereo16);
  FeedReader reader(section_.Get());
  reader.Refresh();
  Write(&writer, 1, 1002);
  writer.EndStream();
  ASSERT_EQ(reader.Refresh(), FeedState::kEnded);
  uint64_t first = 0;
  EXPECT_EQ(ReadAll(&reader, 1, &first), 1000u);
  writer.BeginStream(kStereo16);
  Write(&writer, 2, 64);
  ASSERT_EQ(reader.Refresh(), FeedState::kLive);
  EXPECT_EQ(reader.StreamId(), 2u);
  uint64_t second = 0;
  EXPECT_EQ(ReadAll(&reader, 2, &second), 64u);
  EXPECT_EQ(reader.LostBytes(), 2u);
}

TEST_F(FeedSectionTest, AReaderTellsAnEmptySectionAnotherVersionAndABrokenHeaderApart) {
  const struct {
    const char* name;
    void (*change)(feed::SectionHeader*);
    FeedState expected;
  } cases[] = {
      {"no feed yet", [](feed::SectionHeader* h) { h->magic = 0; }, FeedState::kNone},
      {"another magic", [](feed::SectionHeader* h) { h->magic = 0x12345678; }, FeedState::kInvalid},
      {"a version from the future", [](feed::SectionHeader* h) { h->version = 2; },
       FeedState::kOtherVersion},
      {"another ring size", [](feed::SectionHeader* h) { h->ringBytes = 1u << 30; },
       FeedState::kInvalid},
      {"another header size", [](feed::SectionHeader* h) { h->headerBytes = 0; },
       FeedState::kInvalid},
  };
  for (const auto& c : cases) {
    SectionMemory section;
    FeedWriter writer(section.Get());
    writer.BeginStream(kStereo16);
    FeedReader reader(section.Get());
    reader.Refresh();
    const std::vector<uint8_t> data = PatternBytes(1, 0, 400);
    writer.Write(data.data(), 400);
    c.change(section.Header());
    EXPECT_EQ(reader.Refresh(), c.expected) << c.name;
    EXPECT_EQ(reader.Available(), 0u) << c.name;
  }
}

// What a scribbler in the session may do to a section that is streaming; each
// leaves the reader with nothing or with whole frames of the pattern.
TEST_F(FeedSectionTest, ScribbledFieldsGiveNothingOrTheFeedsOwnBytes) {
  const struct {
    const char* name;
    void (*change)(feed::SectionHeader*);
  } cases[] = {
      {"the write position far past the ring",
       [](feed::SectionHeader* h) { h->writePos += 0x40000000u; }},
      {"the write position moved back", [](feed::SectionHeader* h) { h->writePos -= 4000; }},
      {"the next stream starting past the write position",
       [](feed::SectionHeader* h) {
         h->streamId += 1;
         h->streamStart = h->writePos + 4;
       }},
      {"the next stream starting long before the reader",
       [](feed::SectionHeader* h) {
         h->streamId += 1;
         h->streamStart = h->writePos - 0x80000000u;
       }},
      {"a format length past the record",
       [](feed::SectionHeader* h) { h->formatBytes = 0xFFFFFFFF; }},
      {"a format of no channels", [](feed::SectionHeader* h) { h->format[0] = 1; }},
      {"a format of 65,535 channels", [](feed::SectionHeader* h) { h->format[0] = 0xFFFF0001u; }},
      {"a record left half written", [](feed::SectionHeader* h) { h->streamSeq |= 1; }},
      {"a stream count that went back", [](feed::SectionHeader* h) { h->streamId = 0x7FFFFFFF; }},
      {"an unknown stream state", [](feed::SectionHeader* h) { h->streamState = 77; }},
  };
  for (const auto& c : cases) {
    SectionMemory section;
    FeedWriter writer(section.Get());
    writer.BeginStream(kStereo16);
    FeedReader reader(section.Get());
    reader.Refresh();
    std::vector<uint8_t> data = PatternBytes(1, 0, 4000);
    writer.Write(data.data(), 4000);
    c.change(section.Header());
    for (int i = 0; i < 3; ++i) {
      reader.Refresh();
      const uint32_t available = reader.Available();
      ASSERT_LE(available, feed::kRingBytes) << c.name;
      if (reader.StreamId() == 1 && available > 0) {
        // Bytes of the stream it is in are the stream's bytes, from where it stood.
        std::vector<uint8_t> out(available);
        ASSERT_TRUE(reader.Read(out.data(), available)) << c.name;
        EXPECT_EQ(out, PatternBytes(1, 0, available)) << c.name;
      } else {
        std::vector<uint8_t> out(available);
        reader.Read(out.data(), available);
      }
      EXPECT_EQ(reader.Available() % 4, 0u) << c.name;
    }
  }
}

}  // namespace
