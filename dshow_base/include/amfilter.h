// The base classes' filter, pin, enumerator, media-sample and allocator
// classes: CBaseFilter, CBasePin, CEnumPins, CEnumMediaTypes,
// CBaseOutputPin, CBaseInputPin, CMediaSample, CBaseAllocator and
// CMemAllocator.
//
// The pins' connection protocol (type agreement, allocator negotiation), the
// state changes and the streaming calls follow the documented behaviour of
// the platform's interfaces, so that the system's filter graph manager (or
// the stand-in graph off Windows) can drive them. Left out: clocks of their
// own, quality control, dynamic reconnection, pin media (IKsPin).
#pragma once

#include <vector>

#include "combase.h"
#include "dllsetup.h"
#include "dshow_platform.h"
#include "mtype.h"
#include "wxutil.h"

class CBasePin;

class CBaseFilter : public CUnknown, public IBaseFilter {
  friend class CBasePin;

 public:
  CBaseFilter(LPCTSTR pName, LPUNKNOWN pUnk, CCritSec* pLock, REFCLSID clsid);
  CBaseFilter(LPCTSTR pName, LPUNKNOWN pUnk, CCritSec* pLock, REFCLSID clsid, HRESULT* phr);
  ~CBaseFilter() override;

  DECLARE_IUNKNOWN
  // IBaseFilter, IMediaFilter, IPersist and IUnknown.
  STDMETHODIMP NonDelegatingQueryInterface(REFIID riid, void** ppv) override;

  STDMETHODIMP GetClassID(CLSID* pClsID) override;
  STDMETHODIMP Stop() override;
  STDMETHODIMP Pause() override;
  STDMETHODIMP Run(REFERENCE_TIME tStart) override;
  STDMETHODIMP GetState(DWORD dwMSecs, FILTER_STATE* State) override;
  STDMETHODIMP SetSyncSource(IReferenceClock* pClock) override;
  STDMETHODIMP GetSyncSource(IReferenceClock** pClock) override;

  STDMETHODIMP EnumPins(IEnumPins** ppEnum) override;
  STDMETHODIMP FindPin(LPCWSTR Id, IPin** ppPin) override;
  STDMETHODIMP QueryFilterInfo(FILTER_INFO* pInfo) override;
  // Remembers the graph (without a reference, as the graph holds the filter)
  // and its event sink.
  STDMETHODIMP JoinFilterGraph(IFilterGraph* pGraph, LPCWSTR pName) override;
  STDMETHODIMP QueryVendorInfo(LPWSTR* pVendorInfo) override;

  BOOL IsActive() {
    CAutoLock lock(m_pLock);
    return m_State != State_Stopped;
  }
  BOOL IsStopped() { return m_State == State_Stopped; }

  // Sends an event to the graph's event sink; E_NOTIMPL outside a graph.
  HRESULT NotifyEvent(long EventCode, LONG_PTR EventParam1, LONG_PTR EventParam2);
  IFilterGraph* GetFilterGraph() { return m_pGraph; }

  virtual int GetPinCount() PURE;
  virtual CBasePin* GetPin(int n) PURE;
  // Pin enumerators go stale when the set of pins changes.
  virtual LONG GetPinVersion() { return m_PinVersion; }
  void IncrementPinVersion() {
    CAutoLock lock(m_pLock);
    ++m_PinVersion;
  }
  // The filter's registration record; none by default.
  virtual LPAMOVIESETUP_FILTER GetSetupData() { return nullptr; }

 protected:
  FILTER_STATE m_State = State_Stopped;
  IReferenceClock* m_pClock = nullptr;
  REFERENCE_TIME m_tStart = 0;
  CLSID m_clsid;
  CCritSec* m_pLock;
  WCHAR* m_pName = nullptr;
  IFilterGraph* m_pGraph = nullptr;
  IMediaEventSink* m_pSink = nullptr;
  LONG m_PinVersion = 1;
};

// The pins of a filter, from GetPinCount and GetPin; VFW_E_ENUM_OUT_OF_SYNC
// once the filter's pin version has changed (Reset resynchronises).
class CEnumPins final : public IEnumPins {
 public:
  CEnumPins(CBaseFilter* pFilter, const CEnumPins* pEnumPins);
  virtual ~CEnumPins();

  STDMETHODIMP QueryInterface(REFIID riid, void** ppv) override;
  STDMETHODIMP_(ULONG) AddRef() override;
  STDMETHODIMP_(ULONG) Release() override;

  STDMETHODIMP Next(ULONG cPins, IPin** ppPins, ULONG* pcFetched) override;
  STDMETHODIMP Skip(ULONG cPins) override;
  STDMETHODIMP Reset() override;
  STDMETHODIMP Clone(IEnumPins** ppEnum) override;

 private:
  bool AreWeOutOfSync() const { return m_pFilter->GetPinVersion() != m_Version; }

  CBaseFilter* m_pFilter;  // holds a reference
  int m_Position;
  int m_PinCount;
  LONG m_Version;
  std::atomic<LONG> m_cRef{1};
};

class CBasePin : public CUnknown, public IPin {
 public:
  CBasePin(LPCTSTR pObjectName, CBaseFilter* pFilter, CCritSec* pLock, HRESULT* phr, LPCWSTR pName,
           PIN_DIRECTION dir);
  ~CBasePin() override;

  DECLARE_IUNKNOWN
  STDMETHODIMP NonDelegatingQueryInterface(REFIID riid, void** ppv) override;
  // A pin lives as long as its filter: references go to the filter.
  STDMETHODIMP_(ULONG) NonDelegatingAddRef() override;
  STDMETHODIMP_(ULONG) NonDelegatingRelease() override;

  // IPin. Connect agrees a type: pmt when it is fully specified, else the
  // receiving pin's types and then this pin's own (GetMediaType) that match
  // the partial pmt.
  STDMETHODIMP Connect(IPin* pReceivePin, const AM_MEDIA_TYPE* pmt) override;
  STDMETHODIMP ReceiveConnection(IPin* pConnector, const AM_MEDIA_TYPE* pmt) override;
  STDMETHODIMP Disconnect() override;
  STDMETHODIMP ConnectedTo(IPin** pPin) override;
  STDMETHODIMP ConnectionMediaType(AM_MEDIA_TYPE* pmt) override;
  STDMETHODIMP QueryPinInfo(PIN_INFO* pInfo) override;
  STDMETHODIMP QueryDirection(PIN_DIRECTION* pPinDir) override;
  STDMETHODIMP QueryId(LPWSTR* Id) override;
  STDMETHODIMP QueryAccept(const AM_MEDIA_TYPE* pmt) override;
  // The types of GetMediaType, by position (CEnumMediaTypes).
  STDMETHODIMP EnumMediaTypes(IEnumMediaTypes** ppEnum) override;
  // E_NOTIMPL: every input pin feeds every output pin.
  STDMETHODIMP QueryInternalConnections(IPin** apPin, ULONG* nPin) override;
  STDMETHODIMP EndOfStream() override { return S_OK; }
  STDMETHODIMP NewSegment(REFERENCE_TIME tStart, REFERENCE_TIME tStop, double dRate) override;

  BOOL IsConnected() { return m_Connected != nullptr; }
  IPin* GetConnected() { return m_Connected; }
  BOOL IsStopped() { return m_pFilter->m_State == State_Stopped; }
  CMediaType& CurrentMediaType() { return m_mt; }
  REFERENCE_TIME CurrentStartTime() const { return m_tStart; }
  REFERENCE_TIME CurrentStopTime() const { return m_tStop; }
  double CurrentRate() const { return m_dRate; }
  LPWSTR Name() { return m_pName; }

  // Streaming state changes, called by the filter for connected pins.
  virtual HRESULT Active() { return NOERROR; }
  virtual HRESULT Inactive() { return NOERROR; }
  virtual HRESULT Run(REFERENCE_TIME tStart) { return NOERROR; }

  virtual HRESULT CheckMediaType(const CMediaType* pmt) PURE;
  virtual HRESULT SetMediaType(const CMediaType* pmt);
  // Refuses a pin of the same direction.
  virtual HRESULT CheckConnect(IPin* pPin);
  virtual HRESULT BreakConnect() { return NOERROR; }
  virtual HRESULT CompleteConnect(IPin* pReceivePin) { return NOERROR; }
  // The types this pin proposes, by position; none by default.
  virtual HRESULT GetMediaType(int iPosition, CMediaType* pMediaType) { return E_UNEXPECTED; }
  // Type enumerators go stale when the list of types changes.
  virtual LONG GetMediaTypeVersion() { return m_TypeVersion; }
  void IncrementTypeVersion() { ++m_TypeVersion; }

 protected:
  // A fully specified pmt is tried alone; otherwise the receiving pin's
  // types, then this pin's own, each when it matches the partial pmt.
  virtual HRESULT AgreeMediaType(IPin* pReceivePin, const CMediaType* pmt);
  // Tries the types of an enumerator; VFW_E_NO_ACCEPTABLE_TYPES when none connects.
  HRESULT TryMediaTypes(IPin* pReceivePin, const CMediaType* pmt, IEnumMediaTypes* pEnum);
  // Checks the type on this pin, then offers it to pReceivePin.
  virtual HRESULT AttemptConnection(IPin* pReceivePin, const CMediaType* pmt);
  virtual HRESULT DisconnectInternal();

  WCHAR* m_pName = nullptr;
  IPin* m_Connected = nullptr;
  PIN_DIRECTION m_dir;
  CCritSec* m_pLock;
  bool m_bRunTimeError = false;
  CBaseFilter* m_pFilter;
  CMediaType m_mt;
  REFERENCE_TIME m_tStart = 0;
  REFERENCE_TIME m_tStop = 0x7FFFFFFFFFFFFFFFLL;
  double m_dRate = 1.0;
  std::atomic<LONG> m_TypeVersion{1};
};

// The media types a pin proposes (its GetMediaType by position), handed out
// as task-allocator copies; VFW_E_ENUM_OUT_OF_SYNC once the pin's type
// version has changed.
class CEnumMediaTypes final : public IEnumMediaTypes {
 public:
  CEnumMediaTypes(CBasePin* pPin, const CEnumMediaTypes* pEnumMediaTypes);
  virtual ~CEnumMediaTypes();

  STDMETHODIMP QueryInterface(REFIID riid, void** ppv) override;
  STDMETHODIMP_(ULONG) AddRef() override;
  STDMETHODIMP_(ULONG) Release() override;

  STDMETHODIMP Next(ULONG cMediaTypes, AM_MEDIA_TYPE** ppMediaTypes, ULONG* pcFetched) override;
  STDMETHODIMP Skip(ULONG cMediaTypes) override;
  STDMETHODIMP Reset() override;
  STDMETHODIMP Clone(IEnumMediaTypes** ppEnum) override;

 private:
  bool AreWeOutOfSync() const { return m_pPin->GetMediaTypeVersion() != m_Version; }

  CBasePin* m_pPin;  // holds a reference (on the pin's filter)
  int m_Position;
  LONG m_Version;
  std::atomic<LONG> m_cRef{1};
};

class CBaseOutputPin : public CBasePin {
 public:
  CBaseOutputPin(LPCTSTR pObjectName, CBaseFilter* pFilter, CCritSec* pLock, HRESULT* phr, LPCWSTR pName);
  ~CBaseOutputPin() override;

  // Negotiates the allocator with the downstream input pin.
  HRESULT CompleteConnect(IPin* pReceivePin) override;
  // The downstream pin's allocator when DecideBufferSize and NotifyAllocator
  // accept it, else one of this pin's own (InitAllocator).
  virtual HRESULT DecideAllocator(IMemInputPin* pPin, IMemAllocator** pAlloc);
  virtual HRESULT DecideBufferSize(IMemAllocator* pAlloc, ALLOCATOR_PROPERTIES* ppropInputRequest) PURE;
  virtual HRESULT InitAllocator(IMemAllocator** ppAlloc);
  virtual HRESULT GetDeliveryBuffer(IMediaSample** ppSample, REFERENCE_TIME* pStartTime, REFERENCE_TIME* pEndTime,
                                    DWORD dwFlags);
  virtual HRESULT Deliver(IMediaSample* pSample);
  virtual HRESULT DeliverEndOfStream();
  virtual HRESULT DeliverBeginFlush();
  virtual HRESULT DeliverEndFlush();
  virtual HRESULT DeliverNewSegment(REFERENCE_TIME tStart, REFERENCE_TIME tStop, double dRate);

  // Also requires IMemInputPin on the other pin.
  HRESULT CheckConnect(IPin* pPin) override;
  HRESULT BreakConnect() override;
  HRESULT Active() override;    // commits the allocator
  HRESULT Inactive() override;  // decommits it

  // Calls that only reach input pins.
  STDMETHODIMP EndOfStream() override { return E_UNEXPECTED; }
  STDMETHODIMP BeginFlush() override { return E_UNEXPECTED; }
  STDMETHODIMP EndFlush() override { return E_UNEXPECTED; }

 protected:
  IMemAllocator* m_pAllocator = nullptr;
  IMemInputPin* m_pInputPin = nullptr;
};

class CBaseInputPin : public CBasePin, public IMemInputPin {
 public:
  CBaseInputPin(LPCTSTR pObjectName, CBaseFilter* pFilter, CCritSec* pLock, HRESULT* phr, LPCWSTR pName);
  ~CBaseInputPin() override;

  DECLARE_IUNKNOWN
  STDMETHODIMP NonDelegatingQueryInterface(REFIID riid, void** ppv) override;

  // IMemInputPin.
  STDMETHODIMP GetAllocator(IMemAllocator** ppAllocator) override;
  STDMETHODIMP NotifyAllocator(IMemAllocator* pAllocator, BOOL bReadOnly) override;
  STDMETHODIMP GetAllocatorRequirements(ALLOCATOR_PROPERTIES* pProps) override { return E_NOTIMPL; }
  // Checks that the pin may stream (CheckStreaming); derived pins process the
  // sample after calling it.
  STDMETHODIMP Receive(IMediaSample* pSample) override;
  STDMETHODIMP ReceiveMultiple(IMediaSample** pSamples, long nSamples, long* nSamplesProcessed) override;
  STDMETHODIMP ReceiveCanBlock() override { return S_OK; }

  STDMETHODIMP BeginFlush() override;
  STDMETHODIMP EndFlush() override;

  BOOL IsReadOnly() { return m_bReadOnly; }
  BOOL IsFlushing() { return m_bFlushing; }
  // S_OK while streaming is allowed; S_FALSE while flushing; VFW_E_WRONG_STATE
  // when stopped or unconnected; VFW_E_RUNTIME_ERROR after an error.
  virtual HRESULT CheckStreaming();

  HRESULT BreakConnect() override;
  HRESULT Inactive() override;

 protected:
  IMemAllocator* m_pAllocator = nullptr;
  BOOL m_bReadOnly = FALSE;
  BOOL m_bFlushing = FALSE;
};

class CBaseAllocator;

// A buffer of an allocator, with its times, flags and actual length.
class CMediaSample : public IMediaSample {
  friend class CBaseAllocator;

 public:
  CMediaSample(LPCTSTR pName, CBaseAllocator* pAllocator, HRESULT* phr, LPBYTE pBuffer = nullptr, LONG length = 0);
  virtual ~CMediaSample();

  STDMETHODIMP QueryInterface(REFIID riid, void** ppv) override;
  STDMETHODIMP_(ULONG) AddRef() override;
  // The last release hands the sample back to its allocator, its flags and
  // times cleared.
  STDMETHODIMP_(ULONG) Release() override;

  HRESULT SetPointer(BYTE* ptr, LONG cBytes);

  STDMETHODIMP GetPointer(BYTE** ppBuffer) override;
  STDMETHODIMP_(long) GetSize() override { return m_cbBuffer; }
  // S_OK with both times; VFW_S_NO_STOP_TIME with a start time only (the
  // stop time reads as start + 1); VFW_E_SAMPLE_TIME_NOT_SET without times.
  STDMETHODIMP GetTime(REFERENCE_TIME* pTimeStart, REFERENCE_TIME* pTimeEnd) override;
  // A missing start time clears both; a missing stop time leaves only the start.
  STDMETHODIMP SetTime(REFERENCE_TIME* pTimeStart, REFERENCE_TIME* pTimeEnd) override;
  STDMETHODIMP IsSyncPoint() override;
  STDMETHODIMP SetSyncPoint(BOOL bIsSyncPoint) override;
  STDMETHODIMP IsPreroll() override;
  STDMETHODIMP SetPreroll(BOOL bIsPreroll) override;
  STDMETHODIMP_(long) GetActualDataLength() override { return m_lActual; }
  // VFW_E_BUFFER_OVERFLOW for a negative length or one past the buffer.
  STDMETHODIMP SetActualDataLength(long length) override;
  STDMETHODIMP GetMediaType(AM_MEDIA_TYPE** ppMediaType) override;
  STDMETHODIMP SetMediaType(AM_MEDIA_TYPE* pMediaType) override;
  STDMETHODIMP IsDiscontinuity() override;
  STDMETHODIMP SetDiscontinuity(BOOL bDiscontinuity) override;
  STDMETHODIMP GetMediaTime(LONGLONG* pTimeStart, LONGLONG* pTimeEnd) override;
  STDMETHODIMP SetMediaTime(LONGLONG* pTimeStart, LONGLONG* pTimeEnd) override;

 protected:
  enum : DWORD {
    Sample_SyncPoint = 0x01,
    Sample_Preroll = 0x02,
    Sample_Discontinuity = 0x04,
    Sample_TypeChanged = 0x08,
    Sample_TimeValid = 0x10,
    Sample_MediaTimeValid = 0x20,
    Sample_StopValid = 0x100,
  };
  DWORD m_dwFlags = 0;
  LPBYTE m_pBuffer;
  LONG m_lActual = 0;
  LONG m_cbBuffer;
  CBaseAllocator* m_pAllocator;
  REFERENCE_TIME m_Start = 0;
  REFERENCE_TIME m_End = 0;
  LONGLONG m_MediaStart = 0;
  LONGLONG m_MediaEnd = 0;
  AM_MEDIA_TYPE* m_pMediaType = nullptr;
  std::atomic<LONG> m_cRef{0};
};

// A pool of samples: properties, commit and decommit, GetBuffer (which waits
// for a sample to come back when all are out) and ReleaseBuffer. Every
// outstanding sample holds a reference on the allocator.
class CBaseAllocator : public CUnknown, public IMemAllocator {
 public:
  CBaseAllocator(LPCTSTR pName, LPUNKNOWN pUnk, HRESULT* phr, BOOL bEvent = TRUE,
                 BOOL fEnableReleaseCallback = FALSE);
  ~CBaseAllocator() override;

  DECLARE_IUNKNOWN
  STDMETHODIMP NonDelegatingQueryInterface(REFIID riid, void** ppv) override;

  STDMETHODIMP SetProperties(ALLOCATOR_PROPERTIES* pRequest, ALLOCATOR_PROPERTIES* pActual) override;
  STDMETHODIMP GetProperties(ALLOCATOR_PROPERTIES* pProps) override;
  STDMETHODIMP Commit() override;
  STDMETHODIMP Decommit() override;
  STDMETHODIMP GetBuffer(IMediaSample** ppBuffer, REFERENCE_TIME* pStartTime, REFERENCE_TIME* pEndTime,
                         DWORD dwFlags) override;
  STDMETHODIMP ReleaseBuffer(IMediaSample* pBuffer) override;

 protected:
  // Allocates the samples for the current properties; frees them.
  virtual HRESULT Alloc();
  virtual void Free() PURE;

  std::vector<CMediaSample*> m_lFree;  // samples not handed out
  long m_lAllocated = 0;               // samples in existence
  long m_lCount = 0;
  long m_lSize = 0;
  long m_lAlignment = 0;
  long m_lPrefix = 0;
  BOOL m_bChanged = FALSE;
  BOOL m_bCommitted = FALSE;
  BOOL m_bDecommitInProgress = FALSE;
  CCritSec m_csPool;
  // Set while a sample is free or the allocator is decommitted (what
  // GetBuffer waits for); reset under m_csPool when the pool runs dry.
  CAMEvent m_evFree{TRUE};
};

// An allocator of memory buffers: cbAlign must be a power of two, and each
// buffer is rounded up so that prefix plus buffer is a multiple of it.
class CMemAllocator : public CBaseAllocator {
 public:
  CMemAllocator(LPCTSTR pName, LPUNKNOWN pUnk, HRESULT* phr);
  ~CMemAllocator() override;

  STDMETHODIMP SetProperties(ALLOCATOR_PROPERTIES* pRequest, ALLOCATOR_PROPERTIES* pActual) override;

  static CUnknown* CALLBACK CreateInstance(LPUNKNOWN pUnk, HRESULT* phr);

 protected:
  HRESULT Alloc() override;
  void Free() override;
  void ReallyFree();

  std::vector<BYTE*> m_blocks;  // one per sample
};

STDAPI CreateMemoryAllocator(IMemAllocator** ppAllocator);
