// The flat C API: its answers, what reaches the device's section (read back by a
// device's own reader), and that it is the COM feed itself, sharing its claim.
// Natively and under Wine; the flat calls run without COM initialised.
#include <gtest/gtest.h>

#include <condition_variable>
#include <cstring>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include "device_fixture.h"
#include "flat_api_fixture.h"

namespace {

// Starts from the plain PCM header and turns it into the extensible form, so rate, block align and
// byte rate come from Pcm. The channel mask names the two front speakers whatever `channels` is,
// so it describes stereo only.
WAVEFORMATEXTENSIBLE Extensible(DWORD rate, WORD channels, WORD bits) {
  WAVEFORMATEXTENSIBLE wave = {};
  wave.Format = Pcm(rate, channels, bits);
  wave.Format.wFormatTag = WAVE_FORMAT_EXTENSIBLE;
  // The bytes that follow the WAVEFORMATEX part: 40 - 18 = 22, the least cbSize an extensible
  // format can have.
  wave.Format.cbSize = sizeof wave - sizeof wave.Format;
  wave.Samples.wValidBitsPerSample = bits;
  wave.dwChannelMask = SPEAKER_FRONT_LEFT | SPEAKER_FRONT_RIGHT;
  wave.SubFormat = KSDATAFORMAT_SUBTYPE_PCM;
  return wave;
}

// `feed` is the one handle TearDown closes, also when an ASSERT leaves a test early. A test that
// closes it itself must set it to null or reopen into it, since a second close of the same handle
// answers E_HANDLE and would fail here.
class FlatApiTest : public testing::Test {
 protected:
  void TearDown() override {
    if (feed != nullptr) {
      EXPECT_EQ(WavSourceFeedClose(feed), S_OK);
    }
  }
  const WAVEFORMATEX pcm = Pcm(48000, 2, 16);
  WavSourceFeed* feed = nullptr;
};

// The rows run in order against one open feed and one reader, so each depends on the state the
// rows before it left. The reader is made before the open because it must exist before the stream
// it is to read.
TEST_F(FlatApiTest, EachCallAnswersAsTheFeedDoesAndARefusedOneWritesNothing) {
  SectionReader probe;
  ASSERT_EQ(WavSourceFeedOpen(1, &pcm, &feed), S_OK);
  ASSERT_NE(feed, nullptr);
  // Four frames of 4 bytes. The later write of 3 frames from offset 4 ends exactly at byte 16.
  const std::vector<BYTE> frames = Pattern(16);
  WAVEFORMATEX adpcm = pcm;
  adpcm.wFormatTag = 2;
  // Starts as a non-null pointer, so that the null check after the loop shows a refused open
  // overwrote it.
  WavSourceFeed* second = reinterpret_cast<WavSourceFeed*>(&adpcm);
  // A non-null value that differs from the live handle. Going through uintptr_t makes it a mere
  // number; the test itself never dereferences it.
  WavSourceFeed* never = reinterpret_cast<WavSourceFeed*>(reinterpret_cast<uintptr_t>(feed) + 1000);
  UINT32 devices = 0;
  char text[WAV_SOURCE_RESULT_TEXT_CAPACITY] = {};
  const struct {
    const char* name;
    // Held as a function so that the call runs in its turn in the loop, not while the table is
    // being built.
    std::function<HRESULT()> call;
    HRESULT expected;
    size_t written;  // bytes that reach the section
  } cases[] = {
      // The device is claimed; then opens whose arguments do not hold.
      {"a second feed on the device", [&] { return WavSourceFeedOpen(1, &pcm, &second); },
       HRESULT_FROM_WIN32(ERROR_BUSY), 0},
      {"device 0", [&] { return WavSourceFeedOpen(0, &pcm, &second); }, kNoDevice, 0},
      {"a device not registered", [&] { return WavSourceFeedOpen(2, &pcm, &second); }, kNoDevice,
       0},
      {"a device past the most there may be",
       [&] { return WavSourceFeedOpen(WAV_SOURCE_MAX_DEVICES + 1, &pcm, &second); }, kNoDevice, 0},
      {"an open with no format", [&] { return WavSourceFeedOpen(1, nullptr, &second); }, E_POINTER,
       0},
      {"an open with no place for the handle", [&] { return WavSourceFeedOpen(1, &pcm, nullptr); },
       E_POINTER, 0},
      // Writes: no device runs, so a write that is taken answers S_FALSE.
      {"four frames", [&] { return WavSourceFeedWrite(feed, frames.data(), 4); }, S_FALSE, 16},
      {"no frames, null allowed", [&] { return WavSourceFeedWrite(feed, nullptr, 0); }, S_FALSE, 0},
      {"null frames", [&] { return WavSourceFeedWrite(feed, nullptr, 1); }, E_POINTER, 0},
      {"2^31 frames", [&] { return WavSourceFeedWrite(feed, frames.data(), 0x80000000u); },
       E_INVALIDARG, 0},
      {"2^32 - 1 frames", [&] { return WavSourceFeedWrite(feed, frames.data(), 0xFFFFFFFFu); },
       E_INVALIDARG, 0},
      {"a write to no feed", [&] { return WavSourceFeedWrite(nullptr, frames.data(), 1); },
       E_HANDLE, 0},
      {"a write to a handle never given",
       [&] { return WavSourceFeedWrite(never, frames.data(), 1); }, E_HANDLE, 0},
      // Formats: a refused one leaves the stream in its own.
      {"ADPCM", [&] { return WavSourceFeedSetFormat(feed, &adpcm); }, VFW_E_TYPE_NOT_ACCEPTED, 0},
      {"no format", [&] { return WavSourceFeedSetFormat(feed, nullptr); }, E_POINTER, 0},
      {"a format for no feed", [&] { return WavSourceFeedSetFormat(nullptr, &pcm); }, E_HANDLE, 0},
      {"four frames after them", [&] { return WavSourceFeedWrite(feed, frames.data() + 4, 3); },
       S_FALSE, 12},
      // The end, the close, the count and the texts.
      {"the end of no feed", [&] { return WavSourceFeedEndStream(nullptr); }, E_HANDLE, 0},
      {"the close of no feed", [&] { return WavSourceFeedClose(nullptr); }, E_HANDLE, 0},
      {"the close of a handle never given", [&] { return WavSourceFeedClose(never); }, E_HANDLE, 0},
      {"the count", [&] { return WavSourceDeviceCount(&devices); }, S_OK, 0},
      {"the count into nothing", [&] { return WavSourceDeviceCount(nullptr); }, E_POINTER, 0},
      {"a text cut short", [&] { return WavSourceResultText(E_HANDLE, text, 8); },
       HRESULT_FROM_WIN32(ERROR_INSUFFICIENT_BUFFER), 0},
      {"a text into nothing", [&] { return WavSourceResultText(S_OK, nullptr, 8); }, E_POINTER, 0},
      {"a text into no room", [&] { return WavSourceResultText(S_OK, text, 0); }, E_INVALIDARG, 0},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(c.call(), c.expected) << c.name;
    // Reading takes the bytes out, so each row sees just what its own call added: 16 for the first
    // write, 0 for a refused one, 12 for the last.
    EXPECT_EQ(probe.Read().size(), c.written) << c.name << ": the bytes that reached the section";
  }
  EXPECT_EQ(second, nullptr) << "a refused open hands out no handle";
  EXPECT_EQ(devices, 1u);
  // Seven characters and the NUL fill the capacity of 8. The two rows after the cut text pass a
  // null buffer and a capacity of 0, so this also shows that the latter wrote nothing.
  EXPECT_STREQ(text, "the fee") << "cut to its capacity, with its NUL";
  EXPECT_EQ(probe.Format().blockAlign, 4) << "the stream in its own format";
}

// A buffer of the published capacity must hold each text whole, or the call would answer
// ERROR_INSUFFICIENT_BUFFER. The last value, 2, is a success code that is neither S_OK nor
// S_FALSE.
TEST_F(FlatApiTest, EveryAnswerHasATextThatFits) {
  const HRESULT answers[] = {S_OK,
                             S_FALSE,
                             E_POINTER,
                             E_INVALIDARG,
                             E_HANDLE,
                             E_OUTOFMEMORY,
                             E_FAIL,
                             VFW_E_TYPE_NOT_ACCEPTED,
                             HRESULT_FROM_WIN32(ERROR_BUSY),
                             kNoDevice,
                             HRESULT_FROM_WIN32(ERROR_INSUFFICIENT_BUFFER),
                             HRESULT_FROM_WIN32(ERROR_ACCESS_DENIED),
                             REGDB_E_CLASSNOTREG,
                             static_cast<HRESULT>(2)};
  for (const HRESULT answer : answers) {
    char text[WAV_SOURCE_RESULT_TEXT_CAPACITY];
    EXPECT_EQ(WavSourceResultText(answer, text, sizeof text), S_OK) << std::hex << answer;
    EXPECT_GT(std::strlen(text), 3u) << std::hex << answer;
  }
  char text[WAV_SOURCE_RESULT_TEXT_CAPACITY];
  WavSourceResultText(HRESULT_FROM_WIN32(ERROR_ACCESS_DENIED), text, sizeof text);
  // HRESULT_FROM_WIN32 keeps the Windows error in the low 16 bits under 0x8007, so 5 can be
  // recovered from 0x80070005. The class error below has another facility, 4, and gets just its
  // hexadecimal value.
  EXPECT_STREQ(text, "the system refused: Windows error 5 (0x80070005)");
  WavSourceResultText(REGDB_E_CLASSNOTREG, text, sizeof text);
  EXPECT_STREQ(text, "failed (0x80040154)");
}

// A block of exactly `bytes` bytes on the heap, so that the sanitizers report a
// read past it.
std::unique_ptr<BYTE[]> Exactly(const void* block, size_t bytes) {
  std::unique_ptr<BYTE[]> copy(new BYTE[bytes]);
  std::memcpy(copy.get(), block, bytes);
  return copy;
}

TEST_F(FlatApiTest, OnlyTheBytesOfTheFormatsStructAreReadAndTheDeviceGetsThemAsGiven) {
  const WAVEFORMATEXTENSIBLE extensible = Extensible(44100, 2, 24);
  WAVEFORMATEX pcmWithExtra = pcm;
  // The block copied for this case is only 18 bytes, so code that went by cbSize would read up to
  // 1000 bytes past its end.
  pcmWithExtra.cbSize = 1000;
  WAVEFORMATEXTENSIBLE extensibleWithExtra = extensible;
  extensibleWithExtra.Format.cbSize = 1000;
  WAVEFORMATEXTENSIBLE extensibleCut = extensible;
  // One byte short of the 22 needed: the block is 18 + 21 = 39 bytes, where the whole struct is
  // 40.
  extensibleCut.Format.cbSize = 21;
  const struct {
    const char* name;
    const void* block;
    size_t bytes;  // what the caller's block holds
    HRESULT expected;
  } cases[] = {
      {"a WAVEFORMATEX", &pcm, sizeof pcm, S_OK},
      // Its extra bytes are none of the device's: they are not read.
      {"a WAVEFORMATEX whose cbSize counts 1000 bytes more", &pcmWithExtra, sizeof pcmWithExtra,
       S_OK},
      {"a WAVEFORMATEXTENSIBLE", &extensible, sizeof extensible, S_OK},
      {"a WAVEFORMATEXTENSIBLE whose cbSize counts 978 bytes more", &extensibleWithExtra,
       sizeof extensibleWithExtra, S_OK},
      // The block holds only what its cbSize says: less than the extension.
      {"an extensible tag with a cbSize of 21", &extensibleCut, sizeof(WAVEFORMATEX) + 21,
       VFW_E_TYPE_NOT_ACCEPTED},
  };
  for (const auto& c : cases) {
    SectionReader probe;
    const std::unique_ptr<BYTE[]> block = Exactly(c.block, c.bytes);
    const auto* format = reinterpret_cast<const WAVEFORMATEX*>(block.get());
    EXPECT_EQ(WavSourceFeedOpen(1, format, &feed), c.expected) << c.name;
    // A refused open leaves the handle null, and then nothing may have reached the section. This
    // relies on `feed` being null at the start of each round.
    if (feed == nullptr) {
      EXPECT_EQ(probe.Read().size(), 0u) << c.name;
      continue;
    }
    const std::vector<BYTE> frames = Pattern(format->nBlockAlign * 3);
    EXPECT_EQ(WavSourceFeedWrite(feed, frames.data(), 3), S_FALSE) << c.name;
    EXPECT_EQ(probe.Read(), frames) << c.name;
    const feed::FeedFormat& got = probe.Format();
    const size_t size =
        format->wFormatTag == WAVE_FORMAT_EXTENSIBLE ? sizeof extensible : sizeof pcm;
    // Must hold before the bytes are compared, because `size` also sets the length of the second
    // comparison.
    ASSERT_EQ(got.size, size) << c.name;
    // As given, but for a cbSize that counts only what the device keeps.
    EXPECT_EQ(std::memcmp(got.bytes, c.block, 16), 0) << c.name;
    // Bytes 16 and 17 are cbSize and are left out, as the device may hold another count there.
    // From 18 on, the extensible form has 22 bytes to compare and the plain one none.
    EXPECT_EQ(std::memcmp(got.bytes + 18, static_cast<const BYTE*>(c.block) + 18, size - 18), 0)
        << c.name;
    EXPECT_EQ(WavSourceFeedClose(feed), S_OK);
    feed = nullptr;
  }
}

TEST_F(FlatApiTest, StreamsEndAndChangeFormatAsThePushesSay) {
  SectionReader probe;
  ASSERT_EQ(WavSourceFeedOpen(1, &pcm, &feed), S_OK);
  // The comma runs Read first, which refreshes the reader, so the id is that of the stream the
  // open began.
  const uint32_t first = (probe.Read(), probe.StreamId());
  // Each block is 10 ms: 480 frames at 48000 Hz, or 441 at 44100 Hz. A frame is 4 bytes in both
  // formats, as 2 x 16 bits or 1 x 32 bits.
  const std::vector<BYTE> a = Pattern(4 * 480, 1), b = Pattern(4 * 480, 2), c = Pattern(4 * 441, 3);
  EXPECT_EQ(WavSourceFeedWrite(feed, a.data(), 480), S_FALSE);
  EXPECT_EQ(probe.Read(), a);
  EXPECT_EQ(WavSourceFeedEndStream(feed), S_FALSE);
  EXPECT_EQ(WavSourceFeedWrite(feed, b.data(), 480), S_FALSE);
  EXPECT_EQ(probe.Read(), b) << "a new stream in the same format";
  EXPECT_EQ(probe.StreamId(), first + 1);
  WAVEFORMATEX floats = Pcm(44100, 1, 32);
  floats.wFormatTag = WAVE_FORMAT_IEEE_FLOAT;
  // No EndStream comes before this: the change of format alone begins the next stream, hence first
  // + 2 below.
  EXPECT_EQ(WavSourceFeedSetFormat(feed, &floats), S_OK);
  EXPECT_EQ(WavSourceFeedWrite(feed, c.data(), 441), S_FALSE);
  EXPECT_EQ(probe.Read(), c);
  EXPECT_EQ(probe.StreamId(), first + 2);
  EXPECT_EQ(probe.Format().kind, feed::SampleKind::kFloat);
  EXPECT_EQ(probe.Format().rate, 44100u);
}

TEST_F(FlatApiTest, ItIsTheComFeedItselfAndSharesItsClaim) {
  ASSERT_EQ(CoInitialize(nullptr), S_OK);
  const MediaType type = PcmType(48000, 2, 16);
  {
    // The inner scope releases this feed, and its claim with it, before the flat open that
    // follows.
    ComPtr<IWavSourcePush> com =
        CreateFromModule<IWavSourcePush>(CLSID_WavSourceDeviceFeed, IID_IWavSourcePush);
    ASSERT_EQ(com->SetFormat(&type), S_OK);
    EXPECT_EQ(WavSourceFeedOpen(1, &pcm, &feed), HRESULT_FROM_WIN32(ERROR_BUSY));
  }
  ASSERT_EQ(WavSourceFeedOpen(1, &pcm, &feed), S_OK) << "free once the COM feed is released";
  ComPtr<IWavSourcePush> com =
      CreateFromModule<IWavSourcePush>(CLSID_WavSourceDeviceFeed, IID_IWavSourcePush);
  // The COM object can be created while the device is taken; it is SetFormat that asks for the
  // claim and is refused.
  EXPECT_EQ(com->SetFormat(&type), HRESULT_FROM_WIN32(ERROR_BUSY));
  EXPECT_EQ(WavSourceFeedClose(feed), S_OK);
  feed = nullptr;
  EXPECT_EQ(com->SetFormat(&type), S_OK) << "free once the flat feed is closed";
  // Released by hand, since the pointer would otherwise outlive CoUninitialize and release its
  // object after COM is gone.
  com.Reset();
  CoUninitialize();
}

TEST_F(FlatApiTest, AClosedHandleIsNeverValidAgain) {
  ASSERT_EQ(WavSourceFeedOpen(1, &pcm, &feed), S_OK);
  WavSourceFeed* closed = feed;
  EXPECT_EQ(WavSourceFeedClose(feed), S_OK);
  ASSERT_EQ(WavSourceFeedOpen(1, &pcm, &feed), S_OK);
  // A handle that was just a heap address could return once its block is reused, and the old
  // handle would then reach the new feed.
  EXPECT_NE(feed, closed) << "a new feed, a new handle";
  const BYTE frame[4] = {1, 2, 3, 4};
  EXPECT_EQ(WavSourceFeedWrite(closed, frame, 1), E_HANDLE);
  EXPECT_EQ(WavSourceFeedEndStream(closed), E_HANDLE);
  EXPECT_EQ(WavSourceFeedClose(closed), E_HANDLE);
  EXPECT_EQ(WavSourceFeedWrite(feed, frame, 1), S_FALSE) << "the open one is untouched";
}

TEST_F(FlatApiTest, ACloseWhileOtherThreadsWriteLetsEachFinishAndRefusesThemAfter) {
  SectionReader probe;
  ASSERT_EQ(WavSourceFeedOpen(1, &pcm, &feed), S_OK);
  constexpr int kWriters = 4;
  // At most 4 x 200 = 800 frames in all, about 17 ms at 48000 Hz.
  constexpr int kWrites = 200;  // of one frame: no write paces
  std::mutex lock;
  std::condition_variable started;
  int writes = 0;
  // Sized before the threads start, so each writer appends to its own element and needs no lock
  // for it.
  std::vector<std::vector<HRESULT>> answers(kWriters);
  std::vector<std::thread> writers;
  for (int w = 0; w < kWriters; ++w) {
    writers.emplace_back([&, w] {
      const BYTE frame[4] = {static_cast<BYTE>(w + 1), 1, 1, 1};
      for (int i = 0; i < kWrites; ++i) {
        // The threads read `feed` itself, by reference, so it must keep its value until all are
        // joined; that is why it is set to null only further down.
        answers[w].push_back(WavSourceFeedWrite(feed, frame, 1));
        // Taken after the write and for the counter alone, so the writes themselves can overlap
        // one another and the close.
        std::lock_guard<std::mutex> hold(lock);
        if (++writes == kWriters * 10) started.notify_all();
      }
    });
  }
  {
    std::unique_lock<std::mutex> hold(lock);
    // Waits for 40 writes in all, so the close comes after writing is well under way. The test on
    // the count also covers a notification sent before the wait began.
    ASSERT_TRUE(started.wait_for(hold, kBound, [&] { return writes >= kWriters * 10; }));
  }
  EXPECT_EQ(WavSourceFeedClose(feed), S_OK);
  for (std::thread& writer : writers) writer.join();
  size_t taken = 0;
  for (int w = 0; w < kWriters; ++w) {
    // S_FALSE while open, then E_HANDLE: never a write taken after one refused.
    size_t i = 0;
    while (i < answers[w].size() && answers[w][i] == S_FALSE) ++i;
    // Here `i` is the number of this writer's accepted writes. It may be all 200 if the writer
    // finished before the close.
    taken += i;
    while (i < answers[w].size() && answers[w][i] == E_HANDLE) ++i;
    // Answers of S_FALSE, E_HANDLE, S_FALSE would stop `i` at 2 of 3 and fail.
    EXPECT_EQ(i, answers[w].size()) << "writer " << w << ": answer " << i;
  }
  EXPECT_EQ(probe.Read().size(), taken * 4) << "every write taken reached the section";
  feed = nullptr;
  ASSERT_EQ(WavSourceFeedOpen(1, &pcm, &feed), S_OK) << "the device is free";
}

}  // namespace
