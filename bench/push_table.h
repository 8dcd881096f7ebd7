// The console reporter of push_bench. It shows the median of each benchmark's
// repetitions and keeps its real time per iteration, so that the run ends with one
// table: ns per push and GB/s for our
// push, memcpy of the same bytes and appsrc -> fakesink, and the ratios
// ours/memcpy and appsrc/ours.
#pragma once

#include <benchmark/benchmark.h>

#include <map>
#include <string>
#include <utility>

class PushTable : public benchmark::ConsoleReporter {
 public:
  // Colours only on a terminal.
  PushTable();
  void ReportRuns(const std::vector<Run>& runs) override;
  // Prints the table of what was reported; `absentWhy` explains a missing column.
  void Print(const std::string& appsrcAbsentWhy) const;

 private:
  // By benchmark name (push, memcpy, appsrc) and frames a push: ns per push.
  std::map<std::pair<std::string, int>, double> nanoseconds_;
};
