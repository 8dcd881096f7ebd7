// A producer of the Wav Source Device in C++, through COM: the feed class
// CLSID_WavSourceDeviceFeed and its IWavSourcePush, registered by regsvr32 in this
// program's bitness. It pushes 2 s of a 440 Hz tone (48 kHz 16-bit stereo) into
// device 1 in real time, 10 ms a push; a capture program that records "Wav Source
// Device" meanwhile hears it. Build it against the public header and the SDK
// (here in the release package's folder):
//   g++ examples/producers/tone_producer.cpp -I include -lole32 -luuid -lstrmiids -static
//       -o tone_producer.exe
#include <wrl/client.h>

#include <cmath>
#include <cstdio>

#include "wav_source_push.h"

using Microsoft::WRL::ComPtr;

namespace {

constexpr int kRate = 48000;
constexpr int kChannels = 2;
constexpr int kFrameBytes = 4;  // 16-bit stereo
constexpr int kBlockFrames = 480;
constexpr int kBlocks = 200;
constexpr double kPi = 3.14159265358979323846;

int Fail(const char* what, HRESULT hr) {
  std::fprintf(stderr, "%s: 0x%08lX\n", what, static_cast<unsigned long>(hr));
  return 1;
}

int Produce() {
  ComPtr<IWavSourcePush> feed;
  HRESULT hr = CoCreateInstance(CLSID_WavSourceDeviceFeed, nullptr, CLSCTX_INPROC_SERVER,
                                IID_PPV_ARGS(&feed));
  if (FAILED(hr)) return Fail("no Wav Source Device Feed (is wavsource.dll registered?)", hr);
  WAVEFORMATEX wave = {WAVE_FORMAT_PCM, kChannels, kRate, kRate * kFrameBytes, kFrameBytes, 16, 0};
  AM_MEDIA_TYPE type = {};
  type.majortype = MEDIATYPE_Audio;
  type.subtype = MEDIASUBTYPE_PCM;
  type.bFixedSizeSamples = TRUE;
  type.lSampleSize = wave.nBlockAlign;
  type.formattype = FORMAT_WaveFormatEx;
  type.cbFormat = sizeof wave;
  type.pbFormat = reinterpret_cast<BYTE*>(&wave);
  // Claims device 1; HRESULT_FROM_WIN32(ERROR_BUSY) while another feed holds it.
  hr = feed->SetFormat(&type);
  if (FAILED(hr)) return Fail("SetFormat", hr);

  short block[kBlockFrames * kChannels];
  bool recorded = false;
  for (int n = 0; n < kBlocks && SUCCEEDED(hr); ++n) {
    for (int i = 0; i < kBlockFrames; ++i) {
      double t = static_cast<double>(n * kBlockFrames + i) / kRate;
      block[2 * i] = block[2 * i + 1] = static_cast<short>(8000 * std::sin(2 * kPi * 440 * t));
    }
    // Waits while the stream is ahead of real time; S_OK while a program records,
    // S_FALSE while none does (the audio is taken all the same).
    hr = feed->Push(reinterpret_cast<const BYTE*>(block), kBlockFrames);
    if (hr == S_OK) recorded = true;
  }
  if (FAILED(hr)) Fail("Push", hr);
  feed->Push(nullptr, 0);  // the stream ends; the devices go on with silence
  std::printf("2 s of 440 Hz into Wav Source Device: %s\n",
              recorded ? "recorded" : "no capture program was recording");
  return FAILED(hr) ? 1 : 0;
}

}  // namespace

int main() {
  if (FAILED(CoInitializeEx(nullptr, COINIT_MULTITHREADED))) return 1;
  int result = Produce();  // the feed released on the way out frees the device
  CoUninitialize();
  return result;
}
