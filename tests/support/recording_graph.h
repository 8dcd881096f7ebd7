// A stand-in graph for a filter to join: it answers IMediaEventSink and records
// every event a filter sends it, from whichever thread, so that a test can wait
// for one. It counts its references (a filter must hold none) and lives on the
// test's stack.
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <vector>

#include "stub_filter_graph.h"

struct GraphEvent {
  LONG code;
  LONG_PTR param1;
  LONG_PTR param2;
};

class RecordingGraph : public StubFilterGraph, public IMediaEventSink {
 public:
  STDMETHODIMP QueryInterface(REFIID riid, void** ppv) override {
    if (ppv == nullptr) return E_POINTER;
    *ppv = nullptr;
    if (IsEqualGUID(riid, IID_IUnknown) || IsEqualGUID(riid, IID_IFilterGraph)) {
      *ppv = static_cast<IFilterGraph*>(this);
    } else if (IsEqualGUID(riid, IID_IMediaEventSink)) {
      *ppv = static_cast<IMediaEventSink*>(this);
    } else {
      return E_NOINTERFACE;
    }
    AddRef();
    return S_OK;
  }
  STDMETHODIMP_(ULONG) AddRef() override { return static_cast<ULONG>(++refs); }
  STDMETHODIMP_(ULONG) Release() override { return static_cast<ULONG>(--refs); }
  // IMediaEventSink
  STDMETHODIMP Notify(LONG code, LONG_PTR param1, LONG_PTR param2) override {
    {
      std::lock_guard<std::mutex> hold(lock);
      events.push_back({code, param1, param2});
    }
    changed.notify_all();
    return S_OK;
  }

  // Waits at most `bound` for the count of events to reach `count`; the events so far.
  std::vector<GraphEvent> WaitForEvents(size_t count, std::chrono::milliseconds bound) {
    std::unique_lock<std::mutex> hold(lock);
    changed.wait_for(hold, bound, [&] { return events.size() >= count; });
    return events;
  }
  std::vector<GraphEvent> Events() {
    std::lock_guard<std::mutex> hold(lock);
    return events;
  }

  std::atomic<int> refs{0};

 private:
  std::mutex lock;
  std::condition_variable changed;
  std::vector<GraphEvent> events;
};
