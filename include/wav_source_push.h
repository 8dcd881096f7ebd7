/* Public header for host programs of the Wav Source Filter.
 *
 * The filter is a push audio source: the host sets a PCM format on it, connects
 * its output pin in a graph, and pushes blocks of audio on its own thread. Each
 * push becomes one time-stamped sample delivered downstream before Push returns;
 * a push with a null data pointer ends the stream.
 *
 * On Windows this header needs nothing but the SDK (<windows.h> and <dshow.h>)
 * and has the shape of the SDK's own COM headers, so every usual idiom works:
 *   C:    IWavSourcePush_Push(push, data, count) with COBJMACROS defined, or
 *         push->lpVtbl->Push(push, data, count); &IID_IWavSourcePush.
 *   C++:  IID_IWavSourcePush, __uuidof(IWavSourcePush), IID_PPV_ARGS(&push),
 *         Microsoft::WRL::ComPtr<IWavSourcePush>, __uuidof(WavSourceFilter).
 * The GUIDs are selectany definitions: any number of translation units of one
 * program may include this header, with no INITGUID.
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
#endif
#endif

#ifndef __IWavSourcePush_FWD_DEFINED__
#define __IWavSourcePush_FWD_DEFINED__
typedef struct IWavSourcePush IWavSourcePush;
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

#undef WAV_SOURCE_PUSH_GUID

#ifndef __IWavSourcePush_INTERFACE_DEFINED__
#define __IWavSourcePush_INTERFACE_DEFINED__

#if defined(__cplusplus) && !defined(CINTERFACE)

MIDL_INTERFACE("C3B69811-B3B8-4AF2-8B0B-18B8D8EF950E")
IWavSourcePush : public IUnknown {
 public:
  /* Copies blockCount blocks of nBlockAlign bytes into one sample and delivers it
   * downstream. Null data delivers end-of-stream. E_FAIL when the pin is not
   * connected, the graph is stopped, or the data does not fit one sample (at most
   * one second of audio). */
  virtual HRESULT STDMETHODCALLTYPE Push(const BYTE* data, LONG blockCount) = 0;
  /* Sets the audio format (an AM_MEDIA_TYPE whose format block is a WAVEFORMATEX)
   * that the output pin offers when it connects. */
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

/* The filter's class, for __uuidof(WavSourceFilter). */
#ifdef __cplusplus
class DECLSPEC_UUID("0724F708-270F-4E80-85A6-F4472D5126CC") WavSourceFilter;
#ifdef __CRT_UUID_DECL
__CRT_UUID_DECL(WavSourceFilter, 0x0724f708, 0x270f, 0x4e80, 0x85, 0xa6, 0xf4, 0x47, 0x2d, 0x51,
                0x26, 0xcc)
#endif
#endif

#endif /* WAV_SOURCE_PUSH_H_ */
