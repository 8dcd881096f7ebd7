// WavSourceResultText: the answers of the flat API by name, and any other code by
// its number, as a producer's message would show them.
#include <cstdint>
#include <cstdio>
#include <cstring>

#include "base/result_macros.h"

namespace {

struct Named {
  HRESULT result;
  const char* text;
};

// Every answer that the API's functions give by name; each text fits
// WAV_SOURCE_RESULT_TEXT_CAPACITY with its NUL.
const Named kTexts[] = {
    {S_OK, "done"},
    {S_FALSE, "done, but no capture program records the device (the audio was taken)"},
    {E_POINTER, "a pointer argument is NULL"},
    {E_INVALIDARG, "an argument is out of range"},
    {E_HANDLE, "the feed is not open (closed already, or never opened)"},
    {E_OUTOFMEMORY, "out of memory"},
    {E_FAIL, "the feed failed"},
    {VFW_E_TYPE_NOT_ACCEPTED,
     "the device cannot stream this format (PCM of 8-32 bits or float of 32 or 64, 1-32 "
     "channels, 1000-768000 Hz)"},
    {HRESULT_FROM_WIN32(ERROR_BUSY), "another feed (of this or another program) holds the device"},
    {HRESULT_FROM_WIN32(ERROR_DEV_NOT_EXIST),
     "no such device: regsvr32 /i:N wavsource.dll registers devices 1 to N"},
    {HRESULT_FROM_WIN32(ERROR_INSUFFICIENT_BUFFER), "the buffer is too small"},
};

// Other codes by number: the system's own errors (as the section's making may
// give them) say so.
void Unnamed(HRESULT result, char (&text)[WAV_SOURCE_RESULT_TEXT_CAPACITY]) {
  const auto code = static_cast<unsigned long>(static_cast<uint32_t>(result));
  if (SUCCEEDED(result)) {
    std::snprintf(text, sizeof text, "done (0x%08lX)", code);
  } else if (((code >> 16) & 0x1FFF) == FACILITY_WIN32) {
    std::snprintf(text, sizeof text, "the system refused: Windows error %lu (0x%08lX)",
                  code & 0xFFFF, code);
  } else {
    std::snprintf(text, sizeof text, "failed (0x%08lX)", code);
  }
}

}  // namespace

extern "C" HRESULT WINAPI WavSourceResultText(HRESULT result, char* text, UINT32 capacity) {
  RETURN_HR_IF_NULL(E_POINTER, text);
  if (capacity == 0) return E_INVALIDARG;
  char unnamed[WAV_SOURCE_RESULT_TEXT_CAPACITY];
  const char* found = nullptr;
  for (const Named& named : kTexts) {
    if (named.result == result) found = named.text;
  }
  if (found == nullptr) {
    Unnamed(result, unnamed);
    found = unnamed;
  }
  const size_t length = std::strlen(found);
  const size_t copied = length < capacity ? length : capacity - 1;
  std::memcpy(text, found, copied);
  text[copied] = '\0';
  return copied == length ? S_OK : HRESULT_FROM_WIN32(ERROR_INSUFFICIENT_BUFFER);
}
