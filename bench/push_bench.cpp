// Wall time of a push, side by side in one run with what it is measured against:
// a push of one block through the filter into a NullSink, memcpy of the same bytes
// (the one copy the filter makes, its physical limit), and GStreamer's appsrc ->
// fakesink pushing the same blocks with time stamps. Ends with a table of ns per
// push, GB/s and the ratios.
#include <benchmark/benchmark.h>

#include <cstring>
#include <string>
#include <vector>

#include "appsrc_pipeline.h"
#include "audio_blocks.h"
#include "connected_filter.h"
#include "push_table.h"

namespace {

std::string appsrcAbsentWhy;

void Push(benchmark::State& state) {
  ConnectedFilter filter;
  if (!filter.Start()) {
    state.SkipWithError("the filter did not connect");
    return;
  }
  const LONG frames = static_cast<LONG>(state.range(0));
  const std::vector<BYTE> data(BlockBytes(frames), 0x5a);
  for (auto _ : state) {
    if (filter.Push(data.data(), frames) != S_OK) {
      state.SkipWithError("a push failed");
      break;
    }
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * data.size()));
}

void Memcpy(benchmark::State& state) {
  const std::vector<BYTE> data(BlockBytes(static_cast<int>(state.range(0))), 0x5a);
  std::vector<BYTE> buffer(data.size());
  for (auto _ : state) {
    std::memcpy(buffer.data(), data.data(), data.size());
    // The buffer escapes and its memory counts as read, so the copy cannot be dropped.
    benchmark::DoNotOptimize(buffer.data());
    benchmark::ClobberMemory();
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * data.size()));
}

void AppSrc(benchmark::State& state) {
  const std::vector<BYTE> data(BlockBytes(static_cast<int>(state.range(0))), 0x5a);
  AppSrcPipeline* pipeline = StartAppSrc(data.size(), &appsrcAbsentWhy);
  if (pipeline == nullptr) {
    state.SkipWithError(appsrcAbsentWhy.c_str());
    return;
  }
  for (auto _ : state) {
    if (!PushToAppSrc(pipeline, data.data())) {
      state.SkipWithError("appsrc refused a buffer");
      break;
    }
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * data.size()));
  StopAppSrc(pipeline);
}

void Register(const char* name, void (*function)(benchmark::State&)) {
  auto* bench = benchmark::RegisterBenchmark(name, function);
  for (int frames : kBlockFrames) bench->Arg(frames);
  // The median of five runs, so that a burst of other load moves no figure.
  bench->UseRealTime()->Repetitions(5)->DisplayAggregatesOnly(true);
}

}  // namespace

int main(int argc, char** argv) {
  Register("push", Push);
  Register("memcpy", Memcpy);
  Register("appsrc", AppSrc);
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  PushTable table;
  benchmark::RunSpecifiedBenchmarks(&table);
  table.Print(appsrcAbsentWhy);
  benchmark::Shutdown();
  return 0;
}
