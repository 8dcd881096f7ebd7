// wine_push_bench: what a push through the Wav Source Filter costs in a real graph
// under Wine, against the floor that the platform sets for any push source.
//
// Ours: the registered filter (CoCreateInstance, as a host makes it) -> Null
// Renderer. Floor: the bench's own minimal source (floor_source.h) -> Null
// Renderer, with the same platform allocator, the same per-sample calls and the
// same copy. Both graphs run without a clock, so nothing waits for sample times.
// The two are measured in alternating rounds within one run, so that the load of
// a shared machine falls on both alike; the figures are medians over the rounds.
// A second part pushes N filters in N graphs from N threads.
//
// Usage: wine_push_bench [--rounds N] [--round-ms M] [--scale-ms M] [--scale-rounds N]
//                        [--scale-block-ms M]
#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "audio_format.h"
#include "bench_stats.h"
#include "com_ptr.h"
#include "floor_source.h"
#include "platform.h"
#include "push_graph.h"
#include "wine_version.h"

namespace {

struct Options {
  int rounds = 101;          // alternating rounds per block size
  double roundMs = 10;       // pushes per round: about this long for each side
  double scaleMs = 200;      // length of one scaling round
  int scaleRounds = 7;       // alternating scaling rounds per thread count
  double scaleBlockMs = 10;  // block pushed in the scaling part
};

bool ParseOptions(int argc, char** argv, Options* o) {
  for (int i = 1; i < argc; ++i) {
    const std::string arg = argv[i];
    if (i + 1 >= argc) return false;
    const double value = std::atof(argv[++i]);
    if (value <= 0) return false;
    if (arg == "--rounds") {
      o->rounds = static_cast<int>(value);
    } else if (arg == "--round-ms") {
      o->roundMs = value;
    } else if (arg == "--scale-ms") {
      o->scaleMs = value;
    } else if (arg == "--scale-rounds") {
      o->scaleRounds = static_cast<int>(value);
    } else if (arg == "--scale-block-ms") {
      o->scaleBlockMs = value;
    } else {
      return false;
    }
  }
  return true;
}

double Seconds() {
  static const double frequency = [] {
    LARGE_INTEGER f;
    QueryPerformanceFrequency(&f);
    return static_cast<double>(f.QuadPart);
  }();
  LARGE_INTEGER now;
  QueryPerformanceCounter(&now);
  return static_cast<double>(now.QuadPart) / frequency;
}

// A source in its running graph.
struct Side {
  const char* what;
  std::unique_ptr<PushGraph> graph;
  IWavSourcePush* push() const { return graph->Source(); }
};

// Makes the registered filter or the floor and runs a graph around it.
bool StartSide(bool ours, const AudioFormat& format, Side* side) {
  side->what = ours ? "ours" : "floor";
  ComPtr<IBaseFilter> source;
  if (ours) {
    const HRESULT hr = CoCreateInstance(CLSID_WavSourceFilter, nullptr, CLSCTX_INPROC_SERVER,
                                        IID_IBaseFilter, source.PutVoid());
    if (hr == REGDB_E_CLASSNOTREG) {
      std::fprintf(stderr, "error: the filter is not registered: run regsvr32 wavsource.dll\n");
    }
    if (!Ok(hr, side->what, "CoCreateInstance(CLSID_WavSourceFilter)")) return false;
  } else {
    *source.Put() = FloorSource::Create();
    if (!source) return Ok(E_OUTOFMEMORY, side->what, "new FloorSource");
  }
  side->graph = std::make_unique<PushGraph>();
  return side->graph->Start(source.Get(), format, side->what);
}

// Seconds per push over `count` pushes; 0 after a push that did not give S_OK.
double TimePushes(const Side& side, const BYTE* data, LONG frames, int count) {
  const double start = Seconds();
  for (int i = 0; i < count; ++i) {
    const HRESULT hr = side.push()->Push(data, frames);
    if (hr != S_OK) {
      std::fprintf(stderr, "error: %s: Push of %ld frames gave 0x%08lX\n", side.what,
                   static_cast<long>(frames), static_cast<unsigned long>(hr));
      return 0;
    }
  }
  return (Seconds() - start) / count;
}

struct BlockSize {
  const char* name;
  LONG frames;
};

// One block size: ours and the floor in alternating rounds, one figure per round
// each, printed as one table row.
bool MeasureBlock(const Options& o, const BlockSize& block, const AudioFormat& format,
                  const Side& ours, const Side& floor, const std::vector<BYTE>& data) {
  // Warm up (the graphs finish their change to running on the first samples),
  // then size the rounds from the floor's speed.
  if (TimePushes(ours, data.data(), block.frames, 50) == 0 ||
      TimePushes(floor, data.data(), block.frames, 50) == 0) {
    return false;
  }
  const double estimate = TimePushes(floor, data.data(), block.frames, 50);
  if (estimate == 0) return false;
  const int perRound = std::max(10, static_cast<int>(o.roundMs / 1000 / estimate));

  std::vector<double> oursNs, floorNs, ratios, added;
  for (int r = 0; r < o.rounds; ++r) {
    double t[2] = {0, 0};
    // Every other round starts with the floor, so neither side always goes first.
    for (int k = 0; k < 2; ++k) {
      const bool oursNow = (k == 0) == (r % 2 == 0);
      t[oursNow ? 0 : 1] = TimePushes(oursNow ? ours : floor, data.data(), block.frames, perRound);
      if (t[oursNow ? 0 : 1] == 0) return false;
    }
    oursNs.push_back(t[0] * 1e9);
    floorNs.push_back(t[1] * 1e9);
    ratios.push_back(t[0] / t[1]);
    added.push_back((t[0] - t[1]) * 1e9);
  }
  const double bestOurs = *std::min_element(oursNs.begin(), oursNs.end());
  const double bestFloor = *std::min_element(floorNs.begin(), floorNs.end());
  char quartiles[48];
  std::snprintf(quartiles, sizeof quartiles, "[%+.0f, %+.0f]", Quantile(added, 0.25),
                Quantile(added, 0.75));
  std::printf("%-8s %7ld %6d %11.0f %11.0f %8.3f %+9.0f %-16s %8.3f %+10.0f\n", block.name,
              static_cast<long>(block.frames * format.FrameBytes()), perRound, Median(oursNs),
              Median(floorNs), Median(ratios), Median(added), quartiles, bestOurs / bestFloor,
              bestOurs - bestFloor);
  return true;
}

// One thread's pushes in a scaling round.
struct Worker {
  IWavSourcePush* push = nullptr;
  unsigned long long pushes = 0;
  double seconds = 0;
  HRESULT failure = S_OK;
};

// Total pushes per second of `count` sources pushed at once, one thread each.
double PushRate(const std::vector<Side>& sides, size_t count, const Options& o, LONG frames,
                const std::vector<BYTE>& data) {
  std::vector<Worker> workers(count);
  std::atomic<bool> stop{false};
  HANDLE go = CreateEventW(nullptr, TRUE, FALSE, nullptr);
  if (go == nullptr) return 0;
  std::vector<std::thread> threads;
  for (size_t i = 0; i < count; ++i) {
    workers[i].push = sides[i].push();
    threads.emplace_back([&, w = &workers[i]] {
      if (WaitForSingleObject(go, 30000) != WAIT_OBJECT_0) {
        w->failure = E_ABORT;
        return;
      }
      const double start = Seconds();
      while (!stop.load(std::memory_order_relaxed)) {
        const HRESULT hr = w->push->Push(data.data(), frames);
        if (hr != S_OK) {
          w->failure = hr;
          break;
        }
        ++w->pushes;
      }
      w->seconds = Seconds() - start;
    });
  }
  SetEvent(go);
  Sleep(static_cast<DWORD>(o.scaleMs));
  stop = true;
  for (auto& t : threads) t.join();
  CloseHandle(go);

  double total = 0;
  for (const Worker& w : workers) {
    if (w.failure != S_OK || w.seconds <= 0) {
      std::fprintf(stderr, "error: a scaling thread's push gave 0x%08lX\n",
                   static_cast<unsigned long>(w.failure));
      return 0;
    }
    total += static_cast<double>(w.pushes) / w.seconds;
  }
  return total;
}

bool MeasureScaling(const Options& o, const AudioFormat& format, const std::vector<BYTE>& data) {
  SYSTEM_INFO system;
  GetSystemInfo(&system);
  const size_t cores = system.dwNumberOfProcessors;
  std::vector<size_t> counts = {1, 2, 4, 8, cores};
  std::sort(counts.begin(), counts.end());
  counts.erase(std::unique(counts.begin(), counts.end()), counts.end());
  const size_t most = counts.back();

  std::vector<Side> ours(most), floors(most);
  for (size_t i = 0; i < most; ++i) {
    if (!StartSide(true, format, &ours[i]) || !StartSide(false, format, &floors[i])) return false;
  }
  const LONG frames = static_cast<LONG>(o.scaleBlockMs * format.wave.nSamplesPerSec / 1000);
  // Each source takes its first samples alone, so no graph is still changing state.
  for (size_t i = 0; i < most; ++i) {
    if (TimePushes(ours[i], data.data(), frames, 20) == 0 ||
        TimePushes(floors[i], data.data(), frames, 20) == 0) {
      return false;
    }
  }

  std::printf(
      "\nScaling: N filters in N graphs, each pushed from its own thread, %g ms blocks\n"
      "(%u cores; medians of %d alternating rounds of %g ms)\n",
      o.scaleBlockMs, static_cast<unsigned>(cores), o.scaleRounds, o.scaleMs);
  std::printf("threads  ours push/s  per thread  floor push/s  per thread  ours/floor\n");
  for (size_t n : counts) {
    std::vector<double> oursRates, floorRates;
    for (int r = 0; r < o.scaleRounds; ++r) {
      for (int k = 0; k < 2; ++k) {
        const bool oursNow = (k == 0) == (r % 2 == 0);
        const double rate = PushRate(oursNow ? ours : floors, n, o, frames, data);
        if (rate == 0) return false;
        (oursNow ? oursRates : floorRates).push_back(rate);
      }
    }
    const double a = Median(oursRates), b = Median(floorRates);
    std::printf("%7u %12.0f %11.0f %13.0f %11.0f %11.3f\n", static_cast<unsigned>(n), a,
                a / static_cast<double>(n), b, b / static_cast<double>(n), a / b);
  }
  return true;
}

void PrintGranted(const char* what, const ALLOCATOR_PROPERTIES& p) {
  std::printf("  %-5s %ld buffer(s) of %ld bytes (align %ld, prefix %ld)\n", what,
              static_cast<long>(p.cBuffers), static_cast<long>(p.cbBuffer),
              static_cast<long>(p.cbAlign), static_cast<long>(p.cbPrefix));
}

int Bench(const Options& o) {
  const AudioFormat format = Pcm16Format(44100, 2);
  Side ours, floor;
  if (!StartSide(true, format, &ours) || !StartSide(false, format, &floor)) return 1;
  // A second of audio, the largest block; any pattern will do.
  std::vector<BYTE> data(format.wave.nAvgBytesPerSec);
  for (size_t i = 0; i < data.size(); ++i) data[i] = static_cast<BYTE>(i * 7);

  std::printf("wine_push_bench, %d-bit, Wine %s: push of one block, PCM 44100 Hz 16-bit stereo\n",
              static_cast<int>(sizeof(void*) * 8), WineVersion());
  std::printf(
      "ours:  the Wav Source Filter -> Null Renderer, no clock\n"
      "floor: a minimal source of the bench -> Null Renderer, no clock: GetBuffer,\n"
      "       GetPointer, the same seven stamping calls, memcpy, Receive, Release\n");
  std::printf("allocator granted to the Null Renderer's input:\n");
  PrintGranted("ours", ours.graph->Granted());
  PrintGranted("floor", floor.graph->Granted());
  std::printf(
      "\nns per push: medians of %d rounds, ours and floor alternating, ~%g ms each;\n"
      "added = ours - floor per round (median [quartiles]); best = minimum of rounds\n",
      o.rounds, o.roundMs);
  std::printf(
      "block      bytes pushes     ours ns    floor ns ours/flr  added ns "
      "[quartiles]      best o/f best added\n");
  const BlockSize blocks[] = {{"1 frame", 1}, {"10 ms", 441}, {"100 ms", 4410}, {"1 s", 44100}};
  for (const BlockSize& block : blocks) {
    if (!MeasureBlock(o, block, format, ours, floor, data)) return 1;
  }
  std::fflush(stdout);
  return MeasureScaling(o, format, data) ? 0 : 1;
}

}  // namespace

int main(int argc, char** argv) {
  Options o;
  if (!ParseOptions(argc, argv, &o)) {
    std::fprintf(stderr,
                 "usage: wine_push_bench [--rounds N] [--round-ms M] [--scale-ms M]\n"
                 "                       [--scale-rounds N] [--scale-block-ms M]\n");
    return 2;
  }
  // The graphs' own threads and the pushing threads meet in the multithreaded apartment.
  if (!Ok(CoInitializeEx(nullptr, COINIT_MULTITHREADED), "bench", "CoInitializeEx")) return 1;
  const int result = Bench(o);
  CoUninitialize();
  return result;
}
