/* A host program's whole job, for every idiom: the registered filter pushes a
 * short PCM stream into the Null Renderer, and the graph reports EC_COMPLETE.
 * Exit code 0 when it did; otherwise 1, with the failed step on stderr. */
#define COBJMACROS
#include "host_body.h"

#include <stdio.h>
#include <string.h>

/* {C1F400A4-3F08-11d3-9F0B-006008039E37}: the Null Renderer, which the SDK
 * headers do not declare. */
static const CLSID kNullRenderer = {
    0xc1f400a4, 0x3f08, 0x11d3, {0x9f, 0x0b, 0x00, 0x60, 0x08, 0x03, 0x9e, 0x37}};

/* kBlockAlign is kChannels times the 2 bytes of a 16-bit sample. Ten pushes of 441 frames make
   4410 frames, a tenth of a second of sound. */
enum {
  kRate = 44100,
  kChannels = 2,
  kBlockAlign = 4,
  kBlockFrames = 441, /* 10 ms */
  kPushes = 10,
  kStateBoundMs = 5000,
  kCompletionBoundMs = 10000
};

/* The interfaces a run acquires. main zeroes the struct, Stream fills it step by step, and Release
   gives back whatever is not null, so Stream can return from any step without cleaning up. */
struct Host {
  IBaseFilter* source;
  IWavSourcePush* push;
  IGraphBuilder* graph;
  IBaseFilter* renderer;
  IPin* sourceOut;
  IPin* rendererIn;
  IMediaFilter* graphFilter;
  IMediaControl* control;
  IMediaEvent* events;
};

/* The result is 1 in every case, so a caller can report and give up in one statement; main returns
   it as the exit code. */
static int Fail(const char* step, HRESULT hr) {
  fprintf(stderr, "header host: %s gave 0x%08lX\n", step, (unsigned long)hr);
  return 1;
}

/* The filter's first pin of that direction, with a reference, or null. */
static IPin* FirstPin(IBaseFilter* filter, PIN_DIRECTION wanted) {
  IEnumPins* pins = NULL;
  IPin* pin = NULL;
  IPin* found = NULL;
  if (FAILED(IBaseFilter_EnumPins(filter, &pins))) return NULL;
  /* The end of the enumeration is S_FALSE, a success code, so the loop has to compare with S_OK to
     stop there. */
  while (found == NULL && IEnumPins_Next(pins, 1, &pin, NULL) == S_OK) {
    PIN_DIRECTION direction;
    if (SUCCEEDED(IPin_QueryDirection(pin, &direction)) && direction == wanted) {
      /* The reference that Next added passes to the caller; pins that do not match are released at
         once. */
      found = pin;
    } else {
      IPin_Release(pin);
    }
  }
  IEnumPins_Release(pins);
  return found;
}

/* Describes 16-bit stereo at 44100 * 4 = 176400 bytes per second. pbFormat points at a local, so
   the type must not be used after this function returns. */
static HRESULT SetPcmFormat(IWavSourcePush* push) {
  WAVEFORMATEX wave;
  AM_MEDIA_TYPE type;
  /* Zeroing leaves cbSize at 0: no extra format bytes follow the structure. */
  memset(&wave, 0, sizeof wave);
  wave.wFormatTag = WAVE_FORMAT_PCM;
  wave.nChannels = kChannels;
  wave.nSamplesPerSec = kRate;
  wave.nAvgBytesPerSec = kRate * kBlockAlign;
  wave.nBlockAlign = kBlockAlign;
  wave.wBitsPerSample = 16;
  memset(&type, 0, sizeof type);
  type.majortype = MEDIATYPE_Audio;
  type.subtype = MEDIASUBTYPE_PCM;
  type.bFixedSizeSamples = TRUE;
  type.lSampleSize = kBlockAlign;
  type.formattype = FORMAT_WaveFormatEx;
  type.cbFormat = sizeof wave;
  type.pbFormat = (BYTE*)&wave;
  return IWavSourcePush_SetFormat(push, &type);
}

/* Returns 0, or 1 from the first step that fails. The references stay in h either way, for Release
   to drop. */
static int Stream(struct Host* h) {
  static BYTE block[kBlockFrames * kBlockAlign];
  /* -1 is no filter state, so a call that leaves state unwritten cannot pass for State_Running. */
  OAFilterState state = -1;
  LONG code = 0;
  HRESULT hr;
  int i;

  if (FAILED(hr = HostCreateFilter(&h->source, &h->push))) return Fail("creating the filter", hr);
  /* The format is set before ConnectDirect, where the two pins agree on a media type. */
  if (FAILED(hr = SetPcmFormat(h->push))) return Fail("IWavSourcePush::SetFormat", hr);
  hr = CoCreateInstance(&CLSID_FilterGraph, NULL, CLSCTX_INPROC_SERVER, &IID_IGraphBuilder,
                        (void**)&h->graph);
  if (FAILED(hr)) return Fail("CoCreateInstance(CLSID_FilterGraph)", hr);
  hr = CoCreateInstance(&kNullRenderer, NULL, CLSCTX_INPROC_SERVER, &IID_IBaseFilter,
                        (void**)&h->renderer);
  if (FAILED(hr)) return Fail("CoCreateInstance(Null Renderer)", hr);
  /* Both filters have to be in the graph before it can connect their pins. */
  if (FAILED(hr = IGraphBuilder_AddFilter(h->graph, h->source, L"Wav Source"))) {
    return Fail("adding the filter", hr);
  }
  if (FAILED(hr = IGraphBuilder_AddFilter(h->graph, h->renderer, L"Null Renderer"))) {
    return Fail("adding the renderer", hr);
  }
  h->sourceOut = FirstPin(h->source, PINDIR_OUTPUT);
  h->rendererIn = FirstPin(h->renderer, PINDIR_INPUT);
  if (h->sourceOut == NULL || h->rendererIn == NULL) return Fail("finding the pins", E_FAIL);
  /* ConnectDirect inserts no filters in between, and the null type leaves the choice of format to
     the pins. */
  if (FAILED(hr = IGraphBuilder_ConnectDirect(h->graph, h->sourceOut, h->rendererIn, NULL))) {
    return Fail("IGraphBuilder::ConnectDirect", hr);
  }

  /* Without the clock the renderer takes the samples as they come. */
  hr = IGraphBuilder_QueryInterface(h->graph, &IID_IMediaFilter, (void**)&h->graphFilter);
  if (FAILED(hr)) return Fail("QueryInterface(IMediaFilter)", hr);
  if (FAILED(hr = IMediaFilter_SetSyncSource(h->graphFilter, NULL))) {
    return Fail("IMediaFilter::SetSyncSource(NULL)", hr);
  }
  hr = IGraphBuilder_QueryInterface(h->graph, &IID_IMediaControl, (void**)&h->control);
  if (FAILED(hr)) return Fail("QueryInterface(IMediaControl)", hr);
  hr = IGraphBuilder_QueryInterface(h->graph, &IID_IMediaEvent, (void**)&h->events);
  if (FAILED(hr)) return Fail("QueryInterface(IMediaEvent)", hr);

  if (FAILED(hr = IMediaControl_Run(h->control))) return Fail("IMediaControl::Run", hr);
  hr = IMediaControl_GetState(h->control, kStateBoundMs, &state);
  /* Run can return while the graph is still changing state. GetState waits for the change, and
     reports one still unfinished at the time limit with a success code, hence the test for exactly
     S_OK. */
  if (hr != S_OK || state != State_Running) return Fail("waiting for the graph to run", hr);

  for (i = 0; i < kPushes; ++i) {
    /* Block i is filled with the byte i, so the first is silence and the tenth holds nines. */
    memset(block, i, sizeof block);
    if ((hr = IWavSourcePush_Push(h->push, block, kBlockFrames)) != S_OK) {
      return Fail("IWavSourcePush::Push", hr);
    }
  }
  /* A null block of 0 frames ends the stream; the completion awaited below depends on it. */
  if ((hr = IWavSourcePush_Push(h->push, NULL, 0)) != S_OK) return Fail("end of stream", hr);
  hr = IMediaEvent_WaitForCompletion(h->events, kCompletionBoundMs, &code);
  /* The wait also succeeds when the graph stopped on an error or a user abort, so the event code
     has to be checked as well. */
  if (hr != S_OK || code != EC_COMPLETE) return Fail("waiting for EC_COMPLETE", hr);
  if (FAILED(hr = IMediaControl_Stop(h->control))) return Fail("IMediaControl::Stop", hr);
  return 0;
}

/* Every reference the host took, released graph first, as a host ends. */
static void Release(struct Host* h) {
  /* The array order is the release order. The casts hold because every COM interface starts with
     the IUnknown slots. */
  IUnknown* held[] = {(IUnknown*)h->events,     (IUnknown*)h->control,   (IUnknown*)h->graphFilter,
                      (IUnknown*)h->rendererIn, (IUnknown*)h->sourceOut, (IUnknown*)h->graph,
                      (IUnknown*)h->renderer,   (IUnknown*)h->push,      (IUnknown*)h->source};
  size_t i;
  for (i = 0; i < sizeof held / sizeof held[0]; ++i) {
    /* Entries are null from the step where Stream gave up. */
    if (held[i] != NULL) IUnknown_Release(held[i]);
  }
}

/* With every reference gone, the module must have no live object left. */
static int ModuleIsIdle(void) {
  typedef HRESULT(STDAPICALLTYPE * CanUnloadNowFn)(void);
  /* This lookup adds no reference to the module, so there is nothing to free afterwards. */
  HMODULE module = GetModuleHandleW(L"wavsource.dll");
  CanUnloadNowFn canUnloadNow;
  if (module == NULL) return Fail("finding the loaded module", E_FAIL);
  canUnloadNow = (CanUnloadNowFn)(void*)GetProcAddress(module, "DllCanUnloadNow");
  if (canUnloadNow == NULL) return Fail("finding DllCanUnloadNow", E_FAIL);
  if (canUnloadNow() != S_OK) return Fail("objects left alive: DllCanUnloadNow", S_FALSE);
  return 0;
}

int main(void) {
  struct Host host;
  int result;
  HRESULT hr = CoInitializeEx(NULL, COINIT_MULTITHREADED);
  if (FAILED(hr)) return Fail("CoInitializeEx", hr);
  memset(&host, 0, sizeof host);
  result = Stream(&host);
  /* The references must go before CoUninitialize, and before ModuleIsIdle asks whether any object
     is left. */
  Release(&host);
  /* Asked only after a good stream, so that the first failure is the one reported, and before
     CoUninitialize, which can unload the module. */
  if (result == 0) result = ModuleIsIdle();
  CoUninitialize();
  if (result == 0) printf("header host: the stream completed\n");
  return result;
}
