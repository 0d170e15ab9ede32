// CCritSec and CAMEvent on the system's objects (Windows) or the C++
// library's (elsewhere).
#include "wxutil.h"

#ifdef _WIN32

// Provides a lock and an event, over Win32 objects or over a mutex and a condition variable. Each
// Lock needs an Unlock from the same thread. A manual-reset event stays set until Reset, while an
// auto-reset one lets a single waiter through and clears itself.
CCritSec::CCritSec() { InitializeCriticalSection(&m_cs); }
CCritSec::~CCritSec() { DeleteCriticalSection(&m_cs); }
void CCritSec::Lock() { EnterCriticalSection(&m_cs); }
void CCritSec::Unlock() { LeaveCriticalSection(&m_cs); }

CAMEvent::CAMEvent(BOOL fManualReset) : m_hEvent(CreateEventW(nullptr, fManualReset, FALSE, nullptr)) {}
CAMEvent::~CAMEvent() {
  if (m_hEvent != nullptr) CloseHandle(m_hEvent);
}
void CAMEvent::Set() { SetEvent(m_hEvent); }
void CAMEvent::Reset() { ResetEvent(m_hEvent); }
// A timeout and a failed wait both give FALSE.
BOOL CAMEvent::Wait(DWORD dwTimeout) { return WaitForSingleObject(m_hEvent, dwTimeout) == WAIT_OBJECT_0; }

#else

#include <chrono>

CCritSec::CCritSec() = default;
CCritSec::~CCritSec() = default;
void CCritSec::Lock() { m_mutex.lock(); }
void CCritSec::Unlock() { m_mutex.unlock(); }

CAMEvent::CAMEvent(BOOL fManualReset) : m_manual(fManualReset != FALSE) {}
CAMEvent::~CAMEvent() = default;
void CAMEvent::Set() {
  std::lock_guard<std::mutex> lock(m_mutex);
  // The flag outlasts the notification, so a Set that comes before Wait is not lost.
  m_set = true;
  if (m_manual) m_cv.notify_all();
  else m_cv.notify_one();
}
void CAMEvent::Reset() {
  std::lock_guard<std::mutex> lock(m_mutex);
  m_set = false;
}
BOOL CAMEvent::Wait(DWORD dwTimeout) {
  std::unique_lock<std::mutex> lock(m_mutex);
  if (dwTimeout == kInfinite) {
    m_cv.wait(lock, [&] { return m_set; });
  } else if (!m_cv.wait_for(lock, std::chrono::milliseconds(dwTimeout), [&] { return m_set; })) {
    return FALSE;
  }
  // Still under the mutex, so just one waiter uses up the signal.
  if (!m_manual) m_set = false;
  return TRUE;
}

#endif
