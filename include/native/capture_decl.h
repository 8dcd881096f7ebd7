// Capture-device interfaces and records for the Linux build: pin property sets,
// stream configuration, buffer negotiation, latency and push-source control,
// filter flags, the audio capability record and the extensible wave format.
// Method orders and record layouts are the published ones
// (tests/platform/layout_test.cpp checks them against the SDK's); interfaces have
// no virtual destructor.
#pragma once

#include "native/com_decl.h"
#include "native/dshow_decl.h"
#include "native/win_types.h"

// Return codes.
#define VFW_E_INVALIDMEDIATYPE MAKE_WS_HRESULT(0x80040200)
#define E_PROP_ID_UNSUPPORTED MAKE_WS_HRESULT(0x80070490)
#define E_PROP_SET_UNSUPPORTED MAKE_WS_HRESULT(0x80070492)

// Interface IDs.
extern "C" const IID IID_IKsPropertySet;
extern "C" const IID IID_IAMStreamConfig;
extern "C" const IID IID_IAMBufferNegotiation;
extern "C" const IID IID_IAMLatency;
extern "C" const IID IID_IAMPushSource;
extern "C" const IID IID_IAMFilterMiscFlags;

// Classes, categories, property sets and sub-formats.
extern "C" const CLSID CLSID_SystemClock;
extern "C" const CLSID CLSID_AudioInputDeviceCategory;
extern "C" const GUID AMPROPSETID_Pin;
extern "C" const GUID PIN_CATEGORY_CAPTURE;
extern "C" const GUID PIN_CATEGORY_PREVIEW;
extern "C" const GUID KSDATAFORMAT_SUBTYPE_PCM;
extern "C" const GUID KSDATAFORMAT_SUBTYPE_IEEE_FLOAT;

// Pin property set: the category is a GUID, read only.
#define KSPROPERTY_SUPPORT_GET 1
#define KSPROPERTY_SUPPORT_SET 2
enum AMPROPERTY_PIN { AMPROPERTY_PIN_CATEGORY = 0, AMPROPERTY_PIN_MEDIUM = 1 };

// IAMFilterMiscFlags::GetMiscFlags.
enum { AM_FILTER_MISC_FLAGS_IS_RENDERER = 0x1, AM_FILTER_MISC_FLAGS_IS_SOURCE = 0x2 };

// IAMPushSource flags.
enum {
  AM_PUSHSOURCECAPS_INTERNAL_RM = 0x1,
  AM_PUSHSOURCECAPS_NOT_LIVE = 0x2,
  AM_PUSHSOURCECAPS_PRIVATE_CLOCK = 0x4,
  AM_PUSHSOURCEREQS_USE_STREAM_CLOCK = 0x10000,
  AM_PUSHSOURCEREQS_USE_CLOCK_CHAIN = 0x20000
};

// What IAMStreamConfig::GetStreamCaps describes for an audio pin.
struct AUDIO_STREAM_CONFIG_CAPS {
  GUID guid;
  ULONG MinimumChannels;
  ULONG MaximumChannels;
  ULONG ChannelsGranularity;
  ULONG MinimumBitsPerSample;
  ULONG MaximumBitsPerSample;
  ULONG BitsPerSampleGranularity;
  ULONG MinimumSampleFrequency;
  ULONG MaximumSampleFrequency;
  ULONG SampleFrequencyGranularity;
};

// The extensible wave format: WAVEFORMATEX with cbSize 22 and what follows it,
// byte-packed like it (40 bytes).
#define WAVE_FORMAT_EXTENSIBLE 0xFFFE
#pragma pack(push, 1)
struct WAVEFORMATEXTENSIBLE {
  WAVEFORMATEX Format;
  union {
    WORD wValidBitsPerSample;
    WORD wSamplesPerBlock;
    WORD wReserved;
  } Samples;
  DWORD dwChannelMask;
  GUID SubFormat;
};
#pragma pack(pop)

// Speaker positions of dwChannelMask, in the order channels are laid out.
#define SPEAKER_FRONT_LEFT 0x1
#define SPEAKER_FRONT_RIGHT 0x2
#define SPEAKER_FRONT_CENTER 0x4
#define SPEAKER_LOW_FREQUENCY 0x8
#define SPEAKER_BACK_LEFT 0x10
#define SPEAKER_BACK_RIGHT 0x20
#define SPEAKER_FRONT_LEFT_OF_CENTER 0x40
#define SPEAKER_FRONT_RIGHT_OF_CENTER 0x80
#define SPEAKER_BACK_CENTER 0x100
#define SPEAKER_SIDE_LEFT 0x200
#define SPEAKER_SIDE_RIGHT 0x400
#define SPEAKER_TOP_CENTER 0x800
#define SPEAKER_TOP_FRONT_LEFT 0x1000
#define SPEAKER_TOP_FRONT_CENTER 0x2000
#define SPEAKER_TOP_FRONT_RIGHT 0x4000
#define SPEAKER_TOP_BACK_LEFT 0x8000
#define SPEAKER_TOP_BACK_CENTER 0x10000
#define SPEAKER_TOP_BACK_RIGHT 0x20000

// Interfaces.
struct IKsPropertySet : IUnknown {
  STDMETHOD(Set)(REFGUID guidPropSet, DWORD dwPropID, LPVOID pInstanceData, DWORD cbInstanceData,
                 LPVOID pPropData, DWORD cbPropData) PURE;
  STDMETHOD(Get)(REFGUID guidPropSet, DWORD dwPropID, LPVOID pInstanceData, DWORD cbInstanceData,
                 LPVOID pPropData, DWORD cbPropData, DWORD* pcbReturned) PURE;
  STDMETHOD(QuerySupported)(REFGUID guidPropSet, DWORD dwPropID, DWORD* pTypeSupport) PURE;
};

struct IAMStreamConfig : IUnknown {
  STDMETHOD(SetFormat)(AM_MEDIA_TYPE* pmt) PURE;
  STDMETHOD(GetFormat)(AM_MEDIA_TYPE** pmt) PURE;
  STDMETHOD(GetNumberOfCapabilities)(int* piCount, int* piSize) PURE;
  // pSCC receives the capability record (AUDIO_STREAM_CONFIG_CAPS for audio).
  STDMETHOD(GetStreamCaps)(int iIndex, AM_MEDIA_TYPE** pmt, BYTE* pSCC) PURE;
};

struct IAMBufferNegotiation : IUnknown {
  STDMETHOD(SuggestAllocatorProperties)(const ALLOCATOR_PROPERTIES* prop) PURE;
  STDMETHOD(GetAllocatorProperties)(ALLOCATOR_PROPERTIES* prop) PURE;
};

struct IAMLatency : IUnknown {
  STDMETHOD(GetLatency)(REFERENCE_TIME* latency) PURE;
};

struct IAMPushSource : IAMLatency {
  STDMETHOD(GetPushSourceFlags)(ULONG* flags) PURE;
  STDMETHOD(SetPushSourceFlags)(ULONG flags) PURE;
  STDMETHOD(SetStreamOffset)(REFERENCE_TIME offset) PURE;
  STDMETHOD(GetStreamOffset)(REFERENCE_TIME* offset) PURE;
  STDMETHOD(GetMaxStreamOffset)(REFERENCE_TIME* offset) PURE;
  STDMETHOD(SetMaxStreamOffset)(REFERENCE_TIME offset) PURE;
};

struct IAMFilterMiscFlags : IUnknown {
  STDMETHOD_(ULONG, GetMiscFlags)() PURE;
};
