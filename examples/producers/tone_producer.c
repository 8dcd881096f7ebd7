/* A producer of the Wav Source Device in C, through the flat API: no COM, and no
 * registration in this program's bitness. It writes 2 s of a 440 Hz tone (48 kHz
 * 16-bit stereo) into device 1 in real time, 10 ms a write; a capture program that
 * records "Wav Source Device" meanwhile hears it. Build it against the public
 * header and the import library (here in the release package's folder, for
 * 64-bit), and put wavsource.dll beside it:
 *   gcc examples/producers/tone_producer.c -I include -L lib/x64 -lwavsource -static
 *       -o tone_producer.exe */
#include <math.h>
#include <stdio.h>

#include "wav_source_push.h"

/* 16-bit stereo: 4 bytes a frame. */
enum { kRate = 48000, kChannels = 2, kFrameBytes = 4, kBlockFrames = 480, kBlocks = 200 };
static const double kPi = 3.14159265358979323846;

int main(void) {
  WAVEFORMATEX wave = {WAVE_FORMAT_PCM, kChannels, kRate, kRate * kFrameBytes, kFrameBytes, 16, 0};
  short block[kBlockFrames * kChannels];
  char text[WAV_SOURCE_RESULT_TEXT_CAPACITY];
  WavSourceFeed* feed = NULL;
  HRESULT hr = WavSourceFeedOpen(1, &wave, &feed);
  int recorded = 0;
  int n, i;
  if (FAILED(hr)) {
    WavSourceResultText(hr, text, sizeof text);
    fprintf(stderr, "WavSourceFeedOpen: %s\n", text);
    return 1;
  }
  for (n = 0; n < kBlocks && SUCCEEDED(hr); ++n) {
    for (i = 0; i < kBlockFrames; ++i) {
      double t = (double)(n * kBlockFrames + i) / kRate;
      block[2 * i] = block[2 * i + 1] = (short)(8000 * sin(2 * kPi * 440 * t));
    }
    /* Waits while the stream is ahead of real time; S_OK while a program records,
     * S_FALSE while none does (the audio is taken all the same). */
    hr = WavSourceFeedWrite(feed, block, kBlockFrames);
    if (hr == S_OK) recorded = 1;
  }
  if (FAILED(hr)) {
    WavSourceResultText(hr, text, sizeof text);
    fprintf(stderr, "WavSourceFeedWrite: %s\n", text);
  }
  WavSourceFeedClose(feed); /* ends the stream and frees the device */
  printf("2 s of 440 Hz into Wav Source Device: %s\n",
         recorded ? "recorded" : "no capture program was recording");
  return FAILED(hr) ? 1 : 0;
}
