// The converter takes heap memory in Init alone: every block that its own code and
// the library's take (malloc, calloc, realloc, operator new) is counted by the
// bench's heap meter, which this program is linked with. Natively only.
#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "heap_meter.h"
#include "resampler/resampler.h"

namespace {

using resampler::Resampler;

TEST(ResamplerHeapTest, OnlyInitTakesHeapMemory) {
  const struct {
    uint32_t in, out;
  } conversions[] = {{44100, 48000}, {48000, 44100}, {48000, 16000}};
  constexpr uint32_t kChannels = 2;
  for (const auto& rates : conversions) {
    for (int quality : {resampler::DeviceQuality(rates.in, rates.out), resampler::kMaxQuality}) {
      const std::string name = std::to_string(rates.in) + " -> " + std::to_string(rates.out) +
                               " Hz, quality " + std::to_string(quality);
      const uint32_t block = rates.in / 100;
      std::vector<float> in(uint64_t{block} * kChannels, 0.25f);
      std::vector<float> out(uint64_t{block} * kChannels * 4);
      Resampler resampler;
      const long long beforeInit = HeapBlocksTaken();
      ASSERT_TRUE(resampler.Init(kChannels, rates.in, rates.out, quality)) << name;
      const long long byInit = HeapBlocksTaken() - beforeInit;

      // Three streams of a second, each flushed and reset, with every query between.
      const long long before = HeapBlocksTaken();
      uint64_t made = 0;
      for (int stream = 0; stream < 3; ++stream) {
        for (int call = 0; call < 100; ++call) {
          made += resampler.OutputFor(block) + resampler.InputFor(block) +
                  resampler.MaxOutputFor(block) + resampler.HeldBack() + resampler.OutputLatency();
          made += resampler.Process(in.data(), block, out.data(), block * 4).produced;
        }
        while (resampler.Flush(out.data(), 13) != 0) {
        }
        resampler.Reset();
      }
      const long long after = HeapBlocksTaken();
      // The meter sees the library's own calloc: Init is counted.
      EXPECT_GT(byInit, 0) << name;
      EXPECT_EQ(after - before, 0) << name << " (" << made << " frames made)";
    }
  }
}

}  // namespace
