/*
 * Makes one filter through the class factory and takes it from creation to paused, each step using
 * the interface pointers obtained before it. Two flags record which steps succeeded, so that the
 * destructor undoes only those, stopping before it disconnects.
 */
#include "connected_filter.h"

#include "audio_blocks.h"
#include "module/module_entry.h"
#include "platform/memory_allocator.h"
#include "test_source.h"

ConnectedFilter::ConnectedFilter() { platform::RegisterMemoryAllocator(); }

ConnectedFilter::~ConnectedFilter() {
  if (paused_) filter_->Stop();
  if (connected_) pin_->Disconnect();
}

bool ConnectedFilter::Create() {
  ComPtr<IClassFactory> factory;
  if (DllGetClassObject(CLSID_WavSourceFilter, IID_IClassFactory, factory.PutVoid()) != S_OK) {
    return false;
  }
  if (factory->CreateInstance(nullptr, IID_IBaseFilter, filter_.PutVoid()) != S_OK) return false;
  if (filter_->QueryInterface(IID_IWavSourcePush, push_.PutVoid()) != S_OK) return false;
  const MediaType type = PcmType(kSampleRate, 2, 16);
  return push_->SetFormat(&type) == S_OK;
}

bool ConnectedFilter::Connect() {
  if (filter_->FindPin(WS_TEXT("1"), pin_.Put()) != S_OK) return false;
  connected_ = pin_->Connect(static_cast<IPin*>(&sink_), nullptr) == S_OK;
  return connected_;
}

bool ConnectedFilter::Pause() {
  paused_ = filter_->Pause() == S_OK;
  return paused_;
}

// The first failing step ends the chain, so an unconnected filter is never paused from here.
bool ConnectedFilter::Start() { return Create() && Connect() && Pause(); }
