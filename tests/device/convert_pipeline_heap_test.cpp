// The streaming thread's rule for the pipeline: no heap block per buffer. Only
// setting up a stream may take memory, and a stream that needs no more than the
// last one takes none either. Blocks are counted by wrappers of the allocation
// calls (heap_meter.h), the resampler's own among them.
#include <gtest/gtest.h>

#include <vector>

#include "device/convert_pipeline.h"
#include "heap_meter.h"

namespace {

feed::FeedFormat Format(feed::SampleKind kind, uint16_t bits, uint32_t rate, uint16_t channels) {
  return feed::MakeFormat(kind, bits, rate, channels, channels > 2, 0);
}

TEST(ConvertPipelineHeapTest, BuffersTakeNoHeapBlock) {
  const feed::SampleKind kFloat = feed::SampleKind::kFloat;
  const feed::SampleKind kInteger = feed::SampleKind::kInteger;
  const struct {
    const char* name;
    feed::FeedFormat feedFormat;
    feed::FeedFormat connected;
  } cases[] = {
      {"48 kHz float stereo into 44.1 kHz 16-bit", Format(kFloat, 32, 48000, 2),
       Format(kInteger, 16, 44100, 2)},
      {"44.1 kHz 16-bit into 48 kHz 16-bit", Format(kInteger, 16, 44100, 2),
       Format(kInteger, 16, 48000, 2)},
      {"5.1 at 96 kHz into 48 kHz stereo float", Format(kInteger, 24, 96000, 6),
       Format(kFloat, 32, 48000, 2)},
      {"mono 8 kHz into 7.1 at 48 kHz", Format(kInteger, 8, 8000, 1),
       Format(kInteger, 32, 48000, 8)},
      {"float into 16 bits", Format(kFloat, 32, 48000, 2), Format(kInteger, 16, 48000, 2)},
      {"stereo into mono", Format(kInteger, 16, 48000, 2), Format(kInteger, 16, 48000, 1)},
      {"copied", Format(kInteger, 16, 48000, 2), Format(kInteger, 16, 48000, 2)},
  };
  for (const auto& c : cases) {
    const uint32_t bufferFrames = c.connected.rate / 100;
    std::vector<uint8_t> out(size_t{bufferFrames} * c.connected.blockAlign + 1);
    ConvertPipeline pipeline;
    pipeline.Connect(c.connected, bufferFrames);
    ASSERT_NE(pipeline.BeginStream(c.feedFormat), Conversion::kNone) << c.name;
    const long long before = HeapBlocksTaken();
    uint32_t atHand = 0;
    for (int stream = 0; stream < 2; ++stream) {
      for (int b = 0; b < 200; ++b) {
        atHand += c.feedFormat.rate / 100;
        if (b % 50 == 49) atHand -= pipeline.Drop(bufferFrames / 3, atHand);
        while (pipeline.OutputFramesFrom(atHand) >= bufferFrames) {
          const uint32_t frames = pipeline.FeedFramesFor(bufferFrames);
          pipeline.FeedTarget(out.data() + 1, bufferFrames);
          pipeline.Convert(out.data() + 1, bufferFrames, frames);
          atHand -= frames;
        }
      }
      // The stream ends with what is at hand, and another of the same format begins.
      pipeline.EndStream(atHand);
      atHand = 0;
      ASSERT_NE(pipeline.BeginStream(c.feedFormat), Conversion::kNone) << c.name;
    }
    EXPECT_EQ(HeapBlocksTaken() - before, 0) << c.name;
  }
}

}  // namespace
