// A Sample Grabber callback that records everything a sample carries, as the
// grabber passes the source's own sample through on the pushing thread.
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <vector>

#include "platform.h"
// After platform.h: the grabber's interfaces need the SDK's COM declarations.
#include <qedit.h>

struct ReceivedSample {
  HRESULT timeResult = E_FAIL;
  REFERENCE_TIME start = 0;
  REFERENCE_TIME stop = 0;
  HRESULT mediaTimeResult = E_FAIL;
  LONGLONG mediaStart = 0;
  LONGLONG mediaStop = 0;
  // S_OK when the flag is set, S_FALSE when it is not.
  HRESULT discontinuity = E_FAIL;
  HRESULT syncPoint = E_FAIL;
  HRESULT preroll = E_FAIL;
  // The media type the sample carries (S_OK from GetMediaType), flattened.
  bool carriesType = false;
  GUID majortype = GUID_NULL;
  GUID subtype = GUID_NULL;
  GUID formattype = GUID_NULL;
  std::vector<BYTE> format;
  std::vector<BYTE> bytes;
};

// Lives on the test's stack or in its fixture: references are counted so that the
// test can check the grabber gave back all it took, but nothing is deleted.
class SampleRecorder : public ISampleGrabberCB {
 public:
  STDMETHODIMP QueryInterface(REFIID riid, void** ppv) override;
  STDMETHODIMP_(ULONG) AddRef() override;
  STDMETHODIMP_(ULONG) Release() override;
  STDMETHODIMP SampleCB(double sampleTime, IMediaSample* sample) override;
  STDMETHODIMP BufferCB(double sampleTime, BYTE* buffer, LONG length) override;

  // Hands over what was recorded so far and starts afresh.
  std::vector<ReceivedSample> Take();
  // TRUE once `count` samples have been recorded since the last Take.
  bool WaitForCount(size_t count, std::chrono::milliseconds timeout);
  ULONG References() const { return references_; }

 private:
  std::atomic<ULONG> references_{0};
  std::mutex mutex_;
  std::condition_variable recorded_;
  std::vector<ReceivedSample> samples_;
};
