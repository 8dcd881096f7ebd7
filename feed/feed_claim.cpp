#include "feed/feed_claim.h"

void FeedClaim::Hold(void* self) {
  auto* claim = static_cast<FeedClaim*>(self);
  OwnedHandle mutex(CreateMutexW(nullptr, FALSE, claim->mutexName_));
  if (!mutex) {
    claim->result_ = LastErrorResult();
    SetEvent(claim->decided_.Get());
    return;
  }
  const DWORD waited = WaitForSingleObject(mutex.Get(), 0);
  // An abandoned mutex is the claim of a feed whose process ended: it is ours now.
  const bool held = waited == WAIT_OBJECT_0 || waited == WAIT_ABANDONED;
  claim->result_ = held                     ? S_OK
                   : waited == WAIT_TIMEOUT ? HRESULT_FROM_WIN32(ERROR_BUSY)
                                            : LastErrorResult();
  SetEvent(claim->decided_.Get());
  if (!held) return;
  while (!claim->holder_.StopRequested()) claim->holder_.Wait(INFINITE);
  ReleaseMutex(mutex.Get());
}

HRESULT FeedClaim::Acquire(const feed::DeviceNames& device) {
  if (holder_.Started()) return S_OK;
  mutexName_ = device.ownerMutexName;
  decided_.Reset(CreateEventW(nullptr, TRUE, FALSE, nullptr));
  if (!decided_) return LastErrorResult();
  const HRESULT started = holder_.Start(&FeedClaim::Hold, this);
  if (FAILED(started)) return started;
  WaitForSingleObject(decided_.Get(), INFINITE);
  // A holder that did not take the mutex has ended, or is about to.
  if (result_ != S_OK) holder_.Join();
  return result_;
}

void FeedClaim::Release() {
  if (!holder_.Started()) return;
  holder_.Stop();
  holder_.Join();
}
