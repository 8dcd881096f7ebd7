// Streaming-graph interfaces and records for the Linux build: filters, pins,
// media types, allocators and samples, clocks and the filter mapper. Method orders
// and record layouts are the published ones (tests/platform/layout_test.cpp checks
// the layouts against the SDK's); interfaces have no virtual destructor.
#pragma once

#include "native/com_decl.h"
#include "native/win_types.h"

// Interfaces that signatures below only pass by pointer.
struct IMoniker;
struct IEnumMoniker;
struct IEnumFilters;
struct IEnumRegFilters;

// These names come first because the declarations refer to each other in a circle: IBaseFilter
// hands out pins through IEnumPins, and a pin's PIN_INFO points back to an IBaseFilter.
struct IReferenceClock;
struct IBaseFilter;
struct IFilterGraph;
struct IPin;
struct IEnumPins;
struct IEnumMediaTypes;
struct IMemAllocator;
struct IMediaSample;

// Clock advise handles are plain integers wide enough for a handle.
typedef DWORD_PTR HEVENT;
// Being an integer, this does not convert implicitly from a HANDLE, which is a void pointer here;
// a caller has to cast.
typedef DWORD_PTR HSEMAPHORE;

// Return codes.
#define VFW_S_NO_MORE_ITEMS MAKE_WS_HRESULT(0x00040103)
// Codes with 0x0004 in the upper half have the top bit clear, so SUCCEEDED accepts them; those
// with 0x8004 are negative and fail. A caller that needs a completed state change must compare
// with S_OK.
#define VFW_S_STATE_INTERMEDIATE MAKE_WS_HRESULT(0x00040237)
// Reported by GetState of a paused live source, which sends no data until it runs. It tells the
// graph not to wait for a first sample.
#define VFW_S_CANT_CUE MAKE_WS_HRESULT(0x00040268)
#define VFW_E_ENUM_OUT_OF_SYNC MAKE_WS_HRESULT(0x80040203)
#define VFW_E_ALREADY_CONNECTED MAKE_WS_HRESULT(0x80040204)
#define VFW_E_NO_ACCEPTABLE_TYPES MAKE_WS_HRESULT(0x80040207)
#define VFW_E_INVALID_DIRECTION MAKE_WS_HRESULT(0x80040208)
#define VFW_E_NOT_CONNECTED MAKE_WS_HRESULT(0x80040209)
#define VFW_E_NO_ALLOCATOR MAKE_WS_HRESULT(0x8004020A)
#define VFW_E_BUFFER_OVERFLOW MAKE_WS_HRESULT(0x8004020D)
#define VFW_E_BADALIGN MAKE_WS_HRESULT(0x8004020E)
#define VFW_E_ALREADY_COMMITTED MAKE_WS_HRESULT(0x8004020F)
#define VFW_E_BUFFERS_OUTSTANDING MAKE_WS_HRESULT(0x80040210)
#define VFW_E_NOT_COMMITTED MAKE_WS_HRESULT(0x80040211)
#define VFW_E_SIZENOTSET MAKE_WS_HRESULT(0x80040212)
#define VFW_E_NO_CLOCK MAKE_WS_HRESULT(0x80040213)
#define VFW_E_NOT_FOUND MAKE_WS_HRESULT(0x80040216)
#define VFW_E_NOT_STOPPED MAKE_WS_HRESULT(0x80040224)
#define VFW_E_WRONG_STATE MAKE_WS_HRESULT(0x80040227)
#define VFW_E_TYPE_NOT_ACCEPTED MAKE_WS_HRESULT(0x8004022A)
#define VFW_E_TIMEOUT MAKE_WS_HRESULT(0x8004022E)
#define VFW_E_INVALID_FILE_FORMAT MAKE_WS_HRESULT(0x8004022F)
#define VFW_E_SAMPLE_TIME_NOT_SET MAKE_WS_HRESULT(0x80040249)
#define VFW_E_MEDIA_TIME_NOT_SET MAKE_WS_HRESULT(0x80040251)
// A sample's GetTime answers this when only its start time was set. It is a success code, so a
// FAILED test does not reveal the missing end.
#define VFW_S_NO_STOP_TIME MAKE_WS_HRESULT(0x00040270)

// Interface IDs.
extern "C" const IID IID_IMediaFilter;
extern "C" const IID IID_IBaseFilter;
extern "C" const IID IID_IAMovieSetup;
extern "C" const IID IID_IPin;
extern "C" const IID IID_IQualityControl;
extern "C" const IID IID_IEnumPins;
extern "C" const IID IID_IEnumMediaTypes;
extern "C" const IID IID_IMemInputPin;
extern "C" const IID IID_IMemAllocator;
extern "C" const IID IID_IMediaSample;
extern "C" const IID IID_IReferenceClock;
extern "C" const IID IID_IFilterMapper;
extern "C" const IID IID_IFilterMapper2;
extern "C" const IID IID_IFilterGraph;
extern "C" const IID IID_IMediaEventSink;

// Classes, categories, media types and format types.
extern "C" const CLSID CLSID_MemoryAllocator;
extern "C" const CLSID CLSID_FilterMapper;
extern "C" const CLSID CLSID_FilterMapper2;
extern "C" const CLSID CLSID_LegacyAmFilterCategory;
extern "C" const GUID MEDIATYPE_Audio;
extern "C" const GUID MEDIATYPE_Video;
extern "C" const GUID MEDIASUBTYPE_PCM;
extern "C" const GUID MEDIASUBTYPE_IEEE_FLOAT;
extern "C" const GUID FORMAT_WaveFormatEx;
extern "C" const GUID FORMAT_None;

// Filter and pin state.
enum FILTER_STATE { State_Stopped = 0, State_Paused = 1, State_Running = 2 };
enum PIN_DIRECTION { PINDIR_INPUT = 0, PINDIR_OUTPUT = 1 };

// Counted in WCHARs with the terminator: 127 characters at most, 256 bytes in all. Longer names
// have to be cut before they are copied in.
#define MAX_PIN_NAME 128
#define MAX_FILTER_NAME 128

struct PIN_INFO {
  // A counted reference when QueryPinInfo fills the record: the caller releases it if it is not
  // null. FILTER_INFO::pGraph follows the same rule.
  IBaseFilter* pFilter;
  PIN_DIRECTION dir;
  WCHAR achName[MAX_PIN_NAME];
};

struct FILTER_INFO {
  WCHAR achName[MAX_FILTER_NAME];
  IFilterGraph* pGraph;
};

// Media types. The format block is allocated with CoTaskMemAlloc.
struct AM_MEDIA_TYPE {
  GUID majortype;
  GUID subtype;
  BOOL bFixedSizeSamples;
  BOOL bTemporalCompression;
  ULONG lSampleSize;
  // Says what pbFormat points to. Check it together with cbFormat before casting:
  // FORMAT_WaveFormatEx needs a block of at least 18 bytes.
  GUID formattype;
  IUnknown* pUnk;
  ULONG cbFormat;
  // Owned by the record. Plain assignment copies only the pointer and leaves two records owning
  // one block, so a real copy allocates its own block and takes its own reference on pUnk.
  BYTE* pbFormat;
};

#define WAVE_FORMAT_PCM 1
#define WAVE_FORMAT_IEEE_FLOAT 3

// Byte-packed, as stored in files and format blocks: 18 bytes, no tail padding.
#pragma pack(push, 1)
struct WAVEFORMATEX {
  WORD wFormatTag;
  WORD nChannels;
  DWORD nSamplesPerSec;
  // For PCM this is nSamplesPerSec * nBlockAlign: 44100 Hz in 16-bit stereo gives 44100 * 4 =
  // 176400.
  DWORD nAvgBytesPerSec;
  // One sample for every channel, in bytes. For PCM it is nChannels * wBitsPerSample / 8, so
  // 16-bit stereo gives 2 * 16 / 8 = 4.
  WORD nBlockAlign;
  WORD wBitsPerSample;
  // Counts the bytes that follow this structure, not the structure itself. A WAVEFORMATEXTENSIBLE
  // block carries 22, for 18 + 22 = 40 bytes in all.
  WORD cbSize;
};
#pragma pack(pop)

// Allocators and samples.
struct ALLOCATOR_PROPERTIES {
  LONG cBuffers;
  LONG cbBuffer;
  LONG cbAlign;
  // Bytes reserved in front of the address that GetPointer returns; cbBuffer does not include
  // them.
  LONG cbPrefix;
};

// IMemAllocator::GetBuffer flags.
#define AM_GBF_PREVFRAMESKIPPED 1
#define AM_GBF_NOTASYNCPOINT 2
// The flags are separate bits and may be combined. With this one GetBuffer returns VFW_E_TIMEOUT
// instead of blocking when no sample is free.
#define AM_GBF_NOWAIT 4

// Quality messages.
enum QualityMessageType { Famine = 0, Flood = 1 };
struct Quality {
  QualityMessageType Type;
  // In thousandths of the current rate: 1000 asks for no change, 500 for half as much data.
  LONG Proportion;
  // In 100-nanosecond units; a positive value means that the sample came late, a negative one that
  // it came early.
  REFERENCE_TIME Late;
  REFERENCE_TIME TimeStamp;
};

// Filter registration.
enum {
  MERIT_PREFERRED = 0x800000,
  MERIT_NORMAL = 0x600000,
  MERIT_UNLIKELY = 0x400000,
  // Automatic graph building tries only filters with a merit above this value. Both compressor
  // merits below are smaller, so those filters must be added explicitly.
  MERIT_DO_NOT_USE = 0x200000,
  MERIT_SW_COMPRESSOR = 0x100000,
  MERIT_HW_COMPRESSOR = 0x100050
};

struct REGPINTYPES {
  const CLSID* clsMajorType;
  const CLSID* clsMinorType;
};

struct REGFILTERPINS {
  // Not const, unlike strConnectsToPin, so a wide literal cannot be assigned to it without a cast.
  LPWSTR strName;
  BOOL bRendered;
  BOOL bOutput;
  BOOL bZero;
  BOOL bMany;
  const CLSID* clsConnectsToFilter;
  const WCHAR* strConnectsToPin;
  UINT nMediaTypes;
  const REGPINTYPES* lpMediaType;
};

struct REGPINMEDIUM {
  CLSID clsMedium;
  DWORD dw1;
  DWORD dw2;
};

// REGFILTERPINS2::dwFlags.
enum {
  // These bits replace the four BOOLs of REGFILTERPINS. A pin with bOutput and bMany set becomes
  // 0x8 | 0x4 = 0xC.
  REG_PINFLAG_B_ZERO = 0x1,
  REG_PINFLAG_B_RENDERER = 0x2,
  REG_PINFLAG_B_MANY = 0x4,
  REG_PINFLAG_B_OUTPUT = 0x8
};

struct REGFILTERPINS2 {
  DWORD dwFlags;
  UINT cInstances;
  UINT nMediaTypes;
  const REGPINTYPES* lpMediaType;
  UINT nMediums;
  const REGPINMEDIUM* lpMedium;
  const CLSID* clsPinCategory;
};

// dwVersion 1 describes the pins with rgPins, version 2 with rgPins2; both share
// the same storage, as the platform lays it out.
struct REGFILTER2 {
  // Selects the live half of the union, so set it before filling in the pins and test it before
  // reading them. The two pin records differ in size and layout, and walking one array as the
  // other yields garbage.
  DWORD dwVersion;
  DWORD dwMerit;
  union {
    struct {
      ULONG cPins;
      const REGFILTERPINS* rgPins;
    };
    struct {
      ULONG cPins2;
      const REGFILTERPINS2* rgPins2;
    };
  };
};

// Interfaces.
struct IReferenceClock : IUnknown {
  STDMETHOD(GetTime)(REFERENCE_TIME* time) PURE;
  // The event is signalled once, when the clock reaches baseTime + streamTime. The cookie
  // identifies the request for Unadvise.
  STDMETHOD(AdviseTime)(REFERENCE_TIME baseTime, REFERENCE_TIME streamTime, HEVENT event,
                        DWORD_PTR* cookie) PURE;
  // Takes a semaphore because it counts: periods that elapse while the waiter is busy are kept,
  // where an event would merge them into one.
  STDMETHOD(AdvisePeriodic)(REFERENCE_TIME startTime, REFERENCE_TIME periodTime,
                            HSEMAPHORE semaphore, DWORD_PTR* cookie) PURE;
  STDMETHOD(Unadvise)(DWORD_PTR cookie) PURE;
};

// Deriving from IPersist puts GetClassID between the IUnknown methods and Stop in the method
// table. Changing the base would shift every slot after it.
struct IMediaFilter : IPersist {
  STDMETHOD(Stop)() PURE;
  STDMETHOD(Pause)() PURE;
  // The start argument is the clock time at which stream time is zero. With a start of 50,000,000,
  // a sample stamped 10,000,000 is due at 60,000,000, one second into the run.
  STDMETHOD(Run)(REFERENCE_TIME start) PURE;
  STDMETHOD(GetState)(DWORD timeoutMs, FILTER_STATE* state) PURE;
  STDMETHOD(SetSyncSource)(IReferenceClock* clock) PURE;
  STDMETHOD(GetSyncSource)(IReferenceClock** clock) PURE;
};

struct IBaseFilter : IMediaFilter {
  STDMETHOD(EnumPins)(IEnumPins** pins) PURE;
  STDMETHOD(FindPin)(LPCWSTR id, IPin** pin) PURE;
  STDMETHOD(QueryFilterInfo)(FILTER_INFO* info) PURE;
  // A null graph means that the filter is leaving. The filter keeps the graph pointer without
  // AddRef, since the graph already holds the filter and a second count would form a cycle.
  STDMETHOD(JoinFilterGraph)(IFilterGraph* graph, LPCWSTR name) PURE;
  STDMETHOD(QueryVendorInfo)(LPWSTR* vendorInfo) PURE;
};

struct IAMovieSetup : IUnknown {
  STDMETHOD(Register)() PURE;
  STDMETHOD(Unregister)() PURE;
};

struct IPin : IUnknown {
  // Called on the output pin, which settles a type and offers it through ReceiveConnection on the
  // other pin. The type may be null or partial, leaving the choice to the pins.
  STDMETHOD(Connect)(IPin* receivePin, const AM_MEDIA_TYPE* mt) PURE;
  STDMETHOD(ReceiveConnection)(IPin* connector, const AM_MEDIA_TYPE* mt) PURE;
  // Affects this end only; the graph has to call it on both pins to break a connection.
  STDMETHOD(Disconnect)() PURE;
  STDMETHOD(ConnectedTo)(IPin** pin) PURE;
  STDMETHOD(ConnectionMediaType)(AM_MEDIA_TYPE* mt) PURE;
  STDMETHOD(QueryPinInfo)(PIN_INFO* info) PURE;
  STDMETHOD(QueryDirection)(PIN_DIRECTION* dir) PURE;
  STDMETHOD(QueryId)(LPWSTR* id) PURE;
  // A refusal is S_FALSE, which SUCCEEDED accepts, so compare the result with S_OK.
  STDMETHOD(QueryAccept)(const AM_MEDIA_TYPE* mt) PURE;
  STDMETHOD(EnumMediaTypes)(IEnumMediaTypes** types) PURE;
  STDMETHOD(QueryInternalConnections)(IPin** pins, ULONG* count) PURE;
  STDMETHOD(EndOfStream)() PURE;
  // Arrives outside the streaming thread, which may be blocked in Receive or GetBuffer and has to
  // be let go. Samples are refused until EndFlush.
  STDMETHOD(BeginFlush)() PURE;
  STDMETHOD(EndFlush)() PURE;
  STDMETHOD(NewSegment)(REFERENCE_TIME start, REFERENCE_TIME stop, double rate) PURE;
};

struct IQualityControl : IUnknown {
  STDMETHOD(Notify)(IBaseFilter* self, Quality q) PURE;
  STDMETHOD(SetSink)(IQualityControl* sink) PURE;
};

struct IEnumPins : IUnknown {
  // S_OK means that all the requested entries were filled; S_FALSE means fewer, with the number in
  // fetched. The caller releases each pin it receives.
  STDMETHOD(Next)(ULONG count, IPin** pins, ULONG* fetched) PURE;
  STDMETHOD(Skip)(ULONG count) PURE;
  STDMETHOD(Reset)() PURE;
  STDMETHOD(Clone)(IEnumPins** clone) PURE;
};

struct IEnumMediaTypes : IUnknown {
  // Each returned record is a separate allocation: the caller frees its format block first, then
  // the record.
  STDMETHOD(Next)(ULONG count, AM_MEDIA_TYPE** types, ULONG* fetched) PURE;
  STDMETHOD(Skip)(ULONG count) PURE;
  STDMETHOD(Reset)() PURE;
  STDMETHOD(Clone)(IEnumMediaTypes** clone) PURE;
};

struct IMediaSample : IUnknown {
  STDMETHOD(GetPointer)(BYTE** buffer) PURE;
  STDMETHOD_(LONG, GetSize)() PURE;
  STDMETHOD(GetTime)(REFERENCE_TIME* start, REFERENCE_TIME* end) PURE;
  STDMETHOD(SetTime)(REFERENCE_TIME* start, REFERENCE_TIME* end) PURE;
  // A yes or no answer given as S_OK or S_FALSE, as in IsPreroll and IsDiscontinuity. SUCCEEDED
  // would read both as yes.
  STDMETHOD(IsSyncPoint)() PURE;
  STDMETHOD(SetSyncPoint)(BOOL isSyncPoint) PURE;
  STDMETHOD(IsPreroll)() PURE;
  STDMETHOD(SetPreroll)(BOOL isPreroll) PURE;
  STDMETHOD_(LONG, GetActualDataLength)() PURE;
  STDMETHOD(SetActualDataLength)(LONG length) PURE;
  // S_FALSE with a null pointer means that the type has not changed since the previous sample.
  // Otherwise the caller owns the returned copy.
  STDMETHOD(GetMediaType)(AM_MEDIA_TYPE** mt) PURE;
  STDMETHOD(SetMediaType)(AM_MEDIA_TYPE* mt) PURE;
  STDMETHOD(IsDiscontinuity)() PURE;
  STDMETHOD(SetDiscontinuity)(BOOL isDiscontinuity) PURE;
  STDMETHOD(GetMediaTime)(LONGLONG* start, LONGLONG* end) PURE;
  STDMETHOD(SetMediaTime)(LONGLONG* start, LONGLONG* end) PURE;
};

struct IMemAllocator : IUnknown {
  // The request is only a wish, so size the data by what comes back in actual. The allocator must
  // be decommitted, with no samples outstanding.
  STDMETHOD(SetProperties)(ALLOCATOR_PROPERTIES* request, ALLOCATOR_PROPERTIES* actual) PURE;
  STDMETHOD(GetProperties)(ALLOCATOR_PROPERTIES* props) PURE;
  STDMETHOD(Commit)() PURE;
  // Wakes threads blocked in GetBuffer, which then fail. Samples still held downstream stay valid
  // until they are released.
  STDMETHOD(Decommit)() PURE;
  STDMETHOD(GetBuffer)(IMediaSample** sample, REFERENCE_TIME* start, REFERENCE_TIME* end,
                       DWORD flags) PURE;
  // Called by a sample when its last reference goes, to return it to the pool. Users of a sample
  // call Release on it instead.
  STDMETHOD(ReleaseBuffer)(IMediaSample* sample) PURE;
};

struct IMemInputPin : IUnknown {
  STDMETHOD(GetAllocator)(IMemAllocator** allocator) PURE;
  STDMETHOD(NotifyAllocator)(IMemAllocator* allocator, BOOL readOnly) PURE;
  STDMETHOD(GetAllocatorRequirements)(ALLOCATOR_PROPERTIES* props) PURE;
  // S_FALSE also means stop sending, as after a flush or the end of the stream, so a sender
  // continues only on S_OK. A receiver that keeps the sample must AddRef it.
  STDMETHOD(Receive)(IMediaSample* sample) PURE;
  STDMETHOD(ReceiveMultiple)(IMediaSample** samples, LONG count, LONG* processed) PURE;
  STDMETHOD(ReceiveCanBlock)() PURE;
};

struct IFilterGraph : IUnknown {
  STDMETHOD(AddFilter)(IBaseFilter* filter, LPCWSTR name) PURE;
  STDMETHOD(RemoveFilter)(IBaseFilter* filter) PURE;
  STDMETHOD(EnumFilters)(IEnumFilters** filters) PURE;
  STDMETHOD(FindFilterByName)(LPCWSTR name, IBaseFilter** filter) PURE;
  STDMETHOD(ConnectDirect)(IPin* out, IPin* in, const AM_MEDIA_TYPE* mt) PURE;
  STDMETHOD(Reconnect)(IPin* pin) PURE;
  STDMETHOD(Disconnect)(IPin* pin) PURE;
  STDMETHOD(SetDefaultSyncSource)() PURE;
};

// Events a filter sends to its graph.
#define EC_ERRORABORT 0x03

struct IMediaEventSink : IUnknown {
  STDMETHOD(Notify)(LONG eventCode, LONG_PTR param1, LONG_PTR param2) PURE;
};

struct IFilterMapper : IUnknown {
  STDMETHOD(RegisterFilter)(CLSID clsid, LPCWSTR name, DWORD merit) PURE;
  STDMETHOD(RegisterFilterInstance)(CLSID clsid, LPCWSTR name, CLSID* mrId) PURE;
  // Pins are attached by the filter's CLSID and types by the pin's name, so the order is
  // RegisterFilter, RegisterPin, RegisterPinType.
  STDMETHOD(RegisterPin)(CLSID filter, LPCWSTR name, BOOL rendered, BOOL output, BOOL zero,
                         BOOL many, CLSID connectsToFilter, LPCWSTR connectsToPin) PURE;
  STDMETHOD(RegisterPinType)(CLSID filter, LPCWSTR pinName, CLSID majorType, CLSID subType) PURE;
  STDMETHOD(UnregisterFilter)(CLSID filter) PURE;
  STDMETHOD(UnregisterFilterInstance)(CLSID mrId) PURE;
  STDMETHOD(UnregisterPin)(CLSID filter, LPCWSTR name) PURE;
  STDMETHOD(EnumMatchingFilters)(IEnumRegFilters** filters, DWORD merit, BOOL inputNeeded,
                                 CLSID inMajor, CLSID inSub, BOOL render, BOOL outputNeeded,
                                 CLSID outMajor, CLSID outSub) PURE;
};

struct IFilterMapper2 : IUnknown {
  STDMETHOD(CreateCategory)(REFCLSID category, DWORD categoryMerit, LPCWSTR description) PURE;
  STDMETHOD(UnregisterFilter)(const CLSID* category, LPCOLESTR instance, REFCLSID filter) PURE;
  STDMETHOD(RegisterFilter)(REFCLSID filter, LPCWSTR name, IMoniker** moniker,
                            const CLSID* category, LPCOLESTR instance, const REGFILTER2* rf2) PURE;
  // The type arrays hold pairs of major type and subtype, and the counts are of pairs: a count of
  // 2 needs four GUIDs.
  STDMETHOD(EnumMatchingFilters)(IEnumMoniker** filters, DWORD flags, BOOL exactMatch, DWORD merit,
                                 BOOL inputNeeded, DWORD inputTypeCount, const GUID* inputTypes,
                                 const REGPINMEDIUM* inMedium, const CLSID* inPinCategory,
                                 BOOL render, BOOL outputNeeded, DWORD outputTypeCount,
                                 const GUID* outputTypes, const REGPINMEDIUM* outMedium,
                                 const CLSID* outPinCategory) PURE;
};
