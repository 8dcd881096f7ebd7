/*
 * Writes a producer's audio into one device's shared section in short slices and wakes the running
 * devices after each. A producer calls SetFormat first, which claims the device, opens the
 * section, makes the writer and begins a stream; Push then feeds that stream, or ends it when
 * given null data. The device number, the claim, the section and the writer are used under one
 * lock, and the number can change only while nothing has been claimed or opened.
 */
#include "device/device_feed.h"

#include <new>

#include "base/result_macros.h"
#include "base/section_lock.h"
#include "device/device_setup.h"
#include "feed/feed_clock.h"
#include "feed/reader_slots.h"

namespace {

// A push is written and paced in slices of about 10 ms, so that devices get a
// long block bit by bit as it falls due.
constexpr uint32_t kSlicesPerSecond = 100;

}  // namespace

WavSourceDeviceFeed::WavSourceDeviceFeed(IUnknown* outer) : UnknownBase(outer) {
  InitializeCriticalSection(&feedLock);
  feed::DescribeDevice(1, &device);
}

WavSourceDeviceFeed::~WavSourceDeviceFeed() {
  // The stream ends with its feed: the devices go on with silence at once.
  if (writer != nullptr) {
    writer->EndStream();
    WakeDevices();
    delete writer;
  }
  // Released only after the last write to the section, since from here another feed may claim the
  // device.
  claim.Release();
  DeleteCriticalSection(&feedLock);
}

STDMETHODIMP WavSourceDeviceFeed::InnerQueryInterface(REFIID riid, void** ppv) {
  if (IsEqualGUID(riid, IID_IWavSourcePush)) return HandOut<IWavSourcePush>(this, ppv);
  if (IsEqualGUID(riid, IID_IWavSourceDeviceNumber)) {
    return HandOut<IWavSourceDeviceNumber>(this, ppv);
  }
  return UnknownBase::InnerQueryInterface(riid, ppv);
}

bool WavSourceDeviceFeed::WakeDevices() {
  const uint32_t running = feed::RunningReaders(
      static_cast<const feed::SectionHeader*>(section.Memory()), feed::CounterMs());
  // The same reading of the section decides whom to wake and what the caller is told.
  wake.Wake(device, running);
  return running != 0;
}

STDMETHODIMP WavSourceDeviceFeed::SetFormat(const AM_MEDIA_TYPE* type) {
  RETURN_HR_IF_NULL(E_POINTER, type);
  feed::FeedFormat format;
  // Checked before the lock and the claim, so a refused type leaves the current stream untouched.
  if (!IsEqualGUID(type->majortype, MEDIATYPE_Audio) ||
      !IsEqualGUID(type->formattype, FORMAT_WaveFormatEx) ||
      !feed::ParseFeedFormat(type->pbFormat, type->cbFormat, &format)) {
    return VFW_E_TYPE_NOT_ACCEPTED;
  }
  SectionLock lock(&feedLock);
  RETURN_IF_FAILED(claim.Acquire(device));
  RETURN_IF_FAILED(section.Open(device));
  // Made once and kept: a later SetFormat only begins another stream on the same writer.
  if (writer == nullptr) {
    writer = new (std::nothrow) feed::FeedWriter(section.Memory());
    RETURN_HR_IF_NULL(E_OUTOFMEMORY, writer);
  }
  // A new stream at once, so that devices offer the new format before its first
  // block arrives.
  writer->BeginStream(format);
  pace.Restart();
  hasFormat = true;
  WakeDevices();
  return S_OK;
}

STDMETHODIMP WavSourceDeviceFeed::Push(const BYTE* data, LONG blockCount) {
  SectionLock lock(&feedLock);
  // hasFormat is set only once the writer exists, so this test also guards every use of writer
  // below.
  if (!hasFormat) return E_FAIL;
  // Null data ends the stream whatever blockCount says. The format stays, so the next push can
  // begin a stream without another SetFormat.
  if (data == nullptr) {
    writer->EndStream();
    return WakeDevices() ? S_OK : S_FALSE;
  }
  if (blockCount < 0) return E_FAIL;
  if (!writer->Streaming()) {
    writer->BeginStream(writer->Format());
    pace.Restart();
  }
  // Widened before multiplying: 1,500,000,000 blocks of 4 bytes are 6,000,000,000 bytes, too many
  // for 32 bits.
  return WriteAndPace(data, static_cast<ULONGLONG>(blockCount) * writer->Format().blockAlign);
}

HRESULT WavSourceDeviceFeed::WriteAndPace(const BYTE* data, ULONGLONG bytes) {
  const feed::FeedFormat& format = writer->Format();
  // Rounded down to whole frames: at 88,200 bytes a second and 4 bytes a frame, 882 becomes 220
  // frames, or 880 bytes.
  uint32_t slice = format.byteRate / kSlicesPerSecond / format.blockAlign * format.blockAlign;
  // A slice of 0 would never use up the bytes, and the loop would not end.
  if (slice == 0) slice = format.blockAlign;
  // An empty push writes nothing but still wakes the devices and reports whether one runs.
  bool running = bytes == 0 ? WakeDevices() : false;
  while (bytes > 0) {
    const uint32_t n = bytes < slice ? static_cast<uint32_t>(bytes) : slice;
    writer->Write(data, n);
    running = WakeDevices();
    data += n;
    bytes -= n;
    const int64_t wait = pace.Wrote(feed::CounterTime(), n, format.byteRate);
    // The wait is in 100 ns units and is rounded up to whole milliseconds: 25,000 units sleep 3
    // ms, not 2.
    if (wait > 0) Sleep(static_cast<DWORD>((wait + 9999) / 10000));
  }
  return running ? S_OK : S_FALSE;
}

HRESULT WavSourceDeviceFeed::ChooseDevice(uint32_t number) {
  if (number < 1 || number > feed::kMaxDevices) return HRESULT_FROM_WIN32(ERROR_DEV_NOT_EXIST);
  SectionLock lock(&feedLock);
  if (number == device.number) return S_OK;
  // The claim and the section are the device's: moving them would end the stream
  // its recorders hear.
  if (claim.Held() || section.Tried()) return VFW_E_WRONG_STATE;
  RETURN_IF_FAILED(DeviceNumberAvailable(number));
  feed::DescribeDevice(number, &device);
  return S_OK;
}

uint32_t WavSourceDeviceFeed::DeviceNumber() {
  SectionLock lock(&feedLock);
  return device.number;
}

STDMETHODIMP WavSourceDeviceFeed::SetDeviceNumber(LONG number) {
  // Numbers below 1 become 0, which ChooseDevice refuses as out of range.
  return ChooseDevice(number < 1 ? 0 : static_cast<uint32_t>(number));
}

STDMETHODIMP WavSourceDeviceFeed::GetDeviceNumber(LONG* number) {
  RETURN_HR_IF_NULL(E_POINTER, number);
  *number = static_cast<LONG>(DeviceNumber());
  return S_OK;
}

UnknownBase* CreateWavSourceDeviceFeed(IUnknown* outer, HRESULT* result) {
  auto* created = new (std::nothrow) WavSourceDeviceFeed(outer);
  if (created == nullptr) *result = E_OUTOFMEMORY;
  return created;
}
