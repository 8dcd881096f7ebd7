// The Sample Grabber callback that writes every sample it sees to a WAV file.
#pragma once

#include <dshow.h>
#include <qedit.h>
#include <windows.h>

#include <cstdint>
#include <cstdio>
#include <string>

#include "wav_file.h"

class SampleRecorder : public ISampleGrabberCB {
 public:
  SampleRecorder() = default;
  SampleRecorder(const SampleRecorder&) = delete;
  SampleRecorder& operator=(const SampleRecorder&) = delete;
  ~SampleRecorder();

  // Creates the file; the header is written by Start once the format is known.
  bool Open(const std::string& path, std::string* error);
  // Writes a header for the connected format; the sizes are patched by Finish.
  bool Start(const WavFormat& format, std::string* error);
  // Patches the sizes, adds the pad byte and closes the file.
  bool Finish(std::string* error);
  // Closes and deletes an unfinished file.
  void Discard();

  uint64_t samples() const { return samples_; }
  uint64_t bytes() const { return bytes_; }
  REFERENCE_TIME lastStop() const { return lastStop_; }
  // The first failure inside the callback, if any.
  const std::string& failure() const { return failure_; }

  // IUnknown. The recorder lives on the host's stack and outlives the graph, so the
  // count is kept only to answer correctly.
  STDMETHODIMP QueryInterface(REFIID iid, void** out) override;
  STDMETHODIMP_(ULONG) AddRef() override;
  STDMETHODIMP_(ULONG) Release() override;

  // ISampleGrabberCB: called on the pushing thread, inside the filter's Push.
  STDMETHODIMP SampleCB(double sampleTime, IMediaSample* sample) override;
  STDMETHODIMP BufferCB(double sampleTime, BYTE* buffer, LONG length) override;

 private:
  void Fail(const std::string& what);

  std::string path_;
  FILE* file_ = nullptr;
  WavFormat format_;
  bool started_ = false;
  uint64_t samples_ = 0;
  uint64_t bytes_ = 0;
  REFERENCE_TIME lastStop_ = 0;
  std::string failure_;
  LONG refs_ = 1;
};
