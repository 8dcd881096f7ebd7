#include "feed/feed_claim.h"

DWORD WINAPI FeedClaim::Hold(void* self) {
  auto* claim = static_cast<FeedClaim*>(self);
  OwnedHandle mutex(CreateMutexW(nullptr, FALSE, claim->mutexName_));
  if (!mutex) {
    claim->result_ = LastErrorResult();
    SetEvent(claim->decided_.Get());
    return 0;
  }
  const DWORD waited = WaitForSingleObject(mutex.Get(), 0);
  // An abandoned mutex is the claim of a feed whose process ended: it is ours now.
  const bool held = waited == WAIT_OBJECT_0 || waited == WAIT_ABANDONED;
  claim->result_ = held                     ? S_OK
                   : waited == WAIT_TIMEOUT ? HRESULT_FROM_WIN32(ERROR_BUSY)
                                            : LastErrorResult();
  // The release event outlives this thread: the claim joins it before closing.
  const HANDLE release = claim->release_.Get();
  SetEvent(claim->decided_.Get());
  if (!held) return 0;
  WaitForSingleObject(release, INFINITE);
  ReleaseMutex(mutex.Get());
  return 0;
}

HRESULT FeedClaim::Acquire(const feed::DeviceNames& device) {
  if (holder_) return S_OK;
  mutexName_ = device.ownerMutexName;
  release_.Reset(CreateEventW(nullptr, TRUE, FALSE, nullptr));
  decided_.Reset(CreateEventW(nullptr, TRUE, FALSE, nullptr));
  if (!release_ || !decided_) return LastErrorResult();
  holder_.Reset(CreateThread(nullptr, 0, &FeedClaim::Hold, this, 0, nullptr));
  if (!holder_) return LastErrorResult();
  WaitForSingleObject(decided_.Get(), INFINITE);
  if (result_ != S_OK) {
    WaitForSingleObject(holder_.Get(), INFINITE);
    holder_.Reset();
  }
  return result_;
}

void FeedClaim::Release() {
  if (!holder_) return;
  SetEvent(release_.Get());
  WaitForSingleObject(holder_.Get(), INFINITE);
  holder_.Reset();
}
