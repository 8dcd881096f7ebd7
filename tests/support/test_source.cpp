/*
 * Builds wave-format media types and a source filter whose pins offer them, size their buffers and
 * send bytes downstream. The type a pin offers is kept in its own field under the state lock,
 * while buffer sizing reads the connection type, so a new format does not alter the size wanted
 * for the present connection. A test can swap in its own acceptance or sizing function; calls are
 * counted or recorded before either that function or the default runs.
 */
#include "test_source.h"

#include <cstring>

TestSourceStream::TestSourceStream(HRESULT* result, SourceFilterBase* filter, const WCHAR* name)
    : SourceStreamBase(result, filter, name) {}

// The cbFormat test comes before the cast so that a short format block is never read as a
// WAVEFORMATEX. For 44,100 Hz 16-bit stereo the answer is 176,400, one second of audio.
LONG TestSourceStream::WantedBufferBytes() const {
  if (bufferBytes > 0) return bufferBytes;
  if (IsEqualGUID(connectionType.formattype, FORMAT_WaveFormatEx) &&
      connectionType.cbFormat >= sizeof(WAVEFORMATEX)) {
    return static_cast<LONG>(
        reinterpret_cast<const WAVEFORMATEX*>(connectionType.pbFormat)->nAvgBytesPerSec);
  }
  return 4096;
}

HRESULT TestSourceStream::AcceptsType(const AM_MEDIA_TYPE* type) {
  if (accepts) return accepts(type);
  return SourceStreamBase::AcceptsType(type);
}

HRESULT TestSourceStream::ReleasePeer() {
  ++releasePeerCalls;
  return SourceStreamBase::ReleasePeer();
}

HRESULT TestSourceStream::SizeBuffers(IMemAllocator* chosen, ALLOCATOR_PROPERTIES* request) {
  // Recorded by value first, because both sizing paths may overwrite the request.
  sizings.push_back({chosen, *request});
  if (sizeBuffers) return sizeBuffers(chosen, request);
  const LONG wanted = WantedBufferBytes();
  request->cBuffers = 1;
  request->cbBuffer = wanted;
  ALLOCATOR_PROPERTIES actual = {0, 0, 0, 0};
  const HRESULT hr = chosen->SetProperties(request, &actual);
  if (FAILED(hr)) return hr;
  // An allocator may succeed yet grant other values than those asked for, so the granted ones
  // decide.
  return actual.cBuffers >= 1 && actual.cbBuffer >= wanted ? S_OK : E_FAIL;
}

HRESULT TestSourceStream::DeliverBlocks(const BYTE* data, LONG blockCount) {
  if (data == nullptr) return SendEndOfStream();
  IMediaSample* sample = nullptr;
  HRESULT hr = AcquireSample(&sample, nullptr, nullptr, 0);
  if (FAILED(hr)) return hr;
  BYTE* buffer = nullptr;
  hr = sample->GetPointer(&buffer);
  // Checked before the copy: a negative count would turn into a huge size_t in memcpy.
  if (SUCCEEDED(hr) && (blockCount < 0 || blockCount > sample->GetSize())) hr = E_FAIL;
  if (SUCCEEDED(hr)) {
    std::memcpy(buffer, data, static_cast<size_t>(blockCount));
    REFERENCE_TIME start = 0;
    REFERENCE_TIME stop = blockCount;
    sample->SetActualDataLength(blockCount);
    sample->SetTime(&start, &stop);
    hr = SendSample(sample);
  }
  // Reached on success and failure alike once a sample was acquired, so its reference is given
  // back exactly once.
  sample->Release();
  return hr;
}

HRESULT TestSourceStream::SetFormat(const AM_MEDIA_TYPE* type) {
  if (type == nullptr) return E_POINTER;
  EnterCriticalSection(stateLock);
  currentType = *type;
  hasFormat = true;
  LeaveCriticalSection(stateLock);
  return S_OK;
}

HRESULT TestSourceStream::GetCurrentMediaType(AM_MEDIA_TYPE* type) {
  EnterCriticalSection(stateLock);
  HRESULT hr = S_OK;
  if (hasFormat) {
    CopyMediaTypeRecord(type, &currentType);
  } else {
    hr = SourceStreamBase::GetCurrentMediaType(type);
  }
  LeaveCriticalSection(stateLock);
  return hr;
}

TestSourceFilter::TestSourceFilter(int streams)
    : SourceFilterBase(nullptr, CLSID_TestSourceFilter) {
  for (int i = 0; i < streams; ++i) {
    HRESULT hr = S_OK;
    auto* stream = new TestSourceStream(&hr, this, WS_TEXT("Out"));
    if (FAILED(hr)) delete stream;
  }
}

ULONG TestSourceFilter::References() {
  AsBaseFilter()->AddRef();
  return AsBaseFilter()->Release();
}

WAVEFORMATEX PcmFormat(DWORD samplesPerSec, WORD channels, WORD bitsPerSample) {
  WAVEFORMATEX format = {};
  format.wFormatTag = WAVE_FORMAT_PCM;
  format.nChannels = channels;
  format.nSamplesPerSec = samplesPerSec;
  format.wBitsPerSample = bitsPerSample;
  // For 2 channels of 16 bits: 2 * 16 / 8 = 4 bytes a block.
  format.nBlockAlign = static_cast<WORD>(channels * bitsPerSample / 8);
  format.nAvgBytesPerSec = samplesPerSec * format.nBlockAlign;
  format.cbSize = 0;
  return format;
}

MediaType WaveFormatType(const GUID& major, const void* block, ULONG bytes) {
  AM_MEDIA_TYPE record = {};
  record.majortype = major;
  record.subtype = MEDIASUBTYPE_PCM;
  record.bFixedSizeSamples = TRUE;
  record.lSampleSize = 1;
  record.formattype = FORMAT_WaveFormatEx;
  record.cbFormat = bytes;
  // The record only borrows the caller's block; the assignment below makes the copy, which lets
  // PcmType pass a local.
  record.pbFormat = bytes != 0 ? static_cast<BYTE*>(const_cast<void*>(block)) : nullptr;
  MediaType type;
  type = record;
  return type;
}

MediaType PcmType(DWORD samplesPerSec, WORD channels, WORD bitsPerSample) {
  const WAVEFORMATEX format = PcmFormat(samplesPerSec, channels, bitsPerSample);
  MediaType type = WaveFormatType(MEDIATYPE_Audio, &format, sizeof format);
  // Replaces the 1 set by WaveFormatType with the size of a whole block.
  type.lSampleSize = format.nBlockAlign;
  return type;
}
