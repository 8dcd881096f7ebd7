/* A producer of the flat API, in C90 (and, through host_flat.cpp, in C++): the
 * public header's plain functions, linked through the DLL's import library, with
 * no COM at all and no registration needed. It feeds device 1, with no capture
 * program running, and checks each answer. Exit code 0 when all were as the
 * header says; otherwise 1, with the failed step on stderr. */
#include "wav_source_push.h"

#include <stdio.h>
#include <string.h>

enum { kFrames = 480, kFrameBytes = 4 };

static int Expect(const char* step, HRESULT answer, HRESULT expected) {
  char text[WAV_SOURCE_RESULT_TEXT_CAPACITY];
  if (answer == expected) return 0;
  WavSourceResultText(answer, text, sizeof text);
  fprintf(stderr, "flat host: %s gave 0x%08lX (%s), not 0x%08lX\n", step, (unsigned long)answer,
          text, (unsigned long)expected);
  return 1;
}

int main(void) {
  static BYTE block[kFrames * kFrameBytes];
  WAVEFORMATEX pcm;
  WAVEFORMATEXTENSIBLE floats;
  WavSourceFeed* feed = NULL;
  WavSourceFeed* other = NULL;
  UINT32 devices = 0;
  int failed = 0;

  memset(&pcm, 0, sizeof pcm);
  pcm.wFormatTag = WAVE_FORMAT_PCM;
  pcm.nChannels = 2;
  pcm.nSamplesPerSec = 48000;
  pcm.nBlockAlign = kFrameBytes;
  pcm.nAvgBytesPerSec = 48000 * kFrameBytes;
  pcm.wBitsPerSample = 16;
  memset(&floats, 0, sizeof floats);
  floats.Format = pcm;
  floats.Format.wFormatTag = WAVE_FORMAT_EXTENSIBLE;
  floats.Format.wBitsPerSample = 32;
  floats.Format.nBlockAlign = 8;
  floats.Format.nAvgBytesPerSec = 48000 * 8;
  floats.Format.cbSize = sizeof floats - sizeof floats.Format;
  floats.Samples.wValidBitsPerSample = 32;
  floats.dwChannelMask = SPEAKER_FRONT_LEFT | SPEAKER_FRONT_RIGHT;
  floats.SubFormat = KSDATAFORMAT_SUBTYPE_IEEE_FLOAT;
  memset(block, 1, sizeof block);

  failed |= Expect("WavSourceDeviceCount", WavSourceDeviceCount(&devices), S_OK);
  if (devices < 1) return Expect("the device count", E_FAIL, S_OK);
  if (Expect("WavSourceFeedOpen", WavSourceFeedOpen(1, &pcm, &feed), S_OK)) return 1;
  failed |=
      Expect("a second open", WavSourceFeedOpen(1, &pcm, &other), HRESULT_FROM_WIN32(ERROR_BUSY));
  /* No capture program records: the audio is taken all the same. */
  failed |= Expect("WavSourceFeedWrite", WavSourceFeedWrite(feed, block, kFrames), S_FALSE);
  failed |= Expect("WavSourceFeedEndStream", WavSourceFeedEndStream(feed), S_FALSE);
  failed |= Expect("WavSourceFeedSetFormat (extensible float)",
                   WavSourceFeedSetFormat(feed, &floats.Format), S_OK);
  failed |= Expect("a write of float", WavSourceFeedWrite(feed, block, kFrames / 2), S_FALSE);
  failed |= Expect("WavSourceFeedClose", WavSourceFeedClose(feed), S_OK);
  failed |= Expect("a write after the close", WavSourceFeedWrite(feed, block, 1), E_HANDLE);
  failed |= Expect("an open after the close", WavSourceFeedOpen(1, &pcm, &other), S_OK);
  failed |= Expect("its close", WavSourceFeedClose(other), S_OK);
  if (failed) return 1;
  printf("flat host: the feed answered as its header says\n");
  return 0;
}
