// Test-only exports of the Linux shared library (libwavsource.so), never of
// wavsource.dll. The stand-ins' section lives within one process, so a test of a
// binding reads what reached a device's section in its own process, through the
// library it feeds, with the device's own reader (feed/feed_reader.h); and it
// sees the library's live objects, handles, views and threads.
#pragma once

#include "platform.h"

extern "C" {

struct WavSourceProbe;

// What one read found: the reader's state (feed::FeedState: 0 none, 1 live,
// 2 ended, 3 another version, 4 invalid), the stream it is in and its format,
// and the bytes copied.
struct WavSourceProbeReading {
  UINT32 state;
  UINT32 streamId;
  UINT32 bytes;
  UINT32 formatBytes;
  BYTE format[40];
};

// The library's live counts, in this order.
enum WavSourceProbeCount {
  WAV_SOURCE_PROBE_OBJECTS,      // ActiveObjectCount
  WAV_SOURCE_PROBE_HANDLES,      // kernel handles open
  WAV_SOURCE_PROBE_VIEWS,        // file-mapping views mapped
  WAV_SOURCE_PROBE_THREADS,      // threads of CreateThread running
  WAV_SOURCE_PROBE_TASK_MEMORY,  // task-memory blocks in use
  WAV_SOURCE_PROBE_COUNTS
};

// A reader of the device's section, made before the stream it is to read begins
// (a reader in a stream goes on from the newest byte). With running, it holds a
// reader slot set running, as a capture program's device does while its graph
// runs, so that writes answer S_OK; each read keeps the slot fresh.
HRESULT WavSourceProbeOpen(UINT32 device, BOOL running, WavSourceProbe** probe);
// Catches up with the section and copies the whole frames ready in the reader's
// stream, at most capacity bytes. S_OK with bytes copied, S_FALSE with none;
// E_FAIL when the feed overwrote them during the copy.
HRESULT WavSourceProbeRead(WavSourceProbe* probe, void* out, UINT32 capacity,
                           WavSourceProbeReading* reading);
HRESULT WavSourceProbeClose(WavSourceProbe* probe);
// Stores count (at most WAV_SOURCE_PROBE_COUNTS) counts into counts.
HRESULT WavSourceProbeLiveCounts(LONG* counts, UINT32 count);
// As if regsvr32 /i:count had registered devices 1 to count (1 to
// WAV_SOURCE_MAX_DEVICES) in the registry's stand-in.
HRESULT WavSourceProbeRegisterDevices(UINT32 count);
}
