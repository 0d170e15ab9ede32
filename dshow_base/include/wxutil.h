// Locking helpers of the base classes: a re-entrant critical section, a
// scoped lock and an event (manual or auto reset). On Windows they are the
// system's critical section and event objects; elsewhere the C++ library's
// recursive mutex and condition variable.
#pragma once

#include "dshow_platform.h"

#ifndef _WIN32
#include <condition_variable>
#include <mutex>
#endif

class CCritSec {
 public:
  CCritSec();
  ~CCritSec();
  CCritSec(const CCritSec&) = delete;
  CCritSec& operator=(const CCritSec&) = delete;
  void Lock();
  void Unlock();

 private:
#ifdef _WIN32
  CRITICAL_SECTION m_cs;
#else
  std::recursive_mutex m_mutex;
#endif
};

// Holds a lock for the lifetime of the object.
class CAutoLock {
 public:
  explicit CAutoLock(CCritSec* plock) : m_pLock(plock) { m_pLock->Lock(); }
  ~CAutoLock() { m_pLock->Unlock(); }
  CAutoLock(const CAutoLock&) = delete;
  CAutoLock& operator=(const CAutoLock&) = delete;

 private:
  CCritSec* m_pLock;
};

// An event: Set wakes every waiter of a manual-reset event and stays set
// until Reset; an auto-reset event lets one waiter through and resets.
class CAMEvent {
 public:
  explicit CAMEvent(BOOL fManualReset = FALSE);
  ~CAMEvent();
  CAMEvent(const CAMEvent&) = delete;
  CAMEvent& operator=(const CAMEvent&) = delete;
  void Set();
  void Reset();
  // TRUE when the event was set within dwTimeout milliseconds (INFINITE waits for ever).
  BOOL Wait(DWORD dwTimeout = kInfinite);

  static constexpr DWORD kInfinite = 0xFFFFFFFF;

 private:
#ifdef _WIN32
  HANDLE m_hEvent;
#else
  const bool m_manual;
  bool m_set = false;
  std::mutex m_mutex;
  std::condition_variable m_cv;
#endif
};
