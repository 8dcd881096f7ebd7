// A pin as the filter framework sees it: all that the base filter, its pin array
// and the pin enumerator call. The pin framework implements it (PinBase), so
// filter/ needs nothing of pin/.
#pragma once

#include "platform.h"

class FilterPin {
 public:
  // The pin's IPin sub-object: what FindPin and the pin enumerator hand out,
  // AddRef'd (which adds a reference to the filter), and what PinIndexOf compares.
  virtual IPin* AsPin() = 0;
  // The connected test: the peer, or null. The filter reads it under its state
  // lock and calls the three state operations below on connected pins only, with
  // that lock held.
  virtual IPin* ConnectedPin() const = 0;
  // The filter leaves State_Stopped.
  virtual HRESULT Activate() = 0;
  // The filter stops from State_Paused or State_Running.
  virtual HRESULT Deactivate() = 0;
  // The filter runs, with the run's start time.
  virtual HRESULT StartRunning(REFERENCE_TIME start) = 0;

 protected:
  // The filter's pin array deletes its pins through this, last first, never
  // through their reference counts.
  friend class SourceFilterBase;
  virtual ~FilterPin() = default;
};
