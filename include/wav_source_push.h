/* Public header for host programs of the Wav Source Filter and the Wav Source
 * Device.
 *
 * The filter is a push audio source: the host sets a PCM format on it, connects
 * its output pin in a graph, and pushes blocks of audio on its own thread. Each
 * push becomes one time-stamped sample delivered downstream before Push returns;
 * a push with a null data pointer ends the stream.
 *
 * The device is a live audio capture source that any program of the session may
 * record from (it is listed among the audio capture devices as "Wav Source
 * Device", and as "Wav Source Device 2" ... when several are registered); its
 * feed, a plain COM object, takes the same IWavSourcePush calls in the producing
 * program and hands the audio over to every running device of the number it
 * chose (IWavSourceDeviceNumber; device 1 by default).
 *
 * On Windows this header needs nothing but the SDK (<windows.h> and <dshow.h>)
 * and has the shape of the SDK's own COM headers, so every usual idiom works:
 *   C:    IWavSourcePush_Push(push, data, count) with COBJMACROS defined, or
 *         push->lpVtbl->Push(push, data, count); &IID_IWavSourcePush.
 *   C++:  IID_IWavSourcePush, __uuidof(IWavSourcePush), IID_PPV_ARGS(&push),
 *         Microsoft::WRL::ComPtr<IWavSourcePush>, __uuidof(WavSourceFilter),
 *         __uuidof(WavSourceDevice), __uuidof(WavSourceDeviceFeed).
 * The GUIDs are selectany definitions: any number of translation units of one
 * program may include this header, with no INITGUID.
 *
 * A producer may feed the device through the flat C API at the end of this
 * header instead (WavSourceFeedOpen, ...): plain functions exported by
 * wavsource.dll, which need neither COM nor the DLL's registration in the
 * producer's bitness, so that a program may ship the DLL beside itself and call
 * it from C or through any foreign-function interface.
 */
#ifndef WAV_SOURCE_PUSH_H_
#define WAV_SOURCE_PUSH_H_

#ifdef __has_include
#if __has_include(<dshow.h>)
#include <dshow.h>
#include <ole2.h>
#include <rpc.h>
#include <rpcndr.h>
#include <windows.h>
/* WAVEFORMATEXTENSIBLE and WAVE_FORMAT_EXTENSIBLE, for the flat API's formats. */
#include <mmreg.h>
#endif
#endif

#ifndef __IWavSourcePush_FWD_DEFINED__
#define __IWavSourcePush_FWD_DEFINED__
typedef struct IWavSourcePush IWavSourcePush;
#endif

#ifndef __IWavSourceDeviceStatus_FWD_DEFINED__
#define __IWavSourceDeviceStatus_FWD_DEFINED__
typedef struct IWavSourceDeviceStatus IWavSourceDeviceStatus;
#endif

#ifndef __IWavSourceDeviceStatus2_FWD_DEFINED__
#define __IWavSourceDeviceStatus2_FWD_DEFINED__
typedef struct IWavSourceDeviceStatus2 IWavSourceDeviceStatus2;
#endif

#ifndef __IWavSourceDeviceNumber_FWD_DEFINED__
#define __IWavSourceDeviceNumber_FWD_DEFINED__
typedef struct IWavSourceDeviceNumber IWavSourceDeviceNumber;
#endif

/* C++ gives a const object at namespace scope internal linkage; C linkage keeps
 * one selectany definition across all translation units of both languages. */
#ifdef __cplusplus
#define WAV_SOURCE_PUSH_GUID EXTERN_C const GUID DECLSPEC_SELECTANY
#else
#define WAV_SOURCE_PUSH_GUID const GUID DECLSPEC_SELECTANY
#endif

/* {C3B69811-B3B8-4AF2-8B0B-18B8D8EF950E} */
WAV_SOURCE_PUSH_GUID IID_IWavSourcePush = {
    0xc3b69811, 0xb3b8, 0x4af2, {0x8b, 0x0b, 0x18, 0xb8, 0xd8, 0xef, 0x95, 0x0e}};

/* {0724F708-270F-4E80-85A6-F4472D5126CC}: the filter's class. */
WAV_SOURCE_PUSH_GUID CLSID_WavSourceFilter = {
    0x0724f708, 0x270f, 0x4e80, {0x85, 0xa6, 0xf4, 0x47, 0x2d, 0x51, 0x26, 0xcc}};

/* {AC203E23-DDDC-44D3-B237-DB0C419CD34E}: the capture device's class. */
WAV_SOURCE_PUSH_GUID CLSID_WavSourceDevice = {
    0xac203e23, 0xdddc, 0x44d3, {0xb2, 0x37, 0xdb, 0x0c, 0x41, 0x9c, 0xd3, 0x4e}};

/* {DE4BAED4-7737-4F44-B3A6-011A934ECB1D}: the device feed's class. */
WAV_SOURCE_PUSH_GUID CLSID_WavSourceDeviceFeed = {
    0xde4baed4, 0x7737, 0x4f44, {0xb3, 0xa6, 0x01, 0x1a, 0x93, 0x4e, 0xcb, 0x1d}};

/* {9D879736-AA82-40F2-8BCA-AD2BC10FC41A} */
WAV_SOURCE_PUSH_GUID IID_IWavSourceDeviceStatus = {
    0x9d879736, 0xaa82, 0x40f2, {0x8b, 0xca, 0xad, 0x2b, 0xc1, 0x0f, 0xc4, 0x1a}};

/* {912A32E4-4053-452E-9E99-8939952749A1} */
WAV_SOURCE_PUSH_GUID IID_IWavSourceDeviceStatus2 = {
    0x912a32e4, 0x4053, 0x452e, {0x9e, 0x99, 0x89, 0x39, 0x95, 0x27, 0x49, 0xa1}};

/* {10B78525-1C66-4CAD-A7D4-8F30357F3BE9} */
WAV_SOURCE_PUSH_GUID IID_IWavSourceDeviceNumber = {
    0x10b78525, 0x1c66, 0x4cad, {0xa7, 0xd4, 0x8f, 0x30, 0x35, 0x7f, 0x3b, 0xe9}};

#undef WAV_SOURCE_PUSH_GUID

#ifndef __IWavSourcePush_INTERFACE_DEFINED__
#define __IWavSourcePush_INTERFACE_DEFINED__

#if defined(__cplusplus) && !defined(CINTERFACE)

MIDL_INTERFACE("C3B69811-B3B8-4AF2-8B0B-18B8D8EF950E")
IWavSourcePush : public IUnknown {
 public:
  /* The filter: copies blockCount blocks of nBlockAlign bytes into one sample and
   * delivers it downstream. Null data delivers end-of-stream. E_FAIL when the pin
   * is not connected, the graph is stopped, or the data does not fit one sample (at
   * most one second of audio).
   * The device feed: copies the blocks into the shared section and returns, S_OK
   * when a device is running and S_FALSE when none is (the audio is taken all the
   * same); it waits only while the stream is more than the latency target ahead of
   * real time. Null data ends the stream; the next push begins a new one. E_FAIL
   * before SetFormat and for a negative count. */
  virtual HRESULT STDMETHODCALLTYPE Push(const BYTE* data, LONG blockCount) = 0;
  /* The filter: sets the audio format (an AM_MEDIA_TYPE whose format block is a
   * WAVEFORMATEX) that the output pin offers when it connects.
   * The device feed: sets the format of the stream it begins (PCM of 8, 16, 24 or 32
   * bits or IEEE float, WAVEFORMATEX or WAVEFORMATEXTENSIBLE); the first call claims
   * the feed, and HRESULT_FROM_WIN32(ERROR_BUSY) says another feed of the session
   * holds it; VFW_E_TYPE_NOT_ACCEPTED for a format the device cannot stream. */
  virtual HRESULT STDMETHODCALLTYPE SetFormat(const AM_MEDIA_TYPE* type) = 0;
};
#ifdef __CRT_UUID_DECL
__CRT_UUID_DECL(IWavSourcePush, 0xc3b69811, 0xb3b8, 0x4af2, 0x8b, 0x0b, 0x18, 0xb8, 0xd8, 0xef,
                0x95, 0x0e)
#endif

#else

typedef struct IWavSourcePushVtbl {
  BEGIN_INTERFACE

  /* IUnknown */
  HRESULT(STDMETHODCALLTYPE* QueryInterface)(IWavSourcePush* This, REFIID riid, void** ppvObject);
  ULONG(STDMETHODCALLTYPE* AddRef)(IWavSourcePush* This);
  ULONG(STDMETHODCALLTYPE* Release)(IWavSourcePush* This);

  /* IWavSourcePush */
  HRESULT(STDMETHODCALLTYPE* Push)(IWavSourcePush* This, const BYTE* data, LONG blockCount);
  HRESULT(STDMETHODCALLTYPE* SetFormat)(IWavSourcePush* This, const AM_MEDIA_TYPE* type);

  END_INTERFACE
} IWavSourcePushVtbl;

struct IWavSourcePush {
  CONST_VTBL struct IWavSourcePushVtbl* lpVtbl;
};

#ifdef COBJMACROS
#define IWavSourcePush_QueryInterface(This, riid, ppvObject) \
  (This)->lpVtbl->QueryInterface(This, riid, ppvObject)
#define IWavSourcePush_AddRef(This) (This)->lpVtbl->AddRef(This)
#define IWavSourcePush_Release(This) (This)->lpVtbl->Release(This)
#define IWavSourcePush_Push(This, data, blockCount) (This)->lpVtbl->Push(This, data, blockCount)
#define IWavSourcePush_SetFormat(This, type) (This)->lpVtbl->SetFormat(This, type)
#endif

#endif

#endif /* __IWavSourcePush_INTERFACE_DEFINED__ */

/* What the device's feedState says of the shared section. */
#define WAV_SOURCE_FEED_NONE 0          /* no feed has streamed yet */
#define WAV_SOURCE_FEED_LIVE 1          /* a feed is streaming */
#define WAV_SOURCE_FEED_ENDED 2         /* the feed ended its stream, or went away */
#define WAV_SOURCE_FEED_OTHER_VERSION 3 /* another version of the module laid it out */
#define WAV_SOURCE_FEED_INVALID 4       /* its header or the stream's format does not hold */
#define WAV_SOURCE_FEED_UNAVAILABLE 5   /* it could not be made or mapped */

/* The device's counts since it was created, in frames of its connected format. */
typedef struct WavSourceDeviceCounts {
  ULONGLONG buffersDelivered; /* samples handed downstream */
  ULONGLONG framesDelivered;  /* the feed's frames among them */
  ULONGLONG framesSilent;     /* silence while no feed was streaming */
  ULONGLONG framesInserted;   /* silence in place of a streaming feed's late audio */
  ULONGLONG framesDropped;    /* the feed's frames dropped: queued beyond the latency
                                 target, or overwritten before the device read them */
  ULONGLONG framesMismatched; /* the feed's frames not delivered: in a format other than
                                 the connected one */
  LONG feedState;             /* WAV_SOURCE_FEED_... */
  LONG reserved;
} WavSourceDeviceCounts;

#ifndef __IWavSourceDeviceStatus_INTERFACE_DEFINED__
#define __IWavSourceDeviceStatus_INTERFACE_DEFINED__

#if defined(__cplusplus) && !defined(CINTERFACE)

MIDL_INTERFACE("9D879736-AA82-40F2-8BCA-AD2BC10FC41A")
IWavSourceDeviceStatus : public IUnknown {
 public:
  /* The device's counts and what it last found in the shared section. */
  virtual HRESULT STDMETHODCALLTYPE GetCounts(WavSourceDeviceCounts * counts) = 0;
};
#ifdef __CRT_UUID_DECL
__CRT_UUID_DECL(IWavSourceDeviceStatus, 0x9d879736, 0xaa82, 0x40f2, 0x8b, 0xca, 0xad, 0x2b, 0xc1,
                0x0f, 0xc4, 0x1a)
#endif

#else

typedef struct IWavSourceDeviceStatusVtbl {
  BEGIN_INTERFACE

  /* IUnknown */
  HRESULT(STDMETHODCALLTYPE* QueryInterface)
  (IWavSourceDeviceStatus* This, REFIID riid, void** ppvObject);
  ULONG(STDMETHODCALLTYPE* AddRef)(IWavSourceDeviceStatus* This);
  ULONG(STDMETHODCALLTYPE* Release)(IWavSourceDeviceStatus* This);

  /* IWavSourceDeviceStatus */
  HRESULT(STDMETHODCALLTYPE* GetCounts)
  (IWavSourceDeviceStatus* This, WavSourceDeviceCounts* counts);

  END_INTERFACE
} IWavSourceDeviceStatusVtbl;

struct IWavSourceDeviceStatus {
  CONST_VTBL struct IWavSourceDeviceStatusVtbl* lpVtbl;
};

#ifdef COBJMACROS
#define IWavSourceDeviceStatus_QueryInterface(This, riid, ppvObject) \
  (This)->lpVtbl->QueryInterface(This, riid, ppvObject)
#define IWavSourceDeviceStatus_AddRef(This) (This)->lpVtbl->AddRef(This)
#define IWavSourceDeviceStatus_Release(This) (This)->lpVtbl->Release(This)
#define IWavSourceDeviceStatus_GetCounts(This, counts) (This)->lpVtbl->GetCounts(This, counts)
#endif

#endif

#endif /* __IWavSourceDeviceStatus_INTERFACE_DEFINED__ */

/* How the device's current stream reaches its connection. */
#define WAV_SOURCE_CONVERSION_NONE 0    /* no stream, or one the connection cannot take */
#define WAV_SOURCE_CONVERSION_COPY 1    /* the feed's bytes as they are */
#define WAV_SOURCE_CONVERSION_SAMPLES 2 /* each sample converted; rate and channels kept */
#define WAV_SOURCE_CONVERSION_FULL 3    /* channels mixed and the rate converted as needed */

/* What the device's conversion into its connected format did since the device was
 * created, in frames and samples of the connected format. */
typedef struct WavSourceDeviceConversionCounts {
  ULONGLONG framesConverted; /* frames delivered that the device made from the feed's
                                audio in another format (not its bytes as they are) */
  ULONGLONG samplesClipped;  /* samples clipped at full scale on the way */
  ULONGLONG formatChanges;   /* streams the feed began in a format other than the one
                                before, each followed without a reconnection */
  LONGLONG latency;          /* the current stream's conversion delay, 100 ns units */
  LONG conversion;           /* WAV_SOURCE_CONVERSION_... of the current stream */
  LONG reserved;
} WavSourceDeviceConversionCounts;

#ifndef __IWavSourceDeviceStatus2_INTERFACE_DEFINED__
#define __IWavSourceDeviceStatus2_INTERFACE_DEFINED__

#if defined(__cplusplus) && !defined(CINTERFACE)

MIDL_INTERFACE("912A32E4-4053-452E-9E99-8939952749A1")
IWavSourceDeviceStatus2 : public IWavSourceDeviceStatus {
 public:
  /* The counts of the device's conversion, and how its current stream is converted. */
  virtual HRESULT STDMETHODCALLTYPE GetConversionCounts(WavSourceDeviceConversionCounts *
                                                        counts) = 0;
};
#ifdef __CRT_UUID_DECL
__CRT_UUID_DECL(IWavSourceDeviceStatus2, 0x912a32e4, 0x4053, 0x452e, 0x9e, 0x99, 0x89, 0x39, 0x95,
                0x27, 0x49, 0xa1)
#endif

#else

typedef struct IWavSourceDeviceStatus2Vtbl {
  BEGIN_INTERFACE

  /* IUnknown */
  HRESULT(STDMETHODCALLTYPE* QueryInterface)
  (IWavSourceDeviceStatus2* This, REFIID riid, void** ppvObject);
  ULONG(STDMETHODCALLTYPE* AddRef)(IWavSourceDeviceStatus2* This);
  ULONG(STDMETHODCALLTYPE* Release)(IWavSourceDeviceStatus2* This);

  /* IWavSourceDeviceStatus */
  HRESULT(STDMETHODCALLTYPE* GetCounts)
  (IWavSourceDeviceStatus2* This, WavSourceDeviceCounts* counts);

  /* IWavSourceDeviceStatus2 */
  HRESULT(STDMETHODCALLTYPE* GetConversionCounts)
  (IWavSourceDeviceStatus2* This, WavSourceDeviceConversionCounts* counts);

  END_INTERFACE
} IWavSourceDeviceStatus2Vtbl;

struct IWavSourceDeviceStatus2 {
  CONST_VTBL struct IWavSourceDeviceStatus2Vtbl* lpVtbl;
};

#ifdef COBJMACROS
#define IWavSourceDeviceStatus2_QueryInterface(This, riid, ppvObject) \
  (This)->lpVtbl->QueryInterface(This, riid, ppvObject)
#define IWavSourceDeviceStatus2_AddRef(This) (This)->lpVtbl->AddRef(This)
#define IWavSourceDeviceStatus2_Release(This) (This)->lpVtbl->Release(This)
#define IWavSourceDeviceStatus2_GetCounts(This, counts) (This)->lpVtbl->GetCounts(This, counts)
#define IWavSourceDeviceStatus2_GetConversionCounts(This, counts) \
  (This)->lpVtbl->GetConversionCounts(This, counts)
#endif

#endif

#endif /* __IWavSourceDeviceStatus2_INTERFACE_DEFINED__ */

/* The capture devices are numbered 1 to WAV_SOURCE_MAX_DEVICES: `regsvr32 /i:N
 * wavsource.dll` registers devices 1 to N ("Wav Source Device", "Wav Source
 * Device 2", ...), plain `regsvr32 wavsource.dll` keeps the count registered
 * (one device when none is). Each device has a shared section of its own: a feed
 * reaches only the devices of the number it chose. */
#define WAV_SOURCE_MAX_DEVICES 16

#ifndef __IWavSourceDeviceNumber_INTERFACE_DEFINED__
#define __IWavSourceDeviceNumber_INTERFACE_DEFINED__

#if defined(__cplusplus) && !defined(CINTERFACE)

MIDL_INTERFACE("10B78525-1C66-4CAD-A7D4-8F30357F3BE9")
IWavSourceDeviceNumber : public IUnknown {
 public:
  /* The device feed: chooses the device it writes to, before its first SetFormat
   * (device 1 when it never chooses). S_OK; HRESULT_FROM_WIN32(ERROR_DEV_NOT_EXIST)
   * for a number outside 1 .. WAV_SOURCE_MAX_DEVICES or above the count registered
   * (in either registry view: a 32-bit feed may feed a device that only 64-bit
   * programs record from); device 1 is always allowed. Once SetFormat has claimed
   * the device, VFW_E_WRONG_STATE for another number (S_OK for the same): release
   * the feed and create another to move.
   * The device: chooses which device it is, as its moniker's property bag does
   * when the system device enumerator creates it (device 1 otherwise), before it
   * first reads its section (the formats it offers, its counts, a pause or run):
   * the same answers as the feed's; VFW_E_NOT_STOPPED unless it is stopped;
   * VFW_E_WRONG_STATE once it has read another device's section. */
  virtual HRESULT STDMETHODCALLTYPE SetDeviceNumber(LONG number) = 0;
  /* The device's number: the one chosen, else 1. */
  virtual HRESULT STDMETHODCALLTYPE GetDeviceNumber(LONG * number) = 0;
};
#ifdef __CRT_UUID_DECL
__CRT_UUID_DECL(IWavSourceDeviceNumber, 0x10b78525, 0x1c66, 0x4cad, 0xa7, 0xd4, 0x8f, 0x30, 0x35,
                0x7f, 0x3b, 0xe9)
#endif

#else

typedef struct IWavSourceDeviceNumberVtbl {
  BEGIN_INTERFACE

  /* IUnknown */
  HRESULT(STDMETHODCALLTYPE* QueryInterface)
  (IWavSourceDeviceNumber* This, REFIID riid, void** ppvObject);
  ULONG(STDMETHODCALLTYPE* AddRef)(IWavSourceDeviceNumber* This);
  ULONG(STDMETHODCALLTYPE* Release)(IWavSourceDeviceNumber* This);

  /* IWavSourceDeviceNumber */
  HRESULT(STDMETHODCALLTYPE* SetDeviceNumber)(IWavSourceDeviceNumber* This, LONG number);
  HRESULT(STDMETHODCALLTYPE* GetDeviceNumber)(IWavSourceDeviceNumber* This, LONG* number);

  END_INTERFACE
} IWavSourceDeviceNumberVtbl;

struct IWavSourceDeviceNumber {
  CONST_VTBL struct IWavSourceDeviceNumberVtbl* lpVtbl;
};

#ifdef COBJMACROS
#define IWavSourceDeviceNumber_QueryInterface(This, riid, ppvObject) \
  (This)->lpVtbl->QueryInterface(This, riid, ppvObject)
#define IWavSourceDeviceNumber_AddRef(This) (This)->lpVtbl->AddRef(This)
#define IWavSourceDeviceNumber_Release(This) (This)->lpVtbl->Release(This)
#define IWavSourceDeviceNumber_SetDeviceNumber(This, number) \
  (This)->lpVtbl->SetDeviceNumber(This, number)
#define IWavSourceDeviceNumber_GetDeviceNumber(This, number) \
  (This)->lpVtbl->GetDeviceNumber(This, number)
#endif

#endif

#endif /* __IWavSourceDeviceNumber_INTERFACE_DEFINED__ */

/* The classes, for __uuidof(WavSourceFilter) and the others. */
#ifdef __cplusplus
class DECLSPEC_UUID("0724F708-270F-4E80-85A6-F4472D5126CC") WavSourceFilter;
class DECLSPEC_UUID("AC203E23-DDDC-44D3-B237-DB0C419CD34E") WavSourceDevice;
class DECLSPEC_UUID("DE4BAED4-7737-4F44-B3A6-011A934ECB1D") WavSourceDeviceFeed;
#ifdef __CRT_UUID_DECL
__CRT_UUID_DECL(WavSourceFilter, 0x0724f708, 0x270f, 0x4e80, 0x85, 0xa6, 0xf4, 0x47, 0x2d, 0x51,
                0x26, 0xcc)
__CRT_UUID_DECL(WavSourceDevice, 0xac203e23, 0xdddc, 0x44d3, 0xb2, 0x37, 0xdb, 0x0c, 0x41, 0x9c,
                0xd3, 0x4e)
__CRT_UUID_DECL(WavSourceDeviceFeed, 0xde4baed4, 0x7737, 0x4f44, 0xb3, 0xa6, 0x01, 0x1a, 0x93, 0x4e,
                0xcb, 0x1d)
#endif
#endif

/* The flat C API for producers: the device feed's calls as plain functions of
 * wavsource.dll (WINAPI, undecorated names), over the same feed object as
 * CLSID_WavSourceDeviceFeed, with every guarantee of it: pacing, one feed per
 * device in the session, a claim that ends with the feed's process. No COM: no
 * CoInitialize, no registration in the producer's bitness (only the capture
 * program's bitness needs the device registered). Link the import library, or
 * take each function with GetProcAddress (the WavSource...Fn types below).
 *
 * Every function answers an HRESULT, and a failure writes nothing into the
 * section: the feed's answers (S_OK; S_FALSE: no capture program records the
 * device, the audio taken all the same; HRESULT_FROM_WIN32(ERROR_BUSY);
 * HRESULT_FROM_WIN32(ERROR_DEV_NOT_EXIST); VFW_E_TYPE_NOT_ACCEPTED; a platform's
 * failure code), and for bad arguments
 * E_POINTER (a needed pointer is NULL), E_INVALIDARG (a number out of range) and
 * E_HANDLE (a feed that is not open: NULL, closed, or never returned by
 * WavSourceFeedOpen). WavSourceResultText says any of them in English.
 *
 * A format is a WAVEFORMATEX: integer PCM (WAVE_FORMAT_PCM) of 8, 16, 24 or 32
 * bits or IEEE float (WAVE_FORMAT_IEEE_FLOAT) of 32 or 64 bits, 1 to 32 channels,
 * 1,000 to 768,000 Hz, nBlockAlign = nChannels * wBitsPerSample / 8 and
 * nAvgBytesPerSec = nSamplesPerSec * nBlockAlign; or, with wFormatTag
 * WAVE_FORMAT_EXTENSIBLE and cbSize 22 (or more), the WAVEFORMATEXTENSIBLE it
 * starts (its SubFormat KSDATAFORMAT_SUBTYPE_PCM or _IEEE_FLOAT). Only those
 * bytes are read: 18, or 40 for an extensible format (fewer when its cbSize says
 * so, which refuses it). The feed keeps its own copy.
 *
 * Calls on one feed may come from any threads; they are serialised, and a write
 * that paces holds the others back. */
#ifdef __cplusplus
extern "C" {
#endif

/* An open feed: an opaque handle, never dereferenced. */
typedef struct WavSourceFeed WavSourceFeed;

/* Room for any text of WavSourceResultText, its NUL included. */
#define WAV_SOURCE_RESULT_TEXT_CAPACITY 128

/* Opens a feed on device number `device` (1 to WavSourceDeviceCount's count) with
 * its first stream's format, and stores its handle in *feed (NULL on failure).
 * S_OK; HRESULT_FROM_WIN32(ERROR_BUSY) while another feed, of this or another
 * program, holds the device; HRESULT_FROM_WIN32(ERROR_DEV_NOT_EXIST) for a device
 * that is not registered (device 1 always is); VFW_E_TYPE_NOT_ACCEPTED for a
 * format outside the list above; E_POINTER; or the platform's failure to make the
 * device's shared section or to read the registry. */
HRESULT WINAPI WavSourceFeedOpen(UINT32 device, const WAVEFORMATEX* format, WavSourceFeed** feed);

/* Writes frameCount frames of the stream's format (nBlockAlign bytes each) and
 * returns once they are in the section; it waits only while the stream is more
 * than the device's latency target (40 ms) ahead of real time. S_OK when a capture
 * program records the device, S_FALSE when none does (the audio is taken all the
 * same); E_HANDLE; E_POINTER for NULL frames with a count; E_INVALIDARG for a
 * count above 0x7FFFFFFF. After WavSourceFeedEndStream the next write begins a
 * new stream in the same format. No frames (NULL frames allowed) writes nothing
 * and answers the same S_OK or S_FALSE. */
HRESULT WINAPI WavSourceFeedWrite(WavSourceFeed* feed, const void* frames, UINT32 frameCount);

/* Ends the stream: the devices go on with silence at once. S_OK or S_FALSE as for
 * a write; E_HANDLE. */
HRESULT WINAPI WavSourceFeedEndStream(WavSourceFeed* feed);

/* Begins a new stream in another format (the devices offer it from then on).
 * S_OK; VFW_E_TYPE_NOT_ACCEPTED for a format outside the list (the stream goes
 * on in its format); E_HANDLE; E_POINTER. */
HRESULT WINAPI WavSourceFeedSetFormat(WavSourceFeed* feed, const WAVEFORMATEX* format);

/* Ends the stream and closes the feed: the device is free for the next feed (once
 * a write still running on another thread has returned). S_OK; E_HANDLE (also
 * for a feed closed already: the handle is never valid again). */
HRESULT WINAPI WavSourceFeedClose(WavSourceFeed* feed);

/* The number of devices a feed may be opened on, numbered 1 to *count: the count
 * registered in either registry view (regsvr32 /i:N), and 1 when none is. S_OK;
 * E_POINTER; the registry's failure to be read. */
HRESULT WINAPI WavSourceDeviceCount(UINT32* count);

/* Writes a short English text for `result` (any HRESULT, those above by name)
 * into text, NUL-terminated, ASCII. S_OK; HRESULT_FROM_WIN32(ERROR_INSUFFICIENT_BUFFER)
 * when it had to be cut to fit capacity bytes (what fits is written);
 * E_POINTER for NULL text; E_INVALIDARG for a capacity of 0. */
HRESULT WINAPI WavSourceResultText(HRESULT result, char* text, UINT32 capacity);

/* The functions' types, for GetProcAddress. */
typedef HRESULT(WINAPI* WavSourceFeedOpenFn)(UINT32 device, const WAVEFORMATEX* format,
                                             WavSourceFeed** feed);
typedef HRESULT(WINAPI* WavSourceFeedWriteFn)(WavSourceFeed* feed, const void* frames,
                                              UINT32 frameCount);
typedef HRESULT(WINAPI* WavSourceFeedEndStreamFn)(WavSourceFeed* feed);
typedef HRESULT(WINAPI* WavSourceFeedSetFormatFn)(WavSourceFeed* feed, const WAVEFORMATEX* format);
typedef HRESULT(WINAPI* WavSourceFeedCloseFn)(WavSourceFeed* feed);
typedef HRESULT(WINAPI* WavSourceDeviceCountFn)(UINT32* count);
typedef HRESULT(WINAPI* WavSourceResultTextFn)(HRESULT result, char* text, UINT32 capacity);

#ifdef __cplusplus
}
#endif

#endif /* WAV_SOURCE_PUSH_H_ */
