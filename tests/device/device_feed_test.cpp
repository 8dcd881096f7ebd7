// The feed's answers and its claim: one live feed at a time in a session.
#include <gtest/gtest.h>

#include <future>

#include "device_fixture.h"

namespace {

// Checks what a feed answers to SetFormat and Push while no device runs, and that a second feed
// cannot set a format while another holds the claim. The feeds come from the module's class
// factory through NewFeed. A test's local pointers go out of scope before TearDown, so they are
// released while COM is still initialized.
class DeviceFeedTest : public testing::Test {
 protected:
  void SetUp() override { CoInitialize(nullptr); }
  void TearDown() override { CoUninitialize(); }
  ComPtr<IWavSourcePush> NewFeed() {
    return CreateFromModule<IWavSourcePush>(CLSID_WavSourceDeviceFeed, IID_IWavSourcePush);
  }
};

MediaType AdpcmType() {
  WAVEFORMATEX wave = PcmFormat(48000, 2, 4);
  wave.wFormatTag = 2;
  return WaveFormatType(MEDIATYPE_Audio, &wave, sizeof wave);
}

TEST_F(DeviceFeedTest, ItAnswersAsThePushFilterDoesAndSaysWhetherADeviceRecords) {
  ComPtr<IWavSourcePush> feed = NewFeed();
  ASSERT_TRUE(feed);
  const BYTE frames[16] = {1, 2, 3, 4};
  const MediaType pcm = PcmType(48000, 2, 16);
  // The first 16 bytes of the 18-byte WAVEFORMATEX: all but cbSize, which PCMWAVEFORMAT does not
  // have.
  const MediaType pcm16Bytes = WaveFormatType(MEDIATYPE_Audio, &pcm.pbFormat[0], 16);
  MediaType video = PcmType(48000, 2, 16);
  video.majortype = MEDIATYPE_Video;
  MediaType noFormat = PcmType(48000, 2, 16);
  noFormat.formattype = FORMAT_None;
  const MediaType adpcm = AdpcmType();
  const MediaType floatType = FloatType(44100, 1);

  EXPECT_EQ(feed->Push(frames, 4), E_FAIL) << "before any format";
  EXPECT_EQ(feed->Push(nullptr, 0), E_FAIL) << "nothing to end before any format";
  const struct {
    const char* name;
    const AM_MEDIA_TYPE* type;
    HRESULT expected;
  } formats[] = {
      {"no type", nullptr, E_POINTER},
      {"a video type", &video, VFW_E_TYPE_NOT_ACCEPTED},
      {"no wave format", &noFormat, VFW_E_TYPE_NOT_ACCEPTED},
      {"ADPCM", &adpcm, VFW_E_TYPE_NOT_ACCEPTED},
      {"float", &floatType, S_OK},
      {"a 16-byte PCMWAVEFORMAT", &pcm16Bytes, S_OK},
      {"16-bit PCM", &pcm, S_OK},
  };
  // The rows run in order on one feed, so the last, 16-bit stereo, is the format in force below: 4
  // frames of 4 bytes are the whole 16-byte array.
  for (const auto& c : formats) EXPECT_EQ(feed->SetFormat(c.type), c.expected) << c.name;

  // No device runs: the audio is taken all the same.
  EXPECT_EQ(feed->Push(frames, 4), S_FALSE);
  EXPECT_EQ(feed->Push(frames, 0), S_FALSE);
  // Zero frames are taken, a negative count is an error.
  EXPECT_EQ(feed->Push(frames, -1), E_FAIL);
  EXPECT_EQ(feed->Push(nullptr, 0), S_FALSE) << "the end of the stream";
  EXPECT_EQ(feed->Push(frames, 4), S_FALSE) << "a new stream in the same format";
}

TEST_F(DeviceFeedTest, ASecondFeedIsRefusedUntilTheFirstIsReleased) {
  const MediaType pcm = PcmType(48000, 2, 16);
  ComPtr<IWavSourcePush> first = NewFeed();
  ComPtr<IWavSourcePush> second = NewFeed();
  ASSERT_EQ(first->SetFormat(&pcm), S_OK);
  EXPECT_EQ(second->SetFormat(&pcm), HRESULT_FROM_WIN32(ERROR_BUSY));
  // The claim is the feed's, not its thread's: another thread of the host may use
  // and release it.
  std::async(std::launch::async, [&] {
    // The holder may set its format again. The get() below waits for this thread, so the second
    // feed's retry cannot come before the release.
    EXPECT_EQ(first->SetFormat(&pcm), S_OK);
    first.Reset();
  }).get();
  EXPECT_EQ(second->SetFormat(&pcm), S_OK);
  // The claim has passed to the second feed, so a third is refused in turn.
  EXPECT_EQ(NewFeed()->SetFormat(&pcm), HRESULT_FROM_WIN32(ERROR_BUSY));
}

}  // namespace
