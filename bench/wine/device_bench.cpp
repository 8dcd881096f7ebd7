// device_bench: the capture device under Wine, from a producer's Push to a capture
// program's Receive, against the floor of the same two processes handing the same
// blocks through a plain shared ring and an event.
//
// Ours: a producer process pushes 10 ms blocks in real time into the Wav Source
// Device Feed; a capture process runs Wav Source Device (10 ms buffers, its
// default) -> Sample Grabber under the graph's own clock, and its grabber's
// callback, on the device's streaming thread, notes when the first frame of each
// block arrives. The grabber is the capture program's sink, as a capture program's
// own sink takes each sample and returns; with --sink renderer it hands the
// samples on to a Null Renderer, which waits on the clock for each (the cost of
// that scheduling, on the device's thread, then counts as ours). Floor: a producer process writes
// the same blocks into a ring in a section and sets an event; a consumer process's thread waits on
// the event and copies each block out. Converting: ours again, the producer pushing
// 44.1 kHz blocks of 10 ms (441 frames) and the capture program asking for 48 kHz
// through IAMStreamConfig::SetFormat before it connects, so that every block goes
// through the device's rate conversion; block n's first frame is found by counting
// output frames from a marked first frame (bench_table.h), and arrives with the
// buffer that holds it, so its latency includes what the converter holds back.
// Every side shares the producer's pacing and the consumer's bookkeeping
// (bench_table.h), and the performance counter, which all processes of the
// machine share, so that push and arrival times compare directly. The sides run
// in turn, each round starting with the next, so that the machine's load moves
// all alike; each run starts both its processes afresh.
//
// The parent runs the rounds and prints one table; the children are this program
// again, with --role=feed|capture|floor-producer|floor-consumer.
//
// Usage: device_bench [--rounds N] [--seconds S] [--warmup S] [--clock graph|none]
//                     [--sink grabber|renderer] [--server-pid PID]
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "bench_roles.h"
#include "bench_stats.h"
#include "bench_table.h"
#include "child_process.h"
#include "wine_version.h"

namespace bench {
namespace {

struct Options {
  int rounds = 3;          // rounds, each of one run of every side
  double seconds = 20;     // stream length of each run
  double warmup = 1;       // seconds of each run left out at its start
  bool graphClock = true;  // the capture graph keeps its clock
  bool renderer = false;   // a Null Renderer after the grabber
  uint32_t serverPid = 0;  // Linux process id of the prefix's wineserver, 0: unknown
};

// The blocks left out at the end of each run, so that its end does not count.
constexpr uint32_t kTailBlocks = 50;
// How long a child may take beyond its stream.
constexpr auto kChildSlack = std::chrono::seconds(90);
// How long the consumer may take to get ready for the producer.
constexpr DWORD kReadyMs = 60000;

bool ParseOptions(int argc, char** argv, Options* o) {
  for (int i = 1; i < argc; ++i) {
    const std::string arg = argv[i];
    if (i + 1 >= argc) return false;
    const std::string value = argv[++i];
    if (arg == "--clock") {
      if (value != "graph" && value != "none") return false;
      o->graphClock = value == "graph";
      continue;
    }
    if (arg == "--sink") {
      if (value != "grabber" && value != "renderer") return false;
      o->renderer = value == "renderer";
      continue;
    }
    const double number = std::atof(value.c_str());
    if (number <= 0) return false;
    if (arg == "--rounds") {
      o->rounds = static_cast<int>(number);
    } else if (arg == "--seconds") {
      o->seconds = number;
    } else if (arg == "--warmup") {
      o->warmup = number;
    } else if (arg == "--server-pid") {
      o->serverPid = static_cast<uint32_t>(number);
    } else {
      return false;
    }
  }
  // Room for a window of at least a second.
  return o->rounds >= 1 && (o->seconds - o->warmup) * 100 >= kTailBlocks + 100;
}

struct Side {
  const char* name;
  const char* consumerRole;
  const char* producerRole;
  bool converting;
};

// In the order of the first round; each later round starts one further on.
constexpr int kSides = 3;
const Side kSideList[kSides] = {
    {"ours", "capture", "feed", false},
    {"floor", "floor-consumer", "floor-producer", false},
    {"converting", "capture", "feed", true},
};

// What a side measured, over all its rounds.
struct SideFigures {
  std::vector<double> latencyMs;  // the window's blocks of every round
  std::vector<double> roundMedian, roundP99, roundCpu;
  uint64_t windowBlocks = 0;     // blocks of the windows
  uint64_t windowIntervals = 0;  // block times the windows' figures span
  uint64_t lost = 0;
  uint64_t buffers = 0;  // in the windows
  uint64_t offFirst = 0;
  uint64_t pushedNone = 0;
  double wallSeconds = 0;
  int64_t timesCpu = 0;  // 100 ns units
  int64_t runNs = 0;
  int64_t voluntary = 0;
  int64_t involuntary = 0;
  int64_t serverNs = 0;
  bool linuxFigures = true;
  bool serverFigures = true;
  bool clock = false;
  int redirected = 0;
  uint32_t bufferBytes = 0;
  uint32_t bufferCount = 0;
  uint64_t calls[import_counter::kFunctions] = {};  // in the windows
  uint64_t callsBefore = 0;                         // from the device's making to the first window
  uint64_t framesInserted = 0;
  uint64_t framesDropped = 0;
  uint64_t framesConverted = 0;
  uint64_t samplesClipped = 0;
  LONG conversion = WAV_SOURCE_CONVERSION_NONE;  // the last round's
  LONGLONG conversionLatency = 0;                // its delay, 100 ns units
  uint64_t marksAt = 0;                          // converting: the marks where counted,
  uint64_t marksOff = 0;                         // elsewhere,
  uint64_t marksPushed = 0;                      // and pushed
};

// Runs one child to its end on a thread of its own, and says when it ended.
class Child {
 public:
  Child() : ended_(CreateEventW(nullptr, TRUE, FALSE, nullptr)) {}
  ~Child() {
    Join();
    if (ended_ != nullptr) CloseHandle(ended_);
  }
  void Start(const std::string& arguments, std::chrono::milliseconds bound) {
    thread_ = std::thread([this, arguments, bound] {
      run_ = RunThisProgram(arguments, bound);
      SetEvent(ended_);
    });
  }
  void Join() {
    if (thread_.joinable()) thread_.join();
  }
  HANDLE Ended() const { return ended_; }
  // After Join: whether it ran to a good end; else what it said is printed.
  bool Succeeded(const char* what) const {
    const bool good = run_.started && run_.ended && run_.exitCode == 0;
    if (!good || !run_.output.empty()) {
      std::fprintf(stderr, "%s (%s, exit code 0x%lx) said:\n%s\n", what,
                   !run_.started ? "not started"
                   : !run_.ended ? "ended after its bound"
                                 : "ended",
                   static_cast<unsigned long>(run_.exitCode), run_.output.c_str());
    }
    return good;
  }

 private:
  const HANDLE ended_;
  std::thread thread_;
  ChildRun run_;
};

int64_t Delta(int64_t start, int64_t end, bool* known) {
  if (start < 0 || end < 0) *known = false;
  return end - start;
}

// What one run left in the table, added to the side's figures.
bool Collect(const SharedTable& table, SideFigures* f) {
  const TableHeader& h = *table.Header();
  if (h.windowRead != 2) {
    std::fprintf(stderr, "error: the window's last block never arrived (%u buffers came)\n",
                 h.buffers);
    return false;
  }
  const double frequency = static_cast<double>(CounterFrequency());
  std::vector<double> round;
  for (uint32_t n = h.windowFirst; n <= h.windowLast; ++n) {
    const BlockTimes& block = table.Block(n);
    if (block.arrived == 0) {
      ++f->lost;
      continue;
    }
    round.push_back(static_cast<double>(block.arrived - block.pushed) * 1000 / frequency);
  }
  f->latencyMs.insert(f->latencyMs.end(), round.begin(), round.end());
  f->roundMedian.push_back(Median(round));
  f->roundP99.push_back(Quantile(round, 0.99));
  f->windowBlocks += h.windowLast - h.windowFirst + 1;
  f->windowIntervals += h.windowLast - h.windowFirst;
  f->buffers += h.windowBuffers;
  f->offFirst += h.offFirst;
  f->pushedNone += h.pushedNone;
  const ThreadFigures& a = h.windowStart;
  const ThreadFigures& b = h.windowEnd;
  const double wall = static_cast<double>(b.counter - a.counter) / frequency;
  f->wallSeconds += wall;
  f->timesCpu += b.timesCpu - a.timesCpu;
  const int64_t run = Delta(a.runNs, b.runNs, &f->linuxFigures);
  f->runNs += run;
  f->roundCpu.push_back(static_cast<double>(run) / 1e6 / wall * 60);
  f->voluntary += Delta(a.voluntary, b.voluntary, &f->linuxFigures);
  f->involuntary += Delta(a.involuntary, b.involuntary, &f->linuxFigures);
  f->serverNs += Delta(a.serverRunNs, b.serverRunNs, &f->serverFigures);
  f->clock = h.hadClock != 0;
  f->redirected = static_cast<int>(h.redirected);
  f->bufferBytes = h.bufferBytes;
  f->bufferCount = h.bufferCount;
  for (int i = 0; i < import_counter::kFunctions; ++i) {
    f->calls[i] += h.callsEnd.count[i] - h.callsStart.count[i];
    f->callsBefore += h.callsStart.count[i];
  }
  f->framesInserted += h.device.framesInserted;
  f->framesDropped += h.device.framesDropped;
  f->framesConverted += h.conversion.framesConverted;
  f->samplesClipped += h.conversion.samplesClipped;
  f->conversion = h.conversion.conversion;
  f->conversionLatency = h.conversion.latency;
  f->marksAt += h.marksAt;
  f->marksOff += h.marksOff;
  if (h.converting != 0) f->marksPushed += (h.blocks - 1) / kMarkEvery + 1;
  return true;
}

// One run of a side: its consumer, then its producer once the consumer is ready.
bool RunSide(const Side& side, const Options& o, HANDLE ready, HANDLE stop, SideFigures* f) {
  const uint32_t blocks = static_cast<uint32_t>(o.seconds * 100);
  SharedTable table;
  if (!table.Create(blocks)) {
    PrintLastError("bench", "CreateFileMapping(table)");
    return false;
  }
  TableHeader* header = table.Header();
  header->windowFirst = static_cast<uint32_t>(o.warmup * 100) + 1;
  header->windowLast = blocks - kTailBlocks;
  header->graphClock = o.graphClock ? 1 : 0;
  header->renderer = o.renderer ? 1 : 0;
  header->converting = side.converting ? 1 : 0;
  header->serverPid = o.serverPid;
  ResetEvent(ready);
  ResetEvent(stop);

  const auto bound = std::chrono::milliseconds(blocks * 10) + kChildSlack;
  Child consumer, producer;
  consumer.Start(std::string("--role=") + side.consumerRole, bound);
  const HANDLE waits[2] = {ready, consumer.Ended()};
  const bool consumerReady = WaitForMultipleObjects(2, waits, FALSE, kReadyMs) == WAIT_OBJECT_0;
  if (consumerReady) {
    producer.Start(std::string("--role=") + side.producerRole, bound);
    producer.Join();
  } else {
    std::fprintf(stderr, "error: %s: the consumer did not get ready\n", side.name);
  }
  SetEvent(stop);
  consumer.Join();
  const bool consumerGood = consumer.Succeeded(side.consumerRole);
  const bool producerGood = !consumerReady || producer.Succeeded(side.producerRole);
  return consumerReady && consumerGood && producerGood && Collect(table, f);
}

double PerMinute(double ms, double seconds) { return seconds > 0 ? ms / seconds * 60 : 0; }

const char* Verdict(bool met) { return met ? "met" : "MISSED"; }

// WAV_SOURCE_CONVERSION_...'s name.
const char* ConversionName(LONG conversion) {
  switch (conversion) {
    case WAV_SOURCE_CONVERSION_COPY:
      return "copy";
    case WAV_SOURCE_CONVERSION_SAMPLES:
      return "samples";
    case WAV_SOURCE_CONVERSION_FULL:
      return "full";
    default:
      return "none";
  }
}

// The table's columns: a label, the three sides, the two ratios, the goal.
constexpr int kLabelWidth = 34;
constexpr int kFiguresWidth = kLabelWidth + 1 + 10 + 1 + 10 + 1 + 10 + 1 + 11 + 1 + 10;

// One row: the sides' figures with `decimals` places, the ratios ours/floor and
// converting/ours unless `ratios` is false, the goal, and the converting side's
// goal beneath it in the goal column.
void Row(const char* label, int decimals, double ours, double floor, double converting, bool ratios,
         const std::string& goal, const std::string& convertingGoal = "") {
  char line[256];
  if (ratios) {
    std::snprintf(line, sizeof line, "%-*s %10.*f %10.*f %10.2f %11.*f %10.2f  %s", kLabelWidth,
                  label, decimals, ours, decimals, floor, ours / floor, decimals, converting,
                  converting / ours, goal.c_str());
  } else {
    std::snprintf(line, sizeof line, "%-*s %10.*f %10.*f %10s %11.*f %10s  %s", kLabelWidth, label,
                  decimals, ours, decimals, floor, "", decimals, converting, "", goal.c_str());
  }
  std::string text = line;
  text.erase(text.find_last_not_of(' ') + 1);
  std::printf("%s\n", text.c_str());
  if (!convertingGoal.empty()) std::printf("%*s  %s\n", kFiguresWidth, "", convertingGoal.c_str());
}

std::string Goal(const char* what, bool met) { return std::string(what) + ": " + Verdict(met); }

double PerBlock(int64_t count, uint64_t blocks) {
  return static_cast<double>(count) / static_cast<double>(blocks);
}

// The allocations and kernel objects wavsource.dll made in a side's windows.
void PrintCalls(const char* name, const SideFigures& f) {
  uint64_t calls = 0;
  std::string which;
  for (int i = 0; i < import_counter::kFunctions; ++i) {
    calls += f.calls[i];
    if (f.calls[i] != 0) which += std::string(" ") + import_counter::Name(i);
  }
  std::printf(
      "%s: %llu calls over the %llu blocks of the windows%s (%llu before them: making,\n"
      "connecting and starting the devices, and setting up the stream's conversion);\n"
      "none per block: %s\n",
      name, static_cast<unsigned long long>(calls),
      static_cast<unsigned long long>(f.windowIntervals), which.c_str(),
      static_cast<unsigned long long>(f.callsBefore),
      Verdict(f.redirected > 0 && calls < f.windowIntervals / 100));
}

// The device's counts and its conversion's (IWavSourceDeviceStatus2) of a side.
void PrintDevice(const char* name, const SideFigures& f) {
  std::printf(
      "%s: %llu frames of silence inserted, %llu dropped; %llu blocks found off a buffer's\n"
      "  start; %llu pushes found no device running; conversion %s: %llu frames converted,\n"
      "  %llu samples clipped, its delay %.3f ms\n",
      name, static_cast<unsigned long long>(f.framesInserted),
      static_cast<unsigned long long>(f.framesDropped), static_cast<unsigned long long>(f.offFirst),
      static_cast<unsigned long long>(f.pushedNone), ConversionName(f.conversion),
      static_cast<unsigned long long>(f.framesConverted),
      static_cast<unsigned long long>(f.samplesClipped),
      static_cast<double>(f.conversionLatency) / 1e4);
}

void PrintTable(const Options& o, const SideFigures& ours, const SideFigures& floor,
                const SideFigures& converting) {
  const uint32_t blocks = static_cast<uint32_t>(o.seconds * 100);
  std::printf(
      "device_bench, %d-bit, Wine %s: from a producer's push of a 10 ms block to a capture\n"
      "program's receipt of its first frame, PCM 48000 Hz 16-bit stereo; %d round(s) of %g s\n"
      "a side, the sides in turn, each run in two processes started afresh\n",
      static_cast<int>(sizeof(void*) * 8), WineVersion(), o.rounds, o.seconds);
  std::printf(
      "ours:  producer -> Wav Source Device Feed ... Wav Source Device -> Sample Grabber%s,\n"
      "       %s, %u buffers of %u bytes (%g ms); the\n"
      "       grabber's callback on the device's streaming thread notes each block\n"
      "floor: producer writes the block into a ring in a section and sets an event; the\n"
      "       consumer's thread waits on the event and copies the block out\n"
      "converting: ours, the producer pushing %u Hz 16-bit stereo (%u frames a block), the\n"
      "       capture program setting %u Hz 16-bit stereo by IAMStreamConfig::SetFormat\n"
      "       before connecting; block n's first frame is the output frame (n - 1) x %u\n"
      "       after the stream's marked first frame, and arrives with the buffer holding it\n"
      "window: blocks %u to %u of each run (%g s left out at the start)\n\n",
      o.renderer ? " -> Null Renderer" : "", ours.clock ? "the graph's own clock" : "no clock",
      ours.bufferCount, ours.bufferBytes, ours.bufferBytes * 1000.0 / (kRate * kFrameBytes),
      kConvertingRate, FeedBlockFrames(true), kRate, kBlockFrames,
      static_cast<unsigned>(o.warmup * 100) + 1, blocks - kTailBlocks, o.warmup);

  const double oursMedian = Median(ours.latencyMs), floorMedian = Median(floor.latencyMs);
  const double convertingMedian = Median(converting.latencyMs);
  const double oursP99 = Quantile(ours.latencyMs, 0.99);
  const double floorP99 = Quantile(floor.latencyMs, 0.99);
  std::printf("%-*s %10s %10s %10s %11s %10s  %s\n", kLabelWidth, "", "ours", "floor", "ours/floor",
              "converting", "conv/ours", "goal");
  Row("latency median, ms", 3, oursMedian, floorMedian, convertingMedian, true,
      Goal("ours <= floor + 10 ms", oursMedian <= floorMedian + 10));
  Row("latency 99th percentile, ms", 3, oursP99, floorP99, Quantile(converting.latencyMs, 0.99),
      true, Goal("ours < 20 ms", oursP99 < 20));
  Row("latency maximum, ms", 3, Quantile(ours.latencyMs, 1), Quantile(floor.latencyMs, 1),
      Quantile(converting.latencyMs, 1), false, "");
  std::printf("%-*s %10llu %10llu %10s %11llu %10s   of %llu\n", kLabelWidth,
              "blocks that never arrived", static_cast<unsigned long long>(ours.lost),
              static_cast<unsigned long long>(floor.lost), "",
              static_cast<unsigned long long>(converting.lost), "",
              static_cast<unsigned long long>(ours.windowBlocks));

  const bool linuxFigures = ours.linuxFigures && floor.linuxFigures && converting.linuxFigures;
  const auto cpu = [](const SideFigures& f) {
    return PerMinute(static_cast<double>(f.runNs) / 1e6, f.wallSeconds);
  };
  if (linuxFigures) {
    Row("thread CPU, ms per minute", 1, cpu(ours), cpu(floor), cpu(converting), true,
        Goal("ours <= 1.2 x floor", cpu(ours) <= 1.2 * cpu(floor)),
        Goal("converting <= 1.1 x ours", cpu(converting) <= 1.1 * cpu(ours)));
  }
  const auto times = [](const SideFigures& f) {
    return PerMinute(static_cast<double>(f.timesCpu) / 1e4, f.wallSeconds);
  };
  Row("  the same by GetThreadTimes", 1, times(ours), times(floor), times(converting), true, "");
  if (linuxFigures) {
    Row("thread's waits that blocked, /block", 2, PerBlock(ours.voluntary, ours.windowIntervals),
        PerBlock(floor.voluntary, floor.windowIntervals),
        PerBlock(converting.voluntary, converting.windowIntervals), false, "");
    Row("thread preempted, per block", 3, PerBlock(ours.involuntary, ours.windowIntervals),
        PerBlock(floor.involuntary, floor.windowIntervals),
        PerBlock(converting.involuntary, converting.windowIntervals), false, "");
  }
  if (ours.serverFigures && floor.serverFigures && converting.serverFigures && o.serverPid != 0) {
    const auto server = [](const SideFigures& f) {
      return PerMinute(static_cast<double>(f.serverNs) / 1e6, f.wallSeconds);
    };
    Row("wineserver CPU, ms per minute", 1, server(ours), server(floor), server(converting), true,
        "");
  }
  const auto buffers = [](const SideFigures& f) {
    return static_cast<double>(f.buffers) / static_cast<double>(f.windowIntervals);
  };
  Row("buffers per block", 2, buffers(ours), buffers(floor), buffers(converting), false, "");
  std::printf(
      "converting less ours: latency median %+.3f ms, 99th percentile %+.3f ms; the\n"
      "conversion's delay (IWavSourceDeviceStatus2) %.3f ms\n",
      convertingMedian - oursMedian, Quantile(converting.latencyMs, 0.99) - oursP99,
      static_cast<double>(converting.conversionLatency) / 1e4);

  std::printf(
      "\nallocations and kernel objects made by wavsource.dll (%d of its imports counted):\n",
      ours.redirected);
  PrintCalls("ours", ours);
  PrintCalls("converting", converting);
  std::printf("device:\n");
  PrintDevice("ours", ours);
  PrintDevice("converting", converting);
  std::printf(
      "converting: %llu of the %llu marks found where the count puts them, %llu elsewhere\n",
      static_cast<unsigned long long>(converting.marksAt),
      static_cast<unsigned long long>(converting.marksPushed),
      static_cast<unsigned long long>(converting.marksOff));
  std::printf("per round: latency median / 99th percentile, ms; thread CPU, ms per minute\n");
  const SideFigures* sides[kSides] = {&ours, &floor, &converting};
  for (size_t r = 0; r < static_cast<size_t>(o.rounds); ++r) {
    std::printf("  %zu", r + 1);
    for (int i = 0; i < kSides; ++i) {
      const SideFigures& f = *sides[i];
      if (r >= f.roundMedian.size()) continue;
      std::printf("  %s %7.3f / %7.3f %7.1f", kSideList[i].name, f.roundMedian[r], f.roundP99[r],
                  f.roundCpu[r]);
    }
    std::printf("\n");
  }
  if (!linuxFigures) {
    std::printf("(the threads were not found among Linux's: CPU by GetThreadTimes alone)\n");
  }
}

int Bench(const Options& o) {
  const HANDLE ready = NamedEvent(kReadyName);
  const HANDLE stop = NamedEvent(kStopName);
  if (ready == nullptr || stop == nullptr) {
    PrintLastError("bench", "CreateEvent");
    return 1;
  }
  SideFigures figures[kSides];
  bool good = true;
  for (int r = 0; r < o.rounds && good; ++r) {
    // Each round starts with the next side, so that none always goes first.
    for (int i = 0; i < kSides && good; ++i) {
      const int side = (r + i) % kSides;
      good = RunSide(kSideList[side], o, ready, stop, &figures[side]);
    }
  }
  CloseHandle(ready);
  CloseHandle(stop);
  if (!good) return 1;
  PrintTable(o, figures[0], figures[1], figures[2]);
  return 0;
}

}  // namespace
}  // namespace bench

int main(int argc, char** argv) {
  const std::string role = CommandLineValue("role");
  if (!role.empty()) {
    ReportCrashesAsExitCodes();
    if (role == "feed") return bench::RunFeedProducer();
    if (role == "capture") return bench::RunCapture();
    if (role == "floor-producer") return bench::RunFloorProducer();
    if (role == "floor-consumer") return bench::RunFloorConsumer();
    std::fprintf(stderr, "error: no role %s\n", role.c_str());
    return 2;
  }
  bench::Options o;
  if (!bench::ParseOptions(argc, argv, &o)) {
    std::fprintf(stderr,
                 "usage: device_bench [--rounds N] [--seconds S] [--warmup S] "
                 "[--clock graph|none] [--sink grabber|renderer]\n"
                 "                    [--server-pid PID]\n");
    return 2;
  }
  return bench::Bench(o);
}
