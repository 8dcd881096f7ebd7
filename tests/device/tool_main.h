// The main of the capture test tools that use COM (device_producer,
// device_recorder): a crash ends the process with its code, the command line is
// parsed, and the tool runs in the multithreaded apartment, its objects gone
// before COM is.
#pragma once

#include <cstdio>

#include "child_process.h"
#include "platform.h"

// Settings: the tool's options; Tool(const Settings&) with int Run().
template <typename Tool, typename Settings>
int ToolMain(int argc, char** argv, bool (*parse)(int, char**, Settings*)) {
  ReportCrashesAsExitCodes();
  Settings settings;
  if (!parse(argc, argv, &settings)) return 1;
  if (CoInitializeEx(nullptr, COINIT_MULTITHREADED) != S_OK) {
    std::printf("error: CoInitializeEx failed\n");
    return 1;
  }
  int result;
  {
    Tool tool(settings);
    result = tool.Run();
  }
  CoUninitialize();
  return result;
}
