// Pushes per second from N filters in N graphs, each pushed from its own thread,
// for N = 1, 2, 4, 8 and the number of cores, 10 ms blocks. Nothing is shared
// between filters on the push path, so the total should grow with N up to the core
// count. Two placements: each thread makes its own filter (the heap then puts it
// near nothing of another thread's), and one thread makes them all, one after the
// other, as a host would, which puts the objects of different filters side by side
// in memory and shows any false sharing between them. Each figure is the best of
// three runs: other load on the machine only ever lowers a figure.
//   push_scaling [SECONDS]
#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <thread>
#include <vector>

#include "audio_blocks.h"
#include "connected_filter.h"

namespace {

using Clock = std::chrono::steady_clock;

// What one thread did; on a cache line of its own.
struct alignas(64) ThreadResult {
  double pushesPerSecond = 0;
  bool failed = false;
};

// Where the filters are made, or the copy alone: the machine's own scaling of the
// one copy a push makes, which no filter can beat.
enum class Placement { kOwnThread, kOneThread, kCopyOnly };

// Runs `step` for `seconds` and records its rate; a step that returns false fails.
template <typename Step>
void RunFor(double seconds, ThreadResult* result, Step step) {
  const auto start = Clock::now();
  const auto end = start + std::chrono::duration<double>(seconds);
  long steps = 0;
  auto now = start;
  while (now < end) {
    for (int i = 0; i < 256; ++i) {
      if (!step()) {
        result->failed = true;
        return;
      }
    }
    steps += 256;
    now = Clock::now();
  }
  result->pushesPerSecond = steps / std::chrono::duration<double>(now - start).count();
}

void PushFor(ConnectedFilter& filter, double seconds, int frames, ThreadResult* result) {
  const std::vector<BYTE> data(BlockBytes(frames), 0x5a);
  RunFor(seconds, result, [&] { return filter.Push(data.data(), frames) == S_OK; });
}

// The copy into a buffer of one second, as the allocator's, from the thread's own data.
void CopyFor(double seconds, int frames, ThreadResult* result) {
  const std::vector<BYTE> data(BlockBytes(frames), 0x5a);
  std::vector<BYTE> buffer(BlockBytes(kSampleRate));
  RunFor(seconds, result, [&] {
    std::memcpy(buffer.data(), data.data(), data.size());
    // Keeps the copy: the compiler must assume the buffer is read.
    asm volatile("" : : "r"(buffer.data()) : "memory");
    return true;
  });
}

// Total pushes (or copies) per second of `threads` threads, or a negative figure
// on failure.
double PushesPerSecond(int threads, Placement placement, double seconds, int frames) {
  std::vector<std::unique_ptr<ConnectedFilter>> filters(static_cast<size_t>(threads));
  if (placement == Placement::kOneThread) {
    for (auto& filter : filters) {
      filter = std::make_unique<ConnectedFilter>();
      if (!filter->Start()) return -1;
    }
  }
  std::vector<ThreadResult> results(static_cast<size_t>(threads));
  std::atomic<int> ready{0};
  std::vector<std::thread> workers;
  for (int t = 0; t < threads; ++t) {
    workers.emplace_back([&, t] {
      ThreadResult& result = results[static_cast<size_t>(t)];
      std::unique_ptr<ConnectedFilter>& filter = filters[static_cast<size_t>(t)];
      if (placement == Placement::kOwnThread) {
        filter = std::make_unique<ConnectedFilter>();
        result.failed = !filter->Start();
      }
      // Start together, so that the threads overlap for the whole run.
      ready.fetch_add(1);
      while (ready.load() < threads) std::this_thread::yield();
      if (result.failed) return;
      if (placement == Placement::kCopyOnly) {
        CopyFor(seconds, frames, &result);
      } else {
        PushFor(*filter, seconds, frames, &result);
      }
      if (placement == Placement::kOwnThread) filter.reset();
    });
  }
  for (std::thread& worker : workers) worker.join();
  double total = 0;
  for (const ThreadResult& result : results) {
    if (result.failed) return -1;
    total += result.pushesPerSecond;
  }
  return total;
}

double BestOfThree(int threads, Placement placement, double seconds, int frames) {
  double best = 0;
  for (int run = 0; run < 3; ++run) {
    const double figure = PushesPerSecond(threads, placement, seconds, frames);
    if (figure < 0) return -1;
    best = std::max(best, figure);
  }
  return best;
}

}  // namespace

int main(int argc, char** argv) {
  const double seconds = argc > 1 ? std::atof(argv[1]) : 0.5;
  const int cores = static_cast<int>(std::max(1u, std::thread::hardware_concurrency()));
  std::vector<int> counts = {1, 2, 4, 8};
  counts.erase(std::remove_if(counts.begin(), counts.end(), [cores](int n) { return n > cores; }),
               counts.end());
  if (counts.back() != cores) counts.push_back(cores);

  const int frames = kBlockFrames[0];
  std::printf(
      "Scaling: N filters in N graphs, one thread each, %d ms blocks, best of 3 runs of "
      "%.1f s, %d cores\n",
      BlockMilliseconds(frames), seconds, cores);
  std::printf("%8s | %-44s | %-44s | %-29s\n", "", "each filter made on its own thread",
              "all filters made on one thread", "memcpy alone, for the machine");
  std::printf("%8s | %14s %14s %14s | %14s %14s %14s | %14s %14s\n", "threads", "pushes/s",
              "per thread", "total/(N x 1)", "pushes/s", "per thread", "total/(N x 1)", "copies/s",
              "total/(N x 1)");
  const Placement placements[] = {Placement::kOwnThread, Placement::kOneThread,
                                  Placement::kCopyOnly};
  double one[3] = {0, 0, 0};
  for (int n : counts) {
    std::printf("%8d", n);
    for (int p = 0; p < 3; ++p) {
      const double total = BestOfThree(n, placements[p], seconds, frames);
      if (total < 0) {
        std::printf("  a push failed\n");
        return 1;
      }
      if (n == 1) one[p] = total;
      if (placements[p] == Placement::kCopyOnly) {
        std::printf(" | %14.0f %14.2f", total, total / (n * one[p]));
      } else {
        std::printf(" | %14.0f %14.0f %14.2f", total, total / n, total / (n * one[p]));
      }
    }
    std::printf("\n");
  }
  std::printf(
      "(the target is total/(N x 1) >= 0.8 up to the core count; other load on the\n"
      " machine lowers it, most at N = cores. The copy alone shares nothing between\n"
      " threads: where it scales no better than the filters, the machine is the limit)\n");
  return 0;
}
