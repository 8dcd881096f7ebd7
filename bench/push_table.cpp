/*
 * Boils the repeated runs down to one median per benchmark and block size, then sets them side by
 * side. ReportRuns fills nanoseconds_ while the benchmarks run and Print only reads it, so Print
 * belongs after RunSpecifiedBenchmarks. A missing time travels as 0 through the rates and ratios
 * and comes out as "-".
 */
#include "push_table.h"

#include <cstdio>
#include <cstdlib>

#include <unistd.h>

#include "audio_blocks.h"

PushTable::PushTable() : ConsoleReporter(isatty(STDOUT_FILENO) ? OO_Defaults : OO_Tabular) {}

void PushTable::ReportRuns(const std::vector<Run>& runs) {
  // Each benchmark runs several times; the median stands for it, in the log as
  // in the table.
  std::vector<Run> medians;
  for (const Run& run : runs) {
    // A failed run is passed on so that the console shows its error, but it stores no time.
    if (run.error_occurred) {
      medians.push_back(run);
      continue;
    }
    if (run.run_type != Run::RT_Aggregate || run.aggregate_name != "median") continue;
    // The multiplier is units per second, so 0.25 in microseconds gives 0.25 * 1e9 / 1e6 = 250 ns.
    const double ns =
        run.GetAdjustedRealTime() * 1e9 / benchmark::GetTimeUnitMultiplier(run.time_unit);
    // The args text is the frame count given to Arg, so it matches the kBlockFrames values that
    // Print looks up.
    nanoseconds_[{run.run_name.function_name, std::atoi(run.run_name.args.c_str())}] = ns;
    medians.push_back(run);
  }
  if (!medians.empty()) ConsoleReporter::ReportRuns(medians);
}

namespace {

// "-" where a figure is missing.
std::string Figure(double value, const char* format) {
  if (value <= 0) return "-";
  char text[32];
  std::snprintf(text, sizeof text, format, value);
  return text;
}

}  // namespace

void PushTable::Print(const std::string& appsrcAbsentWhy) const {
  auto ns = [this](const char* name, int frames) {
    // Uses find because operator[] would insert missing keys and cannot be called in a const
    // method.
    auto found = nanoseconds_.find({name, frames});
    return found != nanoseconds_.end() ? found->second : 0.0;
  };
  std::printf("\n%-7s %8s | %10s %7s | %10s %7s | %10s %7s | %12s %11s\n", "block", "bytes",
              "ours ns", "GB/s", "memcpy ns", "GB/s", "appsrc ns", "GB/s", "ours/memcpy",
              "appsrc/ours");
  for (int frames : kBlockFrames) {
    const double bytes = static_cast<double>(BlockBytes(frames));
    const double ours = ns("push", frames);
    const double copy = ns("memcpy", frames);
    const double appsrc = ns("appsrc", frames);
    // Bytes per nanosecond are already 10^9 bytes per second: 1920 bytes in 100 ns print as 19.20.
    auto rate = [bytes](double t) { return t > 0 ? bytes / t : 0.0; };
    // Either time missing gives 0, which also avoids dividing by zero.
    auto ratio = [](double a, double b) { return a > 0 && b > 0 ? a / b : 0.0; };
    char block[16];
    std::snprintf(block, sizeof block, "%d ms", BlockMilliseconds(frames));
    std::printf("%-7s %8.0f | %10s %7s | %10s %7s | %10s %7s | %12s %11s\n", block, bytes,
                Figure(ours, "%.0f").c_str(), Figure(rate(ours), "%.2f").c_str(),
                Figure(copy, "%.0f").c_str(), Figure(rate(copy), "%.2f").c_str(),
                Figure(appsrc, "%.0f").c_str(), Figure(rate(appsrc), "%.2f").c_str(),
                Figure(ratio(ours, copy), "%.2f").c_str(),
                Figure(ratio(appsrc, ours), "%.1f").c_str());
  }
  std::printf(
      "(GB/s: 10^9 bytes a second; ours/memcpy: time of a push over the copy of its bytes;\n"
      " appsrc/ours: time of an appsrc buffer over ours, the factor by which we are faster)\n");
  if (!appsrcAbsentWhy.empty()) std::printf("appsrc -> fakesink: %s\n", appsrcAbsentWhy.c_str());
}
