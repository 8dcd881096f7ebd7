// One filter made through the module's class factory, given 44.1 kHz 16-bit stereo
// and connected to a NullSink in a graph of its own: the setting of every push
// benchmark. The steps are separate so that the memory figures can be read between
// them; Start runs all three.
#pragma once

#include "com_ptr.h"
#include "null_sink.h"
#include "platform.h"

class ConnectedFilter {
 public:
  ConnectedFilter();
  // Stops and disconnects whatever was started.
  ~ConnectedFilter();
  ConnectedFilter(const ConnectedFilter&) = delete;
  ConnectedFilter& operator=(const ConnectedFilter&) = delete;

  // Creates the filter and sets its format.
  bool Create();
  // Connects it to the sink; the allocator is sized but not yet committed.
  bool Connect();
  // Pauses it: the allocator is committed and pushes are accepted.
  bool Pause();
  // Create, Connect and Pause.
  bool Start();

  HRESULT Push(const BYTE* data, LONG frames) { return push_->Push(data, frames); }
  const NullSink& Sink() const { return sink_; }

 private:
  NullSink sink_;
  ComPtr<IBaseFilter> filter_;
  ComPtr<IWavSourcePush> push_;
  ComPtr<IPin> pin_;
  bool connected_ = false;
  bool paused_ = false;
};
