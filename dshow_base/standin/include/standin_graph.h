// A minimal filter graph for running filters without the platform's graph
// manager: it holds filters, connects pins directly, runs and stops them and
// records the events they send. With it come a push source (an output pin
// that delivers buffers the caller hands it) and a collecting sink (an input
// pin that keeps copies of what it receives). Everything runs on the
// caller's thread, which plays the streaming thread.
#pragma once

#include <string>
#include <vector>

#include "streams.h"

namespace standin {

// Holds one reference to a COM object.
template <class T>
class ComPtr {
 public:
  ComPtr() = default;
  explicit ComPtr(T* p, bool addRef = true) : m_p(p) {
    if (m_p != nullptr && addRef) m_p->AddRef();
  }
  ComPtr(const ComPtr& o) : ComPtr(o.m_p) {}
  ComPtr& operator=(const ComPtr& o) {
    if (this != &o) {
      Reset();
      m_p = o.m_p;
      if (m_p != nullptr) m_p->AddRef();
    }
    return *this;
  }
  ~ComPtr() { Reset(); }
  void Reset() {
    if (m_p != nullptr) m_p->Release();
    m_p = nullptr;
  }
  T* get() const { return m_p; }
  T* operator->() const { return m_p; }
  explicit operator bool() const { return m_p != nullptr; }
  // For out-parameters: releases what is held first.
  T** put() {
    Reset();
    return &m_p;
  }

 private:
  T* m_p = nullptr;
};

class Graph : public CUnknown, public IFilterGraph, public IMediaEventSink {
 public:
  struct Event {
    long code;
    LONG_PTR param1, param2;
  };

  Graph();
  ~Graph() override;

  DECLARE_IUNKNOWN
  STDMETHODIMP NonDelegatingQueryInterface(REFIID riid, void** ppv) override;

  STDMETHODIMP AddFilter(IBaseFilter* pFilter, LPCWSTR pName) override;
  STDMETHODIMP RemoveFilter(IBaseFilter* pFilter) override;
  STDMETHODIMP EnumFilters(IEnumFilters** ppEnum) override { return E_NOTIMPL; }
  STDMETHODIMP FindFilterByName(LPCWSTR pName, IBaseFilter** ppFilter) override { return E_NOTIMPL; }
  STDMETHODIMP ConnectDirect(IPin* ppinOut, IPin* ppinIn, const AM_MEDIA_TYPE* pmt) override;
  STDMETHODIMP Reconnect(IPin* ppin) override { return E_NOTIMPL; }
  STDMETHODIMP Disconnect(IPin* ppin) override;
  STDMETHODIMP SetDefaultSyncSource() override { return S_OK; }

  STDMETHODIMP Notify(long EventCode, LONG_PTR EventParam1, LONG_PTR EventParam2) override;

  // Pause then run every filter, downstream first; stop them all.
  HRESULT Run();
  HRESULT Stop();
  // Breaks every connection (filters must be stopped).
  void DisconnectAll();

  const std::vector<Event>& Events() const { return m_events; }
  int CountEvents(long code) const;

 private:
  std::vector<CBaseFilter*> m_filters;  // each holds a reference
  std::vector<Event> m_events;
};

class PushSource;

class PushSourcePin : public CBaseOutputPin {
 public:
  PushSourcePin(PushSource* pFilter, CCritSec* pLock, HRESULT* phr);
  HRESULT CheckMediaType(const CMediaType* pmt) override;
  HRESULT GetMediaType(int iPosition, CMediaType* pMediaType) override;
  HRESULT DecideBufferSize(IMemAllocator* pAlloc, ALLOCATOR_PROPERTIES* pProps) override;

 private:
  PushSource* m_pSource;
};

// Offers one media type and delivers what Push is given, one sample each.
class PushSource : public CBaseFilter {
 public:
  // mt: the type the output pin offers; maxSampleBytes: the largest Push.
  PushSource(const CMediaType& mt, long maxSampleBytes);
  ~PushSource() override;

  int GetPinCount() override { return 1; }
  CBasePin* GetPin(int n) override { return n == 0 ? m_pPin : nullptr; }
  IPin* OutputPin() { return m_pPin; }

  // Delivers a sample of `length` bytes; times are set when start is given
  // (stop may be missing). Returns what the downstream pin's Receive returned.
  HRESULT Push(const BYTE* data, long length, const REFERENCE_TIME* start, const REFERENCE_TIME* stop,
               BOOL discontinuity = FALSE);
  HRESULT DeliverEndOfStream() { return m_pPin->DeliverEndOfStream(); }

  const CMediaType& OfferedType() const { return m_mt; }
  long MaxSampleBytes() const { return m_maxSampleBytes; }

 private:
  CCritSec m_lock;
  CMediaType m_mt;
  long m_maxSampleBytes;
  PushSourcePin* m_pPin;
};

// What the sink got in one sample.
struct ReceivedSample {
  std::vector<BYTE> data;  // the sample's actual data
  HRESULT timeResult;      // what GetTime returned
  REFERENCE_TIME start, stop;
  bool discontinuity;
  bool syncPoint;
};

class CollectingSink;

class CollectingSinkPin : public CBaseInputPin {
 public:
  CollectingSinkPin(CollectingSink* pFilter, CCritSec* pLock, HRESULT* phr);
  HRESULT CheckMediaType(const CMediaType* pmt) override;
  STDMETHODIMP Receive(IMediaSample* pSample) override;
  STDMETHODIMP EndOfStream() override;

 private:
  CollectingSink* m_pSink;
};

// Accepts 16-bit PCM audio in a WAVEFORMATEX (or any type with acceptAll)
// and keeps every sample it receives.
class CollectingSink : public CBaseFilter {
 public:
  explicit CollectingSink(bool acceptAll = false);
  ~CollectingSink() override;

  int GetPinCount() override { return 1; }
  CBasePin* GetPin(int n) override { return n == 0 ? m_pPin : nullptr; }
  IPin* InputPin() { return m_pPin; }

  // The connection's media type (valid while connected).
  const CMediaType& ConnectionType() { return m_pPin->CurrentMediaType(); }
  const std::vector<ReceivedSample>& Samples() const { return m_samples; }
  void ClearSamples() { m_samples.clear(); }
  bool EndOfStreamSeen() const { return m_endOfStream; }

 private:
  friend class CollectingSinkPin;
  CCritSec m_lock;
  bool m_acceptAll;
  CollectingSinkPin* m_pPin;
  std::vector<ReceivedSample> m_samples;
  bool m_endOfStream = false;
};

}  // namespace standin
