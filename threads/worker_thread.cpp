#include "threads/worker_thread.h"

#include <cstdio>

namespace {

// The calling thread's last error as a failure code (E_FAIL when it names none).
HRESULT LastFailure() {
  const DWORD error = GetLastError();
  return error != 0 ? HRESULT_FROM_WIN32(error) : E_FAIL;
}

}  // namespace

WorkerThread::WorkerThread(const char* name) : name_(name) {
  wake_ = CreateEventW(nullptr, FALSE, FALSE, nullptr);
  if (wake_ == nullptr) wakeMade_ = LastFailure();
}

WorkerThread::~WorkerThread() {
  Stop();
  if (Join() == kJoinFromItself) {
    // The object goes while its own thread still runs: nothing can wait for that
    // thread any more, and the message above says so.
    CloseHandle(handle_);
  }
  if (wake_ != nullptr) CloseHandle(wake_);
}

DWORD WINAPI WorkerThread::Main(void* self) {
  auto* thread = static_cast<WorkerThread*>(self);
  thread->id_.store(GetCurrentThreadId(), std::memory_order_release);
  thread->routine_(thread->context_);
  return 0;
}

HRESULT WorkerThread::Start(Routine routine, void* context) {
  if (handle_ != nullptr) return E_UNEXPECTED;
  if (wake_ == nullptr) return wakeMade_;
  routine_ = routine;
  context_ = context;
  stop_.store(false, std::memory_order_release);
  DWORD id = 0;
  handle_ = CreateThread(nullptr, 0, &WorkerThread::Main, this, 0, &id);
  if (handle_ == nullptr) return LastFailure();
  id_.store(id, std::memory_order_release);
  return S_OK;
}

void WorkerThread::Stop() {
  stop_.store(true, std::memory_order_release);
  Wake();
}

HRESULT WorkerThread::CancelStop() {
  if (!OnThread()) return E_UNEXPECTED;
  stop_.store(false, std::memory_order_release);
  return S_OK;
}

HRESULT WorkerThread::Join(DWORD timeoutMs) {
  // The thread itself first, by its id alone: the handle is the owner's, and may
  // still be on its way from CreateThread.
  if (OnThread()) {
    char text[160];
    std::snprintf(text, sizeof text,
                  "wavsource: the %s thread was asked to join itself; refused, the join is "
                  "left to another thread\n",
                  name_);
    OutputDebugStringA(text);
    return kJoinFromItself;
  }
  if (handle_ == nullptr) return S_OK;
  if (WaitForSingleObject(handle_, timeoutMs) != WAIT_OBJECT_0) {
    return HRESULT_FROM_WIN32(ERROR_TIMEOUT);
  }
  CloseHandle(handle_);
  handle_ = nullptr;
  id_.store(0, std::memory_order_release);
  return S_OK;
}

bool WorkerThread::OnThread() const {
  const DWORD id = id_.load(std::memory_order_acquire);
  return id != 0 && id == GetCurrentThreadId();
}

void WorkerThread::Wake() {
  if (wake_ != nullptr) SetEvent(wake_);
}

void WorkerThread::Wait(DWORD timeoutMs, HANDLE other) const {
  const HANDLE handles[2] = {wake_, other};
  WaitForMultipleObjects(other != nullptr ? 2 : 1, handles, FALSE, timeoutMs);
}
