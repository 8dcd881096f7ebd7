// The one live feed's claim of a device: its owner mutex, held by a thread of the claim's
// own, so that the claim is the feed's, whichever of the host's threads called it
// and whichever release it: a mutex belongs to the thread that took it. When the
// feed's process dies, the mutex is abandoned and the next feed takes it.
#pragma once

#include "feed/device_names.h"
#include "feed/owned_handle.h"
#include "threads/module_threads.h"

class FeedClaim {
 public:
  FeedClaim() = default;
  ~FeedClaim() { Release(); }
  FeedClaim(const FeedClaim&) = delete;
  FeedClaim& operator=(const FeedClaim&) = delete;

  // The owner mutex of the device: S_OK once held (at once when it already is);
  // HRESULT_FROM_WIN32(ERROR_BUSY) while another feed holds it; the platform's
  // failure otherwise.
  HRESULT Acquire(const feed::DeviceNames& device);
  void Release();
  bool Held() const { return holder_.Started(); }

 private:
  static void Hold(void* self);

  // Holds the mutex until asked to stop (module_threads.h).
  WorkerThread holder_{"feed claim's holder"};
  OwnedHandle decided_;  // set by the holder once result_ is known
  HRESULT result_ = E_FAIL;
  const WCHAR* mutexName_ = nullptr;  // the device's, while Acquire waits for the holder
};
