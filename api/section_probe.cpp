/*
 * Lets a test look into a device's section from the process that feeds it. Open builds a probe
 * from a mapped section, a reader over its memory and, on request, a reader slot; Read refreshes
 * that reader and copies out what is ready, and Close tears it all down. The probe takes no lock
 * of its own. The last two functions need no probe: one samples the library's live counters, the
 * other writes the registered device count.
 */
#include "api/section_probe.h"

#include <new>

#include "base/result_macros.h"
#include "base/unknown_base.h"
#include "feed/device_names.h"
#include "feed/feed_clock.h"
#include "feed/feed_reader.h"
#include "feed/reader_slots.h"
#include "feed/section_view.h"
#include "platform/kernel_objects.h"
#include "platform/registry.h"
#include "platform/task_memory.h"

static_assert(sizeof(WavSourceProbeReading::format) == feed::kMaxFormatBytes,
              "a reading holds any stream's format");

struct WavSourceProbe {
  SectionView section;
  feed::FeedReader* reader = nullptr;
  feed::SlotHold slot;
  bool running = false;

  // The body runs before the members are destroyed, so the slot is released and the reader deleted
  // while the section object still exists.
  ~WavSourceProbe() {
    if (slot.slot >= 0) feed::ReleaseSlot(Header(), &slot);
    delete reader;
  }
  feed::SectionHeader* Header() { return static_cast<feed::SectionHeader*>(section.Memory()); }
};

extern "C" HRESULT WavSourceProbeOpen(UINT32 device, BOOL running, WavSourceProbe** probe) {
  RETURN_HR_IF_NULL(E_POINTER, probe);
  *probe = nullptr;
  feed::DeviceNames names;
  if (!feed::DescribeDevice(device, &names)) return E_INVALIDARG;
  auto* made = new (std::nothrow) WavSourceProbe;
  RETURN_HR_IF_NULL(E_OUTOFMEMORY, made);
  // From here failures collect in hr and leave by one exit, where deleting the probe undoes
  // whatever steps succeeded.
  HRESULT hr = made->section.Open(names);
  if (SUCCEEDED(hr)) {
    made->reader = new (std::nothrow) feed::FeedReader(made->section.Memory());
    if (made->reader == nullptr) hr = E_OUTOFMEMORY;
  }
  if (SUCCEEDED(hr) && running) {
    made->running = true;
    if (!feed::ClaimSlot(made->Header(), feed::CounterMs(), &made->slot) ||
        !feed::KeepSlot(made->Header(), &made->slot, feed::kSlotRunning, feed::CounterMs())) {
      hr = E_FAIL;
    }
  }
  if (FAILED(hr)) {
    delete made;
    return hr;
  }
  // A reader that has looked once enters every stream begun after it at its start.
  made->reader->Refresh();
  *probe = made;
  return S_OK;
}

extern "C" HRESULT WavSourceProbeRead(WavSourceProbe* probe, void* out, UINT32 capacity,
                                      WavSourceProbeReading* reading) {
  RETURN_HR_IF_NULL(E_POINTER, probe);
  RETURN_HR_IF_NULL(E_POINTER, reading);
  if (out == nullptr && capacity != 0) return E_POINTER;
  // This comes before the reading is cleared, so a failure here leaves the caller's record
  // untouched.
  if (probe->running &&
      !feed::KeepSlot(probe->Header(), &probe->slot, feed::kSlotRunning, feed::CounterMs())) {
    return E_FAIL;
  }
  *reading = {};
  reading->state = static_cast<UINT32>(probe->reader->Refresh());
  reading->streamId = probe->reader->StreamId();
  const feed::FeedFormat& format = probe->reader->Format();
  // In other states formatBytes stays 0 from the clearing above.
  if (reading->state == static_cast<UINT32>(feed::FeedState::kLive) ||
      reading->state == static_cast<UINT32>(feed::FeedState::kEnded)) {
    reading->formatBytes = format.size;
    std::memcpy(reading->format, format.bytes, format.size);
  }
  uint32_t bytes = probe->reader->Available();
  // Cuts to whole frames: capacity 10 with a blockAlign of 4 gives 8 bytes. A capacity below one
  // frame gives 0, hence S_FALSE even though audio is waiting.
  if (bytes > capacity) bytes = capacity - capacity % format.blockAlign;
  // On failure the state, stream and format are already filled in, but bytes is still 0.
  if (!probe->reader->Read(static_cast<uint8_t*>(out), bytes)) return E_FAIL;
  reading->bytes = bytes;
  return bytes != 0 ? S_OK : S_FALSE;
}

extern "C" HRESULT WavSourceProbeClose(WavSourceProbe* probe) {
  RETURN_HR_IF_NULL(E_POINTER, probe);
  // The probe is a plain pointer, not a table handle, so it must not be used or closed again.
  delete probe;
  return S_OK;
}

extern "C" HRESULT WavSourceProbeLiveCounts(LONG* counts, UINT32 count) {
  RETURN_HR_IF_NULL(E_POINTER, counts);
  if (count > WAV_SOURCE_PROBE_COUNTS) return E_INVALIDARG;
  // The order must match WavSourceProbeCount. The values are read one after another, not as one
  // snapshot.
  const LONG all[WAV_SOURCE_PROBE_COUNTS] = {
      ActiveObjectCount, platform::OpenKernelHandles(), platform::MappedViews(),
      platform::RunningKernelThreads(), platform::TaskMemoryBlocksInUse()};
  std::memcpy(counts, all, count * sizeof all[0]);
  return S_OK;
}

extern "C" HRESULT WavSourceProbeRegisterDevices(UINT32 count) {
  if (count < 1 || count > feed::kMaxDevices) return E_INVALIDARG;
  // The 64-bit view's class key of the device, as regsvr32 /i:N leaves it.
  platform::SetRegistryDword("HKCR\\CLSID\\{AC203E23-DDDC-44D3-B237-DB0C419CD34E}", "DeviceCount",
                             count);
  return S_OK;
}
