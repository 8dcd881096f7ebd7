/* A C host program of the package, through the header's C vtable and its
 * COBJMACROS: creates the registered filter, sets a PCM format, connects it to the
 * Null Renderer in a graph without a clock, runs the graph, pushes a few blocks,
 * ends the stream and waits for EC_COMPLETE with a bound. Exit code 0 only when
 * every step succeeded. */
#define COBJMACROS
#include <windows.h>
#include <dshow.h>

#include <stdio.h>

#include "wav_source_push.h"

/* {C1F400A4-3F08-11d3-9F0B-006008039E37}, which the SDK headers do not name. */
static const CLSID kNullRendererClsid = {
    0xc1f400a4, 0x3f08, 0x11d3, {0x9f, 0x0b, 0x00, 0x60, 0x08, 0x03, 0x9e, 0x37}};

/* Enum constants rather than const ints, because C needs a constant expression for the size of a
   file-scope array. One block is 441 frames * 4 bytes = 1764 bytes, and 50 of them make half a
   second of audio. */
enum { kPushes = 50, kFramesPerPush = 441 /* 10 ms at 44.1 kHz */, kBlockAlign = 4 };
static const long kCompletionTimeoutMs = 10000;

static BYTE block[kFramesPerPush * kBlockAlign]; /* silence: the renderer takes any bytes */

/* Passes every success code, not just S_OK. This matters for calls such as IMediaControl::Run,
   which may return S_FALSE while the filters are still changing state. On failure it prints the
   step's name, so the long condition in Stream still tells which link broke. */
static BOOL Ok(HRESULT hr, const char* what) {
  if (SUCCEEDED(hr)) return TRUE;
  fprintf(stderr, "c_host: %s failed: 0x%08lX\n", what, (unsigned long)hr);
  return FALSE;
}

/* The filter's first pin of this direction. */
static HRESULT FirstPin(IBaseFilter* filter, PIN_DIRECTION direction, IPin** out) {
  IEnumPins* pins = NULL;
  IPin* pin = NULL;
  HRESULT hr = IBaseFilter_EnumPins(filter, &pins);
  if (FAILED(hr)) return hr;
  /* From here on the result stays "not found" unless a pin matches, so an empty enumeration and
     one with only pins of the other direction end alike, with *out untouched. */
  hr = VFW_E_NOT_FOUND;
  while (IEnumPins_Next(pins, 1, &pin, NULL) == S_OK) {
    PIN_DIRECTION d;
    /* A pin whose direction cannot be read is passed over like one of the wrong direction, and its
       reference is dropped below. */
    if (SUCCEEDED(IPin_QueryDirection(pin, &d)) && d == direction) {
      *out = pin;
      /* The reference that Next handed out goes to the caller, so the break has to skip the
         release below. The caller releases the pin. */
      hr = S_OK;
      break;
    }
    IPin_Release(pin);
  }
  /* Reached both after a match and after running out of pins, so the enumerator is released on
     either path. */
  IEnumPins_Release(pins);
  return hr;
}

/* Pushes the blocks and the end of stream, and waits for the graph's completion. */
static BOOL PushAndComplete(IWavSourcePush* push, IMediaEvent* events) {
  long code = 0;
  int i;
  for (i = 0; i < kPushes; ++i) {
    const HRESULT hr = IWavSourcePush_Push(push, block, kFramesPerPush);
    /* Stricter than Ok: any code other than S_OK ends the run, success codes included, so a block
       that was not plainly accepted counts as a failure. */
    if (hr != S_OK) {
      fprintf(stderr, "c_host: push %d returned 0x%08lX\n", i, (unsigned long)hr);
      return FALSE;
    }
  }
  /* A push of NULL with zero frames marks the end of the stream. It must come before the wait,
     since the graph signals completion only once the renderer has seen the end. WaitForCompletion
     returns E_ABORT when the bound passes, which Ok reports as a failure. */
  if (!Ok(IWavSourcePush_Push(push, NULL, 0), "end-of-stream push") ||
      !Ok(IMediaEvent_WaitForCompletion(events, kCompletionTimeoutMs, &code),
          "IMediaEvent::WaitForCompletion")) {
    return FALSE;
  }
  /* A successful wait only says that the graph ended. An abort by the user or by an error also
     ends it, and the event code tells these apart. */
  if (code != EC_COMPLETE) {
    fprintf(stderr, "c_host: the graph ended with event 0x%lX\n", code);
    return FALSE;
  }
  return TRUE;
}

static int Stream(void) {
  /* Every pointer starts as NULL so that the cleanup at the end can tell what was acquired,
     whichever step failed. */
  IBaseFilter* source = NULL;
  IWavSourcePush* push = NULL;
  IGraphBuilder* graph = NULL;
  IBaseFilter* renderer = NULL;
  IPin* output = NULL;
  IPin* input = NULL;
  IMediaFilter* graphFilter = NULL;
  IMediaControl* control = NULL;
  IMediaEvent* events = NULL;
  /* 16-bit stereo at 44100 Hz: 2 channels * 2 bytes = 4 bytes per frame, and 44100 * 4 = 176400
     bytes per second. These fields have to agree with each other. */
  WAVEFORMATEX wave = {WAVE_FORMAT_PCM, 2, 44100, 44100 * kBlockAlign, kBlockAlign, 16, 0};
  AM_MEDIA_TYPE type;
  int status = 1;

  /* Clears the members not set below, among them pUnk and bTemporalCompression. */
  ZeroMemory(&type, sizeof type);
  type.majortype = MEDIATYPE_Audio;
  type.subtype = MEDIASUBTYPE_PCM;
  type.bFixedSizeSamples = TRUE;
  type.lSampleSize = wave.nBlockAlign;
  type.formattype = FORMAT_WaveFormatEx;
  type.cbFormat = sizeof wave;
  /* The format block is a local variable, not task memory, so the media type must not be handed to
     a function that frees it. */
  type.pbFormat = (BYTE*)&wave;

  /* The && chain stops at the first failure, so a step may rely on the pointers obtained before
     it. The format is set before the pins are connected, both filters join the graph before
     ConnectDirect, and the clock is removed before Run, so that the renderer does not hold samples
     back until their time. */
  if (Ok(CoCreateInstance(&CLSID_WavSourceFilter, NULL, CLSCTX_INPROC_SERVER, &IID_IBaseFilter,
                          (void**)&source),
         "CoCreateInstance(CLSID_WavSourceFilter)") &&
      Ok(IBaseFilter_QueryInterface(source, &IID_IWavSourcePush, (void**)&push),
         "QueryInterface(IWavSourcePush)") &&
      Ok(IWavSourcePush_SetFormat(push, &type), "IWavSourcePush::SetFormat") &&
      Ok(CoCreateInstance(&CLSID_FilterGraph, NULL, CLSCTX_INPROC_SERVER, &IID_IGraphBuilder,
                          (void**)&graph),
         "CoCreateInstance(CLSID_FilterGraph)") &&
      Ok(CoCreateInstance(&kNullRendererClsid, NULL, CLSCTX_INPROC_SERVER, &IID_IBaseFilter,
                          (void**)&renderer),
         "CoCreateInstance(Null Renderer)") &&
      Ok(IGraphBuilder_AddFilter(graph, source, L"Wav Source Filter"), "AddFilter(source)") &&
      Ok(IGraphBuilder_AddFilter(graph, renderer, L"Null Renderer"), "AddFilter(Null Renderer)") &&
      Ok(FirstPin(source, PINDIR_OUTPUT, &output), "finding the output pin") &&
      Ok(FirstPin(renderer, PINDIR_INPUT, &input), "finding the input pin") &&
      Ok(IGraphBuilder_ConnectDirect(graph, output, input, NULL), "ConnectDirect") &&
      Ok(IGraphBuilder_QueryInterface(graph, &IID_IMediaFilter, (void**)&graphFilter),
         "QueryInterface(IMediaFilter)") &&
      Ok(IMediaFilter_SetSyncSource(graphFilter, NULL), "IMediaFilter::SetSyncSource(NULL)") &&
      Ok(IGraphBuilder_QueryInterface(graph, &IID_IMediaControl, (void**)&control),
         "QueryInterface(IMediaControl)") &&
      Ok(IGraphBuilder_QueryInterface(graph, &IID_IMediaEvent, (void**)&events),
         "QueryInterface(IMediaEvent)") &&
      Ok(IMediaControl_Run(control), "IMediaControl::Run")) {
    /* The graph is stopped even when pushing failed, because Run has succeeded by this point. A
       failing Stop turns a good run into a failed one. */
    status = PushAndComplete(push, events) ? 0 : 1;
    if (!Ok(IMediaControl_Stop(control), "IMediaControl::Stop")) status = 1;
  }
  if (status == 0) printf("c_host: %d pushes of %d frames, then EC_COMPLETE\n", kPushes, kFramesPerPush);

  /* Releases in the reverse order of acquisition, each guarded because the chain may have stopped
     before that pointer was filled. */
  if (events != NULL) IMediaEvent_Release(events);
  if (control != NULL) IMediaControl_Release(control);
  if (graphFilter != NULL) IMediaFilter_Release(graphFilter);
  if (input != NULL) IPin_Release(input);
  if (output != NULL) IPin_Release(output);
  if (renderer != NULL) IBaseFilter_Release(renderer);
  if (graph != NULL) IGraphBuilder_Release(graph);
  if (push != NULL) IWavSourcePush_Release(push);
  if (source != NULL) IBaseFilter_Release(source);
  return status;
}

int main(void) {
  int status;
  if (!Ok(CoInitializeEx(NULL, COINIT_MULTITHREADED), "CoInitializeEx")) return 1;
  /* Stream releases all its interfaces before it returns, which has to happen before
     CoUninitialize ends COM on this thread. */
  status = Stream();
  CoUninitialize();
  return status;
}
