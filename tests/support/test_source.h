// A small source filter for tests of the pin framework: a SourceFilterBase with
// stream pins built on SourceStreamBase. A stream offers the type given to
// SetFormat (none before), kept apart from the connection type so that a failed
// attempt does not change what it offers; it accepts by the base rule unless a
// test replaces it,
// sizes its buffers to one buffer of the format's byte rate, and delivers a block
// of bytes as one sample. It records what the framework asked of it.
#pragma once

#include <functional>
#include <vector>

#include "filter/source_filter_base.h"
#include "pin/source_stream_base.h"

// {9B1C4E27-5D3A-4C8F-A0E6-1F2D3C4B5A69}
inline constexpr GUID CLSID_TestSourceFilter = {
    0x9b1c4e27, 0x5d3a, 0x4c8f, {0xa0, 0xe6, 0x1f, 0x2d, 0x3c, 0x4b, 0x5a, 0x69}};

class TestSourceStream : public SourceStreamBase {
 public:
  TestSourceStream(HRESULT* result, SourceFilterBase* filter, const WCHAR* name);

  // Settings.
  // Replaces the base acceptance test when set.
  std::function<HRESULT(const AM_MEDIA_TYPE*)> accepts;
  // Replaces the default sizing when set.
  std::function<HRESULT(IMemAllocator*, ALLOCATOR_PROPERTIES*)> sizeBuffers;
  // Buffer size of the default sizing; 0: nAvgBytesPerSec of a wave format, else 4096.
  LONG bufferBytes = 0;

  // What happened.
  struct Sizing {
    IMemAllocator* allocator;
    ALLOCATOR_PROPERTIES request;  // as SizeBuffers received it
  };
  std::vector<Sizing> sizings;
  int releasePeerCalls = 0;

  // The framework's fields, read by tests.
  IMemAllocator* Allocator() const { return allocator; }
  IMemInputPin* InputPin() const { return inputPin; }
  const MediaType& ConnectionType() const { return connectionType; }
  // The buffer size the default sizing asks for.
  LONG WantedBufferBytes() const;

  HRESULT AcceptsType(const AM_MEDIA_TYPE* type) override;
  HRESULT ReleasePeer() override;
  HRESULT SizeBuffers(IMemAllocator* allocator, ALLOCATOR_PROPERTIES* request) override;
  // blockCount bytes of data in one sample stamped 0..blockCount; null data ends
  // the stream.
  HRESULT DeliverBlocks(const BYTE* data, LONG blockCount) override;
  HRESULT SetFormat(const AM_MEDIA_TYPE* type) override;
  HRESULT GetCurrentMediaType(AM_MEDIA_TYPE* type) override;

 private:
  bool hasFormat = false;
  MediaType currentType;
};

class TestSourceFilter : public SourceFilterBase {
 public:
  // A filter with `streams` pins named "Out", holding no reference yet.
  explicit TestSourceFilter(int streams = 1);

  TestSourceStream* Stream(LONG index) { return static_cast<TestSourceStream*>(PinAt(index)); }
  // The reference count, read by a balanced AddRef/Release pair.
  ULONG References();
};

// A PCM wave format block.
WAVEFORMATEX PcmFormat(DWORD samplesPerSec, WORD channels, WORD bitsPerSample);
// A PCM type of this major type whose wave format is the first `bytes` of `block`
// (none when 0), whatever they hold; its record owns a copy.
MediaType WaveFormatType(const GUID& major, const void* block, ULONG bytes);
// A PCM wave format type: its record owns a copy of the format block.
MediaType PcmType(DWORD samplesPerSec, WORD channels, WORD bitsPerSample);
