/* flat_producer: a producer of the Wav Source Device written as a C program of
 * the flat API would be, for the FFmpeg capture test: it loads the wavsource.dll
 * beside itself with LoadLibrary (a copy that no registration names), takes the
 * functions with GetProcAddress, and never calls COM. It pushes WAV files'
 * audio into the device in real time by the performance counter, each 10 ms
 * block when its first frame is due: the files one after another, each in its
 * own format, WavSourceFeedSetFormat between them (a stream of each, the
 * timeline going on). Windows only; built in both presets.
 *
 *   flat_producer.exe FILE.wav [FILE.wav...] [DEVICE]
 *
 * DEVICE is a last argument of digits alone.
 *
 * It prints the DLL it loaded ("loaded: PATH"), its progress on stderr ("fed S of
 * T s" of each file, each after a carriage return), each change of format
 * ("format: file N from S s", S the seconds pushed before it), and at the end as
 * wav_push_host --device does: "recorded: N pushes while a device was running, M
 * while none was" and
 * "result: completed" (exit 0); a failure prints "result: failed: WHY" with the
 * API's text for its answer (exit 1). */
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <wchar.h>

#include "wav_source_push.h"

enum { kBlockMs = 10, kProgressEvery = 10 };
/* The files one run plays, at most. */
enum { kMaxFiles = 8 };

struct Api {
  WavSourceFeedOpenFn open;
  WavSourceFeedWriteFn write;
  WavSourceFeedSetFormatFn setFormat;
  WavSourceFeedEndStreamFn endStream;
  WavSourceFeedCloseFn close;
  WavSourceResultTextFn resultText;
};

struct Wave {
  BYTE* file;
  WAVEFORMATEXTENSIBLE format; /* as much of it as the file's fmt chunk holds */
  const BYTE* data;
  DWORD dataBytes;
};

static int Failed(const struct Api* api, const char* what, HRESULT hr) {
  char text[WAV_SOURCE_RESULT_TEXT_CAPACITY] = "";
  if (api != NULL && api->resultText != NULL) api->resultText(hr, text, sizeof text);
  printf("result:      failed: %s: 0x%08lX %s\n", what, (unsigned long)hr, text);
  return 1;
}

static DWORD Dword(const BYTE* p) {
  return (DWORD)p[0] | ((DWORD)p[1] << 8) | ((DWORD)p[2] << 16) | ((DWORD)p[3] << 24);
}

/* The file's format and audio (RIFF WAVE: its fmt and data chunks), or 0. */
static int ReadWave(const char* path, struct Wave* wave) {
  FILE* f = fopen(path, "rb");
  long size;
  DWORD at = 12, fmtBytes = 0;
  memset(wave, 0, sizeof *wave);
  if (f == NULL || fseek(f, 0, SEEK_END) != 0 || (size = ftell(f)) < 12 || fseek(f, 0, SEEK_SET)) {
    if (f != NULL) fclose(f);
    return 0;
  }
  wave->file = (BYTE*)malloc((size_t)size);
  if (wave->file == NULL || fread(wave->file, 1, (size_t)size, f) != (size_t)size) {
    fclose(f);
    return 0;
  }
  fclose(f);
  if (memcmp(wave->file, "RIFF", 4) != 0 || memcmp(wave->file + 8, "WAVE", 4) != 0) return 0;
  while (at + 8 <= (DWORD)size) {
    const DWORD bytes = Dword(wave->file + at + 4);
    const BYTE* body = wave->file + at + 8;
    if (bytes > (DWORD)size - at - 8) return 0;
    if (memcmp(wave->file + at, "fmt ", 4) == 0) {
      fmtBytes = bytes < sizeof wave->format ? bytes : (DWORD)sizeof wave->format;
      memcpy(&wave->format, body, fmtBytes);
    } else if (memcmp(wave->file + at, "data", 4) == 0) {
      wave->data = body;
      wave->dataBytes = bytes;
    }
    at += 8 + bytes + (bytes & 1);
  }
  return fmtBytes >= 16 && wave->data != NULL && wave->format.Format.nBlockAlign != 0;
}

/* The wavsource.dll beside this program, its path in dll (MAX_PATH wide). */
static HMODULE LoadBesideMe(WCHAR* dll) {
  DWORD length = GetModuleFileNameW(NULL, dll, MAX_PATH);
  WCHAR* slash;
  if (length == 0 || length + sizeof L"wavsource.dll" / sizeof(WCHAR) >= MAX_PATH) return NULL;
  slash = wcsrchr(dll, L'\\');
  if (slash == NULL) return NULL;
  memcpy(slash + 1, L"wavsource.dll", sizeof L"wavsource.dll");
  return LoadLibraryExW(dll, NULL, LOAD_WITH_ALTERED_SEARCH_PATH);
}

static double Seconds(void) {
  LARGE_INTEGER count, frequency;
  QueryPerformanceCounter(&count);
  QueryPerformanceFrequency(&frequency);
  return (double)count.QuadPart / (double)frequency.QuadPart;
}

/* Pushes one file's frames; the timeline's seconds so far in *at, the answers
 * counted in *pushes and *recorded. 0 after a failure, said (the feed left
 * open). */
static int PushWave(const struct Api* api, WavSourceFeed* feed, const struct Wave* wave,
                    double start, double* at, DWORD* pushes, DWORD* recorded) {
  const WAVEFORMATEX* format = &wave->format.Format;
  const DWORD frames = wave->dataBytes / format->nBlockAlign;
  const DWORD blockFrames = format->nSamplesPerSec * kBlockMs / 1000;
  const double begun = *at;
  DWORD pushed = 0;
  while (pushed < frames) {
    const double due = start + begun + (double)pushed / format->nSamplesPerSec;
    const DWORD count = frames - pushed < blockFrames ? frames - pushed : blockFrames;
    double now;
    HRESULT hr;
    while ((now = Seconds()) < due) Sleep((DWORD)((due - now) * 1000) + 1);
    hr = api->write(feed, wave->data + (size_t)pushed * format->nBlockAlign, count);
    if (FAILED(hr)) {
      Failed(api, "WavSourceFeedWrite", hr);
      return 0;
    }
    if (hr == S_OK) ++*recorded;
    pushed += count;
    *at = begun + (double)pushed / format->nSamplesPerSec;
    if (++*pushes % kProgressEvery == 0 || pushed == frames) {
      fprintf(stderr, "\rfed %.2f of %.2f s", (double)pushed / format->nSamplesPerSec,
              (double)frames / format->nSamplesPerSec);
      fflush(stderr);
    }
  }
  return 1;
}

static int Feed(const struct Api* api, const struct Wave* waves, int count, UINT32 device) {
  const double start = Seconds();
  double at = 0;
  WavSourceFeed* feed = NULL;
  DWORD pushes = 0, recorded = 0;
  int i;
  HRESULT hr = api->open(device, &waves[0].format.Format, &feed);
  if (FAILED(hr)) return Failed(api, "WavSourceFeedOpen", hr);
  for (i = 0; i < count; ++i) {
    if (i > 0) {
      hr = api->setFormat(feed, &waves[i].format.Format);
      if (FAILED(hr)) {
        api->close(feed);
        return Failed(api, "WavSourceFeedSetFormat", hr);
      }
      printf("format:      file %d from %.3f s\n", i + 1, at);
      fflush(stdout);
    }
    if (!PushWave(api, feed, &waves[i], start, &at, &pushes, &recorded)) {
      api->close(feed);
      return 1;
    }
  }
  fputc('\n', stderr);
  hr = api->endStream(feed);
  if (FAILED(hr)) {
    api->close(feed);
    return Failed(api, "WavSourceFeedEndStream", hr);
  }
  hr = api->close(feed);
  if (FAILED(hr)) return Failed(api, "WavSourceFeedClose", hr);
  printf("recorded:    %lu pushes while a device was running, %lu while none was\n",
         (unsigned long)recorded, (unsigned long)(pushes - recorded));
  printf("result:      completed\n");
  return 0;
}

/* Whether the text is digits alone: a device number. */
static int IsNumber(const char* text) {
  if (*text == '\0') return 0;
  for (; *text != '\0'; ++text) {
    if (*text < '0' || *text > '9') return 0;
  }
  return 1;
}

int main(int argc, char** argv) {
  WCHAR dll[MAX_PATH];
  struct Api api;
  struct Wave waves[kMaxFiles];
  HMODULE module;
  int result, files, i;
  files = argc > 2 && IsNumber(argv[argc - 1]) ? argc - 2 : argc - 1;
  if (files < 1 || files > kMaxFiles) {
    fprintf(stderr, "usage: flat_producer FILE.wav [FILE.wav...] [DEVICE] (at most %d files)\n",
            kMaxFiles);
    return 1;
  }
  module = LoadBesideMe(dll);
  if (module == NULL)
    return Failed(NULL, "LoadLibrary(wavsource.dll)", HRESULT_FROM_WIN32(GetLastError()));
  printf("loaded:      %ls\n", dll);
  /* A function pointer from GetProcAddress, through void* as C allows. */
  api.open = (WavSourceFeedOpenFn)(void*)GetProcAddress(module, "WavSourceFeedOpen");
  api.write = (WavSourceFeedWriteFn)(void*)GetProcAddress(module, "WavSourceFeedWrite");
  api.setFormat = (WavSourceFeedSetFormatFn)(void*)GetProcAddress(module, "WavSourceFeedSetFormat");
  api.endStream = (WavSourceFeedEndStreamFn)(void*)GetProcAddress(module, "WavSourceFeedEndStream");
  api.close = (WavSourceFeedCloseFn)(void*)GetProcAddress(module, "WavSourceFeedClose");
  api.resultText = (WavSourceResultTextFn)(void*)GetProcAddress(module, "WavSourceResultText");
  if (api.open == NULL || api.write == NULL || api.setFormat == NULL || api.endStream == NULL ||
      api.close == NULL || api.resultText == NULL) {
    return Failed(NULL, "GetProcAddress", HRESULT_FROM_WIN32(ERROR_PROC_NOT_FOUND));
  }
  for (i = 0; i < files; ++i) {
    if (!ReadWave(argv[1 + i], &waves[i])) {
      printf("result:      failed: %s is no WAV file of audio\n", argv[1 + i]);
      return 1;
    }
  }
  result =
      Feed(&api, waves, files, files < argc - 1 ? (UINT32)strtoul(argv[argc - 1], NULL, 10) : 1);
  for (i = 0; i < files; ++i) free(waves[i].file);
  FreeLibrary(module);
  return result;
}
