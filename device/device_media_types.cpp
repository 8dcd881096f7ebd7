#include "device/device_media_types.h"

#include <cstring>

#include "base/media_type.h"

HRESULT MediaTypeOf(const feed::FeedFormat& format, AM_MEDIA_TYPE* type) {
  InitMediaTypeRecord(type);
  // Allocated before any field is filled in, so a failure leaves no half-made type behind.
  BYTE* block = static_cast<BYTE*>(CoTaskMemAlloc(format.size));
  if (block == nullptr) return E_OUTOFMEMORY;
  std::memcpy(block, format.bytes, format.size);
  type->majortype = MEDIATYPE_Audio;
  type->subtype =
      format.kind == feed::SampleKind::kFloat ? MEDIASUBTYPE_IEEE_FLOAT : MEDIASUBTYPE_PCM;
  type->bFixedSizeSamples = TRUE;
  type->bTemporalCompression = FALSE;
  // One frame, the smallest unit a buffer can hold.
  type->lSampleSize = format.blockAlign;
  type->formattype = FORMAT_WaveFormatEx;
  type->cbFormat = format.size;
  type->pbFormat = block;
  return S_OK;
}

HRESULT NewMediaTypeOf(const feed::FeedFormat& format, AM_MEDIA_TYPE** type) {
  *type = static_cast<AM_MEDIA_TYPE*>(CoTaskMemAlloc(sizeof(AM_MEDIA_TYPE)));
  if (*type == nullptr) return E_OUTOFMEMORY;
  // The record and its format block are separate allocations, and the receiver has to free both.
  const HRESULT hr = MediaTypeOf(format, *type);
  if (FAILED(hr)) {
    CoTaskMemFree(*type);
    *type = nullptr;
  }
  return hr;
}

bool FeedFormatOf(const AM_MEDIA_TYPE& type, feed::FeedFormat* format) {
  // The order matters: the block is parsed as a wave format only after formattype says it is one.
  // The subtype is not compared; the block decides the sample kind.
  return IsEqualGUID(type.majortype, MEDIATYPE_Audio) &&
         IsEqualGUID(type.formattype, FORMAT_WaveFormatEx) &&
         feed::ParseFeedFormat(type.pbFormat, type.cbFormat, format);
}

void FillAudioCaps(const CapsEntry& entry, AUDIO_STREAM_CONFIG_CAPS* caps) {
  caps->guid = MEDIATYPE_Audio;
  caps->MinimumChannels = entry.minChannels;
  caps->MaximumChannels = entry.maxChannels;
  caps->ChannelsGranularity = 1;
  caps->MinimumBitsPerSample = entry.minBits;
  caps->MaximumBitsPerSample = entry.maxBits;
  caps->BitsPerSampleGranularity = 8;
  caps->MinimumSampleFrequency = entry.minRate;
  caps->MaximumSampleFrequency = entry.maxRate;
  caps->SampleFrequencyGranularity = 1;
}
