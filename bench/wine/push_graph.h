// One graph of the platform's own graph manager around a push source (the real
// filter or the floor): source -> Null Renderer, without a clock so that the
// renderer takes each sample at once, running.
#pragma once

#include "com_ptr.h"
#include "platform.h"

struct AudioFormat;

class PushGraph {
 public:
  PushGraph() = default;
  PushGraph(const PushGraph&) = delete;
  PushGraph& operator=(const PushGraph&) = delete;
  ~PushGraph();

  // Sets the format on `source`, builds the graph around it and runs it. A failing
  // step is printed with its result, named after `what`.
  bool Start(IBaseFilter* source, const AudioFormat& format, const char* what);
  IWavSourcePush* Source() const { return push_.Get(); }
  // The properties of the allocator the renderer was given (zero if it says none).
  ALLOCATOR_PROPERTIES Granted() const;

 private:
  ComPtr<IGraphBuilder> graph_;
  ComPtr<IMediaControl> control_;
  ComPtr<IWavSourcePush> push_;
  ComPtr<IPin> rendererIn_;
};

// Prints a failed call with its result; answers whether it succeeded.
bool Ok(HRESULT hr, const char* what, const char* step);
