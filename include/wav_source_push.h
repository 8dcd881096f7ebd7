// Public header for host programs of the Wav Source Filter.
//
// The filter is a push audio source: the host sets a PCM format on it, connects
// its output pin in a graph, and pushes blocks of audio on its own thread. Each
// push becomes one time-stamped sample delivered downstream before Push returns;
// a push with a null data pointer ends the stream.
//
// On Windows this header needs nothing but the SDK (<windows.h> and <dshow.h>).
#pragma once

#if __has_include(<dshow.h>)
#include <windows.h>
#include <dshow.h>
#endif

// {0724F708-270F-4E80-85A6-F4472D5126CC}: the filter's class.
inline constexpr GUID CLSID_WavSourceFilter = {
    0x0724f708, 0x270f, 0x4e80, {0x85, 0xa6, 0xf4, 0x47, 0x2d, 0x51, 0x26, 0xcc}};

// {C3B69811-B3B8-4AF2-8B0B-18B8D8EF950E}
inline constexpr GUID IID_IWavSourcePush = {
    0xc3b69811, 0xb3b8, 0x4af2, {0x8b, 0x0b, 0x18, 0xb8, 0xd8, 0xef, 0x95, 0x0e}};

struct IWavSourcePush : public IUnknown {
  // Copies blockCount blocks of nBlockAlign bytes into one sample and delivers it
  // downstream. Null data delivers end-of-stream. E_FAIL when the pin is not
  // connected, the graph is stopped, or the data does not fit one sample (at most
  // one second of audio).
  virtual HRESULT STDMETHODCALLTYPE Push(const BYTE* data, LONG blockCount) = 0;
  // Sets the audio format (an AM_MEDIA_TYPE whose format block is a WAVEFORMATEX)
  // that the output pin offers when it connects.
  virtual HRESULT STDMETHODCALLTYPE SetFormat(const AM_MEDIA_TYPE* type) = 0;
};
