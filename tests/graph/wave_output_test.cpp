// What the Sample Grabber receives from the filter, written as WAV files beside
// the bytes that were pushed, for ffprobe and ffmpeg to read (check_wave_file.sh).
#include <gtest/gtest.h>

#include <string>

#include "graph_fixture.h"
#include "stream_checks.h"
#include "wave_file.h"

namespace {

constexpr LONG kRate = 44100;
constexpr LONG kBlockFrames = 441;
// Files go to this folder under the working directory, where the checks of the
// build's test list look for them.
constexpr char kOutputFolder[] = "wave_output";

struct WaveCase {
  const char* name;  // the files' name, as the checks know it
  AudioFormat format;
};

class WaveOutput : public GraphTest, public testing::WithParamInterface<WaveCase> {};

TEST_P(WaveOutput, WritesWhatTheGrabberReceived) {
  const WaveCase& c = GetParam();
  // One second and a short last push, so that a lost or repeated push shows as a
  // wrong frame count.
  const std::vector<BYTE> tone = Tone(c.format, kRate + 100);
  ASSERT_NO_FATAL_FAILURE(MakeGrabberGraph(c.format, false));
  ASSERT_TRUE(SUCCEEDED(control->Run()));
  ASSERT_TRUE(PushAll(push.Get(), tone, c.format, kBlockFrames));
  EXPECT_EQ(push->Push(nullptr, 0), S_OK);
  EXPECT_TRUE(Completes());
  EXPECT_EQ(control->Stop(), S_OK);
  const std::vector<ReceivedSample> got = recorder.Take();
  EXPECT_TRUE(ArrivedAsPushed(got, tone, c.format, kBlockFrames));

  AM_MEDIA_TYPE connected{};
  ASSERT_EQ(grabber->GetConnectedMediaType(&connected), S_OK);
  std::vector<BYTE> format;
  if (connected.pbFormat != nullptr) {
    format.assign(connected.pbFormat, connected.pbFormat + connected.cbFormat);
  }
  const bool isWave = IsEqualGUID(connected.formattype, FORMAT_WaveFormatEx);
  CoTaskMemFree(connected.pbFormat);
  if (connected.pUnk != nullptr) connected.pUnk->Release();
  ASSERT_TRUE(isWave) << "the grabber's connection has no wave format";

  std::vector<BYTE> received;
  for (const ReceivedSample& s : got) {
    received.insert(received.end(), s.bytes.begin(), s.bytes.end());
  }
  CreateDirectoryA(kOutputFolder, nullptr);
  const std::string base = std::string(kOutputFolder) + "\\" + c.name;
  ASSERT_TRUE(WriteWaveFile(base + ".wav", format, received)) << base;
  ASSERT_TRUE(WriteRawFile(base + ".raw", tone)) << base;
}

const WaveCase kWaveCases[] = {
    // 16-bit integer stereo: ffmpeg's s16.
    {"pcm16_stereo", Pcm16Format(kRate, 2)},
    // 32-bit float mono: ffmpeg's flt.
    {"float_mono", FloatFormat(kRate, 1)},
};

INSTANTIATE_TEST_SUITE_P(Formats, WaveOutput, testing::ValuesIn(kWaveCases),
                         [](const testing::TestParamInfo<WaveCase>& info) {
                           return std::string(info.param.name);
                         });

}  // namespace
