// CBaseFilter, the base pins, the pin and media type enumerators, media
// samples and the memory allocator.
#include "amfilter.h"

#include <cstdlib>
#include <cstring>
#include <cwchar>
#include <new>

namespace {

// Returns a heap copy that the owner must free with delete[], as the filter and pin destructors
// do. A null name stays null rather than becoming an empty string, so callers can still tell an
// unnamed object apart. The count n includes the terminator, so wmemcpy copies that too.
WCHAR* CopyName(LPCWSTR name) {
  if (name == nullptr) return nullptr;
  const size_t n = std::wcslen(name) + 1;
  WCHAR* copy = new WCHAR[n];
  std::wmemcpy(copy, name, n);
  return copy;
}

// Copies into a fixed buffer, cutting the name short if needed and always writing a terminator.
// Capacity counts characters and must be at least 1, since dst[n] is written even for a null name.
// With capacity 4 and the name "video", the loop copies three characters and the result is "vid".
void CopyNameInto(WCHAR* dst, size_t capacity, LPCWSTR name) {
  size_t n = 0;
  if (name != nullptr)
    for (; n + 1 < capacity && name[n] != 0; ++n) dst[n] = name[n];
  dst[n] = 0;
}

}  // namespace

// ---------------------------------------------------------------------------
// CBaseFilter

CBaseFilter::CBaseFilter(LPCTSTR pName, LPUNKNOWN pUnk, CCritSec* pLock, REFCLSID clsid)
    : CUnknown(pName, pUnk), m_clsid(clsid), m_pLock(pLock) {}

// Forwards to the four-argument constructor and leaves the HRESULT untouched, because nothing done
// here reports a failure.
CBaseFilter::CBaseFilter(LPCTSTR pName, LPUNKNOWN pUnk, CCritSec* pLock, REFCLSID clsid, HRESULT*)
    : CBaseFilter(pName, pUnk, pLock, clsid) {}

// Only the clock and the name are owned. m_pGraph and m_pSink are held without a reference, so
// they must not be released here.
CBaseFilter::~CBaseFilter() {
  if (m_pClock != nullptr) m_pClock->Release();
  delete[] m_pName;
}

// Answers for the filter's own interfaces and passes the rest, IUnknown included, to CUnknown. A
// derived filter that adds interfaces should fall back to this method in the same way.
STDMETHODIMP CBaseFilter::NonDelegatingQueryInterface(REFIID riid, void** ppv) {
  CheckPointer(ppv, E_POINTER);
  if (riid == IID_IBaseFilter) return GetInterface(static_cast<IBaseFilter*>(this), ppv);
  if (riid == IID_IMediaFilter) return GetInterface(static_cast<IMediaFilter*>(this), ppv);
  if (riid == IID_IPersist) return GetInterface(static_cast<IPersist*>(this), ppv);
  return CUnknown::NonDelegatingQueryInterface(riid, ppv);
}

STDMETHODIMP CBaseFilter::GetClassID(CLSID* pClsID) {
  CheckPointer(pClsID, E_POINTER);
  *pClsID = m_clsid;
  return NOERROR;
}

// Deactivates the connected pins before the state changes, so a pin's Inactive still sees the old
// state. One failing pin does not end the loop: the others are still shut down, the filter still
// becomes stopped, and the first error is what the caller gets.
STDMETHODIMP CBaseFilter::Stop() {
  CAutoLock lock(m_pLock);
  HRESULT hr = NOERROR;
  if (m_State != State_Stopped) {
    for (int i = 0; i < GetPinCount(); ++i) {
      CBasePin* pin = GetPin(i);
      if (pin != nullptr && pin->IsConnected()) {
        const HRESULT h = pin->Inactive();
        if (FAILED(h) && SUCCEEDED(hr)) hr = h;
      }
    }
  }
  m_State = State_Stopped;
  return hr;
}

// Pins are activated only when leaving the stopped state. Coming from running they are active
// already, so only the state changes. For an output pin, Active commits the allocator, which has
// to happen before buffers can be fetched.
STDMETHODIMP CBaseFilter::Pause() {
  CAutoLock lock(m_pLock);
  if (m_State == State_Stopped) {
    for (int i = 0; i < GetPinCount(); ++i) {
      CBasePin* pin = GetPin(i);
      if (pin != nullptr && pin->IsConnected()) {
        const HRESULT hr = pin->Active();
        // The early return leaves m_State at State_Stopped, so a failed activation is not reported
        // as a paused filter.
        if (FAILED(hr)) return hr;
      }
    }
  }
  m_State = State_Paused;
  return S_OK;
}

// Goes from stopped to running by way of Pause, so each connected pin sees Active before Run. If
// the filter is already running, only m_tStart is updated and the pins are not called again.
STDMETHODIMP CBaseFilter::Run(REFERENCE_TIME tStart) {
  CAutoLock lock(m_pLock);
  m_tStart = tStart;
  if (m_State == State_Stopped) {
    // Pause takes m_pLock a second time on this thread, which works because a Windows critical
    // section can be re-entered by its owner. A non-recursive lock in its place would deadlock
    // here.
    const HRESULT hr = Pause();
    if (FAILED(hr)) return hr;
  }
  if (m_State != State_Running) {
    for (int i = 0; i < GetPinCount(); ++i) {
      CBasePin* pin = GetPin(i);
      if (pin != nullptr && pin->IsConnected()) {
        const HRESULT hr = pin->Run(tStart);
        if (FAILED(hr)) return hr;
      }
    }
  }
  m_State = State_Running;
  return S_OK;
}

// Ignores the timeout because state changes finish inside Stop, Pause and Run. A derived filter
// whose pause completes later has to override this to report an intermediate state.
STDMETHODIMP CBaseFilter::GetState(DWORD, FILTER_STATE* State) {
  CheckPointer(State, E_POINTER);
  *State = m_State;
  return S_OK;
}

STDMETHODIMP CBaseFilter::SetSyncSource(IReferenceClock* pClock) {
  CAutoLock lock(m_pLock);
  // The new clock is referenced before the old one is released. If both are the same object and
  // the filter holds the last reference, the reverse order would destroy the clock just before it
  // is stored.
  if (pClock != nullptr) pClock->AddRef();
  if (m_pClock != nullptr) m_pClock->Release();
  m_pClock = pClock;
  return NOERROR;
}

// Hands out a reference that the caller must release. Having no clock is not an error: the result
// is then a null pointer with NOERROR.
STDMETHODIMP CBaseFilter::GetSyncSource(IReferenceClock** pClock) {
  CheckPointer(pClock, E_POINTER);
  CAutoLock lock(m_pLock);
  if (m_pClock != nullptr) m_pClock->AddRef();
  *pClock = m_pClock;
  return NOERROR;
}

STDMETHODIMP CBaseFilter::EnumPins(IEnumPins** ppEnum) {
  CheckPointer(ppEnum, E_POINTER);
  *ppEnum = new (std::nothrow) CEnumPins(this, nullptr);
  return *ppEnum == nullptr ? E_OUTOFMEMORY : NOERROR;
}

// Compares the id with the pin name, exactly and with case. This matches CBasePin::QueryId, which
// returns the name as the id, so a pin that overrides one needs the other changed as well. Pins
// without a name are skipped, and a found pin is returned with a reference added.
STDMETHODIMP CBaseFilter::FindPin(LPCWSTR Id, IPin** ppPin) {
  CheckPointer(ppPin, E_POINTER);
  CheckPointer(Id, E_POINTER);
  CAutoLock lock(m_pLock);
  for (int i = 0; i < GetPinCount(); ++i) {
    CBasePin* pin = GetPin(i);
    if (pin != nullptr && pin->Name() != nullptr && std::wcscmp(pin->Name(), Id) == 0) {
      *ppPin = pin;
      pin->AddRef();
      return S_OK;
    }
  }
  *ppPin = nullptr;
  return VFW_E_NOT_FOUND;
}

STDMETHODIMP CBaseFilter::QueryFilterInfo(FILTER_INFO* pInfo) {
  CheckPointer(pInfo, E_POINTER);
  CopyNameInto(pInfo->achName, MAX_FILTER_NAME, m_pName);
  pInfo->pGraph = m_pGraph;
  // The graph pointer is stored in the filter without a reference, but the one handed out carries
  // its own, which the caller must release.
  if (m_pGraph != nullptr) m_pGraph->AddRef();
  return NOERROR;
}

// Called with a graph when the filter is added and with null when it is removed. The graph pointer
// is kept without AddRef: the graph holds its filters, so a counted pointer back would form a
// cycle that keeps both alive. On removal the sink and the name are cleared too.
STDMETHODIMP CBaseFilter::JoinFilterGraph(IFilterGraph* pGraph, LPCWSTR pName) {
  CAutoLock lock(m_pLock);
  m_pGraph = pGraph;
  // Cleared first so that a graph without IMediaEventSink, or a null graph, leaves no stale sink
  // for NotifyEvent to call.
  m_pSink = nullptr;
  if (pGraph != nullptr) {
    IMediaEventSink* sink = nullptr;
    if (SUCCEEDED(pGraph->QueryInterface(IID_IMediaEventSink, (void**)&sink))) {
      m_pSink = sink;
      sink->Release();  // the graph outlives its filters
    }
  }
  delete[] m_pName;
  m_pName = pGraph != nullptr ? CopyName(pName) : nullptr;
  return NOERROR;
}

STDMETHODIMP CBaseFilter::QueryVendorInfo(LPWSTR* pVendorInfo) {
  CheckPointer(pVendorInfo, E_POINTER);
  *pVendorInfo = nullptr;
  return E_NOTIMPL;
}

// Sends an event to the graph's sink and returns E_NOTIMPL while the filter has none, for instance
// before it joins a graph.
HRESULT CBaseFilter::NotifyEvent(long EventCode, LONG_PTR EventParam1, LONG_PTR EventParam2) {
  if (m_pSink == nullptr) return E_NOTIMPL;
  // For EC_COMPLETE the caller's second parameter is replaced by this filter's IBaseFilter
  // pointer, which lets the graph tell which filter has finished.
  if (EventCode == EC_COMPLETE) EventParam2 = (LONG_PTR) static_cast<IBaseFilter*>(this);
  return m_pSink->Notify(EventCode, EventParam1, EventParam2);
}

// ---------------------------------------------------------------------------
// CEnumPins

CEnumPins::CEnumPins(CBaseFilter* pFilter, const CEnumPins* pEnumPins) : m_pFilter(pFilter) {
  // The reference keeps the filter alive for as long as the enumerator exists, since each later
  // call goes through m_pFilter. The destructor gives it back.
  m_pFilter->AddRef();
  // A clone takes over position, count and version from its source, so it continues from the same
  // pin and goes out of date together with it. A fresh enumerator takes a snapshot of the filter's
  // present pin count and version.
  if (pEnumPins != nullptr) {
    m_Position = pEnumPins->m_Position;
    m_PinCount = pEnumPins->m_PinCount;
    m_Version = pEnumPins->m_Version;
  } else {
    m_Position = 0;
    m_PinCount = m_pFilter->GetPinCount();
    m_Version = m_pFilter->GetPinVersion();
  }
}

CEnumPins::~CEnumPins() { m_pFilter->Release(); }

STDMETHODIMP CEnumPins::QueryInterface(REFIID riid, void** ppv) {
  CheckPointer(ppv, E_POINTER);
  if (riid == IID_IEnumPins || riid == IID_IUnknown) return GetInterface(static_cast<IEnumPins*>(this), ppv);
  *ppv = nullptr;
  return E_NOINTERFACE;
}

STDMETHODIMP_(ULONG) CEnumPins::AddRef() { return (ULONG)++m_cRef; }

STDMETHODIMP_(ULONG) CEnumPins::Release() {
  // The new count is kept in a local because the member no longer exists once the object has
  // deleted itself.
  const LONG ref = --m_cRef;
  if (ref == 0) delete this;
  return (ULONG)ref;
}

// Returns NOERROR only when the full number was delivered and S_FALSE when the pins ran out first.
// With 3 pins, position 2 and cPins 2, one pin is stored, pcFetched becomes 1 and the result is
// S_FALSE. Each pin stored carries a reference for the caller to release.
STDMETHODIMP CEnumPins::Next(ULONG cPins, IPin** ppPins, ULONG* pcFetched) {
  CheckPointer(ppPins, E_POINTER);
  // Without pcFetched a caller could not learn how many of several entries were filled, so the
  // null is accepted only for requests of at most one pin.
  if (pcFetched == nullptr && cPins > 1) return E_INVALIDARG;
  if (pcFetched != nullptr) *pcFetched = 0;
  if (AreWeOutOfSync()) return VFW_E_ENUM_OUT_OF_SYNC;
  ULONG fetched = 0;
  while (fetched < cPins && m_Position < m_PinCount) {
    CBasePin* pin = m_pFilter->GetPin(m_Position++);
    if (pin == nullptr) break;
    ppPins[fetched] = pin;
    pin->AddRef();
    ++fetched;
  }
  if (pcFetched != nullptr) *pcFetched = fetched;
  return fetched == cPins ? NOERROR : S_FALSE;
}

// Moves all the way or not at all. With 3 pins and position 1, two are left, so Skip(3) returns
// S_FALSE and the position stays at 1. CEnumMediaTypes::Skip behaves differently and advances as
// far as it can.
STDMETHODIMP CEnumPins::Skip(ULONG cPins) {
  if (AreWeOutOfSync()) return VFW_E_ENUM_OUT_OF_SYNC;
  const ULONG left = (ULONG)(m_PinCount - m_Position);
  if (cPins > left) return S_FALSE;
  m_Position += (int)cPins;
  return NOERROR;
}

// Takes a new snapshot of version and count, so this is how a caller recovers after
// VFW_E_ENUM_OUT_OF_SYNC. It therefore does not check for being out of sync itself.
STDMETHODIMP CEnumPins::Reset() {
  m_Version = m_pFilter->GetPinVersion();
  m_PinCount = m_pFilter->GetPinCount();
  m_Position = 0;
  return S_OK;
}

STDMETHODIMP CEnumPins::Clone(IEnumPins** ppEnum) {
  CheckPointer(ppEnum, E_POINTER);
  if (AreWeOutOfSync()) {
    *ppEnum = nullptr;
    return VFW_E_ENUM_OUT_OF_SYNC;
  }
  *ppEnum = new (std::nothrow) CEnumPins(m_pFilter, this);
  return *ppEnum == nullptr ? E_OUTOFMEMORY : NOERROR;
}

// ---------------------------------------------------------------------------
// CBasePin

CBasePin::CBasePin(LPCTSTR pObjectName, CBaseFilter* pFilter, CCritSec* pLock, HRESULT*, LPCWSTR pName,
                   PIN_DIRECTION dir)
    : CUnknown(pObjectName, nullptr), m_pName(CopyName(pName)), m_dir(dir), m_pLock(pLock), m_pFilter(pFilter) {}

// Releases the peer directly rather than through Disconnect, because virtual calls no longer reach
// derived classes at this point. A derived pin must drop its own connection resources in its own
// destructor, as CBaseOutputPin does.
CBasePin::~CBasePin() {
  if (m_Connected != nullptr) m_Connected->Release();
  delete[] m_pName;
}

STDMETHODIMP CBasePin::NonDelegatingQueryInterface(REFIID riid, void** ppv) {
  CheckPointer(ppv, E_POINTER);
  if (riid == IID_IPin) return GetInterface(static_cast<IPin*>(this), ppv);
  return CUnknown::NonDelegatingQueryInterface(riid, ppv);
}

// Pins have no lifetime of their own: references to a pin are counted on the filter. Holding a pin
// keeps the whole filter alive, and the filter must own and destroy its pin objects itself.
STDMETHODIMP_(ULONG) CBasePin::NonDelegatingAddRef() { return m_pFilter->AddRef(); }
STDMETHODIMP_(ULONG) CBasePin::NonDelegatingRelease() { return m_pFilter->Release(); }

HRESULT CBasePin::SetMediaType(const CMediaType* pmt) {
  const HRESULT hr = m_mt.Set(*pmt);
  return FAILED(hr) ? hr : NOERROR;
}

// Accepts only a peer of the opposite direction. Overrides may acquire resources here, which is
// why the connection code calls BreakConnect even when this check fails.
HRESULT CBasePin::CheckConnect(IPin* pPin) {
  PIN_DIRECTION pd;
  const HRESULT hr = pPin->QueryDirection(&pd);
  if (FAILED(hr)) return hr;
  return pd == m_dir ? VFW_E_INVALID_DIRECTION : NOERROR;
}

// Entry point on the pin that starts the connection. It requires an unconnected pin and a stopped
// filter, then leaves the choice of type to AgreeMediaType. The optional type may be partial, in
// which case it acts as a filter on the types tried.
STDMETHODIMP CBasePin::Connect(IPin* pReceivePin, const AM_MEDIA_TYPE* pmt) {
  CheckPointer(pReceivePin, E_POINTER);
  CAutoLock lock(m_pLock);
  if (m_Connected != nullptr) return VFW_E_ALREADY_CONNECTED;
  if (!IsStopped()) return VFW_E_NOT_STOPPED;
  CMediaType partial;
  if (pmt != nullptr) partial = *pmt;
  const HRESULT hr = AgreeMediaType(pReceivePin, &partial);
  if (FAILED(hr)) return hr;
  return NOERROR;
}

// A fully specified type gets exactly one attempt with no fallback. Otherwise the receiving pin's
// preferred types are tried first and this pin's own types second, and the first success ends the
// search.
HRESULT CBasePin::AgreeMediaType(IPin* pReceivePin, const CMediaType* pmt) {
  if (pmt != nullptr && !pmt->IsPartiallySpecified()) return AttemptConnection(pReceivePin, pmt);
  HRESULT firstFailure = VFW_E_NO_ACCEPTABLE_TYPES;
  for (int pass = 0; pass < 2; ++pass) {
    IEnumMediaTypes* pEnum = nullptr;
    const HRESULT hr = pass == 0 ? pReceivePin->EnumMediaTypes(&pEnum) : EnumMediaTypes(&pEnum);
    if (FAILED(hr) || pEnum == nullptr) continue;
    const HRESULT attempt = TryMediaTypes(pReceivePin, pmt, pEnum);
    pEnum->Release();
    if (SUCCEEDED(attempt)) return attempt;
    // The generic code is only a placeholder, so the first specific error is kept. If the first
    // pass gives VFW_E_TYPE_NOT_ACCEPTED and the second finds no candidates, the caller still sees
    // VFW_E_TYPE_NOT_ACCEPTED.
    if (firstFailure == VFW_E_NO_ACCEPTABLE_TYPES) firstFailure = attempt;
  }
  return firstFailure;
}

// Offers each enumerated type that fits the partial type to AttemptConnection until one succeeds.
// A failed attempt must leave the pin fully unconnected, because the next candidate starts from
// the same state.
HRESULT CBasePin::TryMediaTypes(IPin* pReceivePin, const CMediaType* pmt, IEnumMediaTypes* pEnum) {
  if (FAILED(pEnum->Reset())) return VFW_E_ENUM_OUT_OF_SYNC;
  HRESULT firstFailure = VFW_E_NO_ACCEPTABLE_TYPES;
  for (;;) {
    AM_MEDIA_TYPE* pMediaType = nullptr;
    ULONG fetched = 0;
    if (pEnum->Next(1, &pMediaType, &fetched) != S_OK || fetched != 1 || pMediaType == nullptr) break;
    HRESULT hr = S_OK;
    const CMediaType mt(*pMediaType, &hr);
    // The enumerator hands over ownership of the structure. It is freed right after the copy into
    // mt, so the exits below have nothing left to clean up.
    DeleteMediaType(pMediaType);
    if (FAILED(hr)) return hr;
    if (pmt != nullptr && !mt.MatchesPartial(pmt)) continue;
    const HRESULT attempt = AttemptConnection(pReceivePin, &mt);
    if (SUCCEEDED(attempt)) return attempt;
    if (firstFailure == VFW_E_NO_ACCEPTABLE_TYPES) firstFailure = attempt;
  }
  return firstFailure;
}

// Makes one complete attempt with one type: check the peer, check the type, store both, ask the
// peer to accept, then let CompleteConnect finish. Any failure undoes this pin's part, so the
// method either returns connected or leaves nothing behind. The caller must hold the lock.
HRESULT CBasePin::AttemptConnection(IPin* pReceivePin, const CMediaType* pmt) {
  HRESULT hr = CheckConnect(pReceivePin);
  if (FAILED(hr)) {
    BreakConnect();
    return hr;
  }
  hr = CheckMediaType(pmt);
  // Compares with NOERROR rather than using SUCCEEDED, because CheckMediaType may refuse with
  // S_FALSE, which counts as a success code.
  if (hr == NOERROR) {
    // Set before SetMediaType and CompleteConnect so that overrides of those can already use the
    // peer. The cleanup below depends on it to know whether a reference was taken.
    m_Connected = pReceivePin;
    m_Connected->AddRef();
    hr = SetMediaType(pmt);
    if (SUCCEEDED(hr)) {
      hr = pReceivePin->ReceiveConnection(static_cast<IPin*>(this), pmt);
      if (SUCCEEDED(hr)) {
        hr = CompleteConnect(pReceivePin);
        if (SUCCEEDED(hr)) return hr;
        // By now the peer has accepted and regards itself as connected, so it has to be told to
        // let go. The earlier failures do not need this, as the peer refused or was not asked.
        pReceivePin->Disconnect();
      }
    }
  } else if (SUCCEEDED(hr) || hr == E_FAIL || hr == E_INVALIDARG) {
    // S_FALSE and the generic refusals all mean "not this type".
    hr = VFW_E_TYPE_NOT_ACCEPTED;
  }
  if (m_Connected != nullptr) {
    m_Connected->Release();
    m_Connected = nullptr;
  }
  // Runs even if m_Connected was not set, because CheckConnect in the output pin may already have
  // obtained the peer's IMemInputPin.
  BreakConnect();
  return hr;
}

// The accepting half of a connection, called by the peer's AttemptConnection. It repeats the
// checks from this side and rolls back only its own state on failure, since the connecting pin
// cleans up after itself.
STDMETHODIMP CBasePin::ReceiveConnection(IPin* pConnector, const AM_MEDIA_TYPE* pmt) {
  CheckPointer(pConnector, E_POINTER);
  CheckPointer(pmt, E_POINTER);
  CAutoLock lock(m_pLock);
  if (m_Connected != nullptr) return VFW_E_ALREADY_CONNECTED;
  if (!IsStopped()) return VFW_E_NOT_STOPPED;
  HRESULT hr = CheckConnect(pConnector);
  if (FAILED(hr)) {
    BreakConnect();
    return hr;
  }
  // The downcast treats a plain AM_MEDIA_TYPE as a CMediaType. It works only while CMediaType adds
  // no data members to its base.
  const CMediaType* pcmt = static_cast<const CMediaType*>(pmt);
  hr = CheckMediaType(pcmt);
  if (hr != NOERROR) {
    BreakConnect();
    // Turns S_FALSE and the generic refusals into one specific failure code. Passing S_FALSE
    // through would look like success to the connecting pin.
    if (SUCCEEDED(hr) || hr == E_FAIL || hr == E_INVALIDARG) hr = VFW_E_TYPE_NOT_ACCEPTED;
    return hr;
  }
  m_Connected = pConnector;
  m_Connected->AddRef();
  hr = SetMediaType(pcmt);
  if (SUCCEEDED(hr)) {
    hr = CompleteConnect(pConnector);
    if (SUCCEEDED(hr)) return NOERROR;
  }
  m_Connected->Release();
  m_Connected = nullptr;
  BreakConnect();
  return hr;
}

STDMETHODIMP CBasePin::Disconnect() {
  CAutoLock lock(m_pLock);
  if (!IsStopped()) return VFW_E_NOT_STOPPED;
  return DisconnectInternal();
}

// Expects the caller to have taken the lock and checked the state. An unconnected pin gives
// S_FALSE, which is not a failure. BreakConnect runs while m_Connected is still set, and if it
// fails the connection stays in place.
HRESULT CBasePin::DisconnectInternal() {
  if (m_Connected == nullptr) return S_FALSE;
  const HRESULT hr = BreakConnect();
  if (FAILED(hr)) return hr;
  m_Connected->Release();
  m_Connected = nullptr;
  return S_OK;
}

STDMETHODIMP CBasePin::ConnectedTo(IPin** pPin) {
  CheckPointer(pPin, E_POINTER);
  *pPin = m_Connected;
  if (m_Connected == nullptr) return VFW_E_NOT_CONNECTED;
  m_Connected->AddRef();
  return S_OK;
}

// On success the caller owns the copied format block. Without a connection the structure is
// zeroed, so the caller is not left with a stray format pointer to free.
STDMETHODIMP CBasePin::ConnectionMediaType(AM_MEDIA_TYPE* pmt) {
  CheckPointer(pmt, E_POINTER);
  CAutoLock lock(m_pLock);
  if (m_Connected == nullptr) {
    ZeroMemory(pmt, sizeof(*pmt));
    return VFW_E_NOT_CONNECTED;
  }
  return CopyMediaType(pmt, &m_mt);
}

STDMETHODIMP CBasePin::QueryPinInfo(PIN_INFO* pInfo) {
  CheckPointer(pInfo, E_POINTER);
  pInfo->pFilter = m_pFilter;
  if (m_pFilter != nullptr) m_pFilter->AddRef();
  CopyNameInto(pInfo->achName, MAX_PIN_NAME, m_pName);
  pInfo->dir = m_dir;
  return NOERROR;
}

STDMETHODIMP CBasePin::QueryDirection(PIN_DIRECTION* pPinDir) {
  CheckPointer(pPinDir, E_POINTER);
  *pPinDir = m_dir;
  return NOERROR;
}

// The id is the pin's name, or an empty string for an unnamed pin. It comes from CoTaskMemAlloc
// because the COM caller frees it with CoTaskMemFree. n counts the terminator, so CopyNameInto
// fits the whole name without cutting it.
STDMETHODIMP CBasePin::QueryId(LPWSTR* Id) {
  CheckPointer(Id, E_POINTER);
  const size_t n = (m_pName != nullptr ? std::wcslen(m_pName) : 0) + 1;
  *Id = (LPWSTR)CoTaskMemAlloc(n * sizeof(WCHAR));
  if (*Id == nullptr) return E_OUTOFMEMORY;
  CopyNameInto(*Id, n, m_pName);
  return NOERROR;
}

STDMETHODIMP CBasePin::QueryAccept(const AM_MEDIA_TYPE* pmt) {
  CheckPointer(pmt, E_POINTER);
  const HRESULT hr = CheckMediaType(static_cast<const CMediaType*>(pmt));
  // Any error from CheckMediaType is reported as S_FALSE, so the query answers yes or no and not
  // with a failure.
  return FAILED(hr) ? S_FALSE : hr;
}

STDMETHODIMP CBasePin::EnumMediaTypes(IEnumMediaTypes** ppEnum) {
  CheckPointer(ppEnum, E_POINTER);
  *ppEnum = new (std::nothrow) CEnumMediaTypes(this, nullptr);
  return *ppEnum == nullptr ? E_OUTOFMEMORY : NOERROR;
}

STDMETHODIMP CBasePin::QueryInternalConnections(IPin**, ULONG*) { return E_NOTIMPL; }

// Only records the segment. An override that needs to pass it downstream has to call
// DeliverNewSegment on the output pin.
STDMETHODIMP CBasePin::NewSegment(REFERENCE_TIME tStart, REFERENCE_TIME tStop, double dRate) {
  m_tStart = tStart;
  m_tStop = tStop;
  m_dRate = dRate;
  return S_OK;
}

// ---------------------------------------------------------------------------
// CEnumMediaTypes

CEnumMediaTypes::CEnumMediaTypes(CBasePin* pPin, const CEnumMediaTypes* pEnumMediaTypes)
    : m_pPin(pPin),
      m_Position(pEnumMediaTypes != nullptr ? pEnumMediaTypes->m_Position : 0),
      m_Version(pEnumMediaTypes != nullptr ? pEnumMediaTypes->m_Version : pPin->GetMediaTypeVersion()) {
  m_pPin->AddRef();
}

CEnumMediaTypes::~CEnumMediaTypes() { m_pPin->Release(); }

STDMETHODIMP CEnumMediaTypes::QueryInterface(REFIID riid, void** ppv) {
  CheckPointer(ppv, E_POINTER);
  if (riid == IID_IEnumMediaTypes || riid == IID_IUnknown)
    return GetInterface(static_cast<IEnumMediaTypes*>(this), ppv);
  *ppv = nullptr;
  return E_NOINTERFACE;
}

STDMETHODIMP_(ULONG) CEnumMediaTypes::AddRef() { return (ULONG)++m_cRef; }

STDMETHODIMP_(ULONG) CEnumMediaTypes::Release() {
  const LONG ref = --m_cRef;
  if (ref == 0) delete this;
  return (ULONG)ref;
}

// Asks the pin for types by index until it returns something other than S_OK, as no count is known
// beforehand. Each entry is a separate allocation that the caller frees with DeleteMediaType.
STDMETHODIMP CEnumMediaTypes::Next(ULONG cMediaTypes, AM_MEDIA_TYPE** ppMediaTypes, ULONG* pcFetched) {
  CheckPointer(ppMediaTypes, E_POINTER);
  if (pcFetched == nullptr && cMediaTypes > 1) return E_INVALIDARG;
  if (pcFetched != nullptr) *pcFetched = 0;
  if (AreWeOutOfSync()) return VFW_E_ENUM_OUT_OF_SYNC;
  ULONG fetched = 0;
  while (fetched < cMediaTypes) {
    CMediaType mt;
    if (m_pPin->GetMediaType(m_Position, &mt) != S_OK) break;  // the end of the list, or no list
    AM_MEDIA_TYPE* copy = CreateMediaType(&mt);
    if (copy == nullptr) break;
    ppMediaTypes[fetched++] = copy;
    // Advanced only after the copy succeeded, so when memory runs out the same type is offered
    // again by the next call.
    ++m_Position;
  }
  if (pcFetched != nullptr) *pcFetched = fetched;
  return fetched == cMediaTypes ? NOERROR : S_FALSE;
}

// Has to probe the pin for each step because the length of the list is unknown. With 2 types and
// position 0, Skip(5) returns S_FALSE with the position left at 2, the end of the list.
STDMETHODIMP CEnumMediaTypes::Skip(ULONG cMediaTypes) {
  if (AreWeOutOfSync()) return VFW_E_ENUM_OUT_OF_SYNC;
  for (; cMediaTypes > 0; --cMediaTypes, ++m_Position) {
    CMediaType mt;
    if (m_pPin->GetMediaType(m_Position, &mt) != S_OK) return S_FALSE;
  }
  return NOERROR;
}

STDMETHODIMP CEnumMediaTypes::Reset() {
  m_Position = 0;
  m_Version = m_pPin->GetMediaTypeVersion();
  return NOERROR;
}

STDMETHODIMP CEnumMediaTypes::Clone(IEnumMediaTypes** ppEnum) {
  CheckPointer(ppEnum, E_POINTER);
  if (AreWeOutOfSync()) {
    *ppEnum = nullptr;
    return VFW_E_ENUM_OUT_OF_SYNC;
  }
  *ppEnum = new (std::nothrow) CEnumMediaTypes(m_pPin, this);
  return *ppEnum == nullptr ? E_OUTOFMEMORY : NOERROR;
}

// ---------------------------------------------------------------------------
// CBaseOutputPin

CBaseOutputPin::CBaseOutputPin(LPCTSTR pObjectName, CBaseFilter* pFilter, CCritSec* pLock, HRESULT* phr,
                               LPCWSTR pName)
    : CBasePin(pObjectName, pFilter, pLock, phr, pName, PINDIR_OUTPUT) {}

// The qualified call makes it plain that this class's version runs, as overrides in derived
// classes are already gone. It returns the allocator and the input interface before CBasePin
// releases the peer.
CBaseOutputPin::~CBaseOutputPin() { CBaseOutputPin::BreakConnect(); }

// Besides the direction, the peer must offer IMemInputPin, the interface samples are delivered
// through. The reference stored in m_pInputPin is released by BreakConnect, so a successful check
// must be followed by either a connection or a BreakConnect.
HRESULT CBaseOutputPin::CheckConnect(IPin* pPin) {
  HRESULT hr = CBasePin::CheckConnect(pPin);
  if (FAILED(hr)) return hr;
  hr = pPin->QueryInterface(IID_IMemInputPin, (void**)&m_pInputPin);
  return FAILED(hr) ? hr : NOERROR;
}

HRESULT CBaseOutputPin::BreakConnect() {
  if (m_pAllocator != nullptr) {
    // Decommitting first wakes threads blocked in GetBuffer and stops new buffers being handed out
    // before this pin gives up its reference.
    m_pAllocator->Decommit();
    m_pAllocator->Release();
    m_pAllocator = nullptr;
  }
  if (m_pInputPin != nullptr) {
    m_pInputPin->Release();
    m_pInputPin = nullptr;
  }
  return NOERROR;
}

HRESULT CBaseOutputPin::CompleteConnect(IPin*) { return DecideAllocator(m_pInputPin, &m_pAllocator); }

// Settles the buffers in two rounds: first with the allocator the input pin offers, then with one
// created here. In each round DecideBufferSize sets the properties and NotifyAllocator tells the
// input pin the choice. On success *ppAlloc holds a reference, and on failure it is null.
HRESULT CBaseOutputPin::DecideAllocator(IMemInputPin* pPin, IMemAllocator** ppAlloc) {
  *ppAlloc = nullptr;
  ALLOCATOR_PROPERTIES prop;
  ZeroMemory(&prop, sizeof(prop));
  // The result is ignored because stating requirements is optional. The structure was zeroed
  // beforehand, so a pin that fills in nothing leaves zeros.
  pPin->GetAllocatorRequirements(&prop);
  // CMemAllocator::SetProperties rejects an alignment of 0, so a peer with no demand is treated as
  // asking for 1, meaning no alignment.
  if (prop.cbAlign == 0) prop.cbAlign = 1;

  HRESULT hr = pPin->GetAllocator(ppAlloc);
  if (SUCCEEDED(hr)) {
    hr = DecideBufferSize(*ppAlloc, &prop);
    if (SUCCEEDED(hr)) {
      hr = pPin->NotifyAllocator(*ppAlloc, FALSE);
      if (SUCCEEDED(hr)) return NOERROR;
    }
  }
  if (*ppAlloc != nullptr) {
    (*ppAlloc)->Release();
    *ppAlloc = nullptr;
  }
  hr = InitAllocator(ppAlloc);
  if (SUCCEEDED(hr)) {
    hr = DecideBufferSize(*ppAlloc, &prop);
    if (SUCCEEDED(hr)) {
      hr = pPin->NotifyAllocator(*ppAlloc, FALSE);
      if (SUCCEEDED(hr)) return NOERROR;
    }
  }
  if (*ppAlloc != nullptr) {
    (*ppAlloc)->Release();
    *ppAlloc = nullptr;
  }
  return hr;
}

HRESULT CBaseOutputPin::InitAllocator(IMemAllocator** ppAlloc) { return CreateMemoryAllocator(ppAlloc); }

// May block until a sample is returned to the pool or the allocator is decommitted. The sample
// comes with one reference that the caller must release.
HRESULT CBaseOutputPin::GetDeliveryBuffer(IMediaSample** ppSample, REFERENCE_TIME* pStartTime,
                                          REFERENCE_TIME* pEndTime, DWORD dwFlags) {
  if (m_pAllocator == nullptr) return E_NOINTERFACE;
  return m_pAllocator->GetBuffer(ppSample, pStartTime, pEndTime, dwFlags);
}

// Samples travel through IMemInputPin, while end of stream, flushes and segments below go through
// the peer's IPin. A peer may block in Receive, so the caller should not hold a lock that Stop or
// a flush needs.
HRESULT CBaseOutputPin::Deliver(IMediaSample* pSample) {
  if (m_pInputPin == nullptr) return VFW_E_NOT_CONNECTED;
  return m_pInputPin->Receive(pSample);
}

HRESULT CBaseOutputPin::DeliverEndOfStream() {
  if (m_Connected == nullptr) return VFW_E_NOT_CONNECTED;
  return m_Connected->EndOfStream();
}

HRESULT CBaseOutputPin::DeliverBeginFlush() {
  if (m_Connected == nullptr) return VFW_E_NOT_CONNECTED;
  return m_Connected->BeginFlush();
}

HRESULT CBaseOutputPin::DeliverEndFlush() {
  if (m_Connected == nullptr) return VFW_E_NOT_CONNECTED;
  return m_Connected->EndFlush();
}

HRESULT CBaseOutputPin::DeliverNewSegment(REFERENCE_TIME tStart, REFERENCE_TIME tStop, double dRate) {
  if (m_Connected == nullptr) return VFW_E_NOT_CONNECTED;
  return m_Connected->NewSegment(tStart, tStop, dRate);
}

// Commits the allocator so that GetDeliveryBuffer can hand out samples. CBaseFilter::Pause calls
// it for connected pins only, so a missing allocator is reported as an error.
HRESULT CBaseOutputPin::Active() {
  if (m_pAllocator == nullptr) return VFW_E_NO_ALLOCATOR;
  return m_pAllocator->Commit();
}

// Decommits, which makes a streaming thread waiting in GetDeliveryBuffer return with an error and
// so lets it finish.
HRESULT CBaseOutputPin::Inactive() {
  m_bRunTimeError = false;
  if (m_pAllocator == nullptr) return VFW_E_NO_ALLOCATOR;
  return m_pAllocator->Decommit();
}

// ---------------------------------------------------------------------------
// CBaseInputPin

CBaseInputPin::CBaseInputPin(LPCTSTR pObjectName, CBaseFilter* pFilter, CCritSec* pLock, HRESULT* phr,
                             LPCWSTR pName)
    : CBasePin(pObjectName, pFilter, pLock, phr, pName, PINDIR_INPUT) {}

CBaseInputPin::~CBaseInputPin() {
  if (m_pAllocator != nullptr) m_pAllocator->Release();
}

STDMETHODIMP CBaseInputPin::NonDelegatingQueryInterface(REFIID riid, void** ppv) {
  CheckPointer(ppv, E_POINTER);
  if (riid == IID_IMemInputPin) return GetInterface(static_cast<IMemInputPin*>(this), ppv);
  return CBasePin::NonDelegatingQueryInterface(riid, ppv);
}

// Creates the pin's own allocator on first request and keeps it, so repeated calls return the same
// one. It is only an offer: the output pin announces the final choice through NotifyAllocator.
STDMETHODIMP CBaseInputPin::GetAllocator(IMemAllocator** ppAllocator) {
  CheckPointer(ppAllocator, E_POINTER);
  CAutoLock lock(m_pLock);
  if (m_pAllocator == nullptr) {
    const HRESULT hr = CreateMemoryAllocator(&m_pAllocator);
    if (FAILED(hr)) return hr;
  }
  *ppAllocator = m_pAllocator;
  m_pAllocator->AddRef();
  return NOERROR;
}

STDMETHODIMP CBaseInputPin::NotifyAllocator(IMemAllocator* pAllocator, BOOL bReadOnly) {
  CheckPointer(pAllocator, E_POINTER);
  CAutoLock lock(m_pLock);
  // The output pin often chooses the very allocator GetAllocator gave it, so old and new can be
  // the same object. Referencing before releasing keeps the count from reaching zero in between.
  pAllocator->AddRef();
  if (m_pAllocator != nullptr) m_pAllocator->Release();
  m_pAllocator = pAllocator;
  m_bReadOnly = bReadOnly;
  return NOERROR;
}

HRESULT CBaseInputPin::BreakConnect() {
  if (m_pAllocator != nullptr) {
    m_pAllocator->Decommit();
    m_pAllocator->Release();
    m_pAllocator = nullptr;
  }
  return S_OK;
}

// Decides whether a sample may be processed now, and the order sets which answer wins. During a
// flush the result is S_FALSE, a quiet refusal, even if a runtime error is also recorded.
HRESULT CBaseInputPin::CheckStreaming() {
  if (!IsConnected()) return VFW_E_NOT_CONNECTED;
  if (IsStopped()) return VFW_E_WRONG_STATE;
  if (m_bFlushing) return S_FALSE;
  if (m_bRunTimeError) return VFW_E_RUNTIME_ERROR;
  return S_OK;
}

// The base version only checks the streaming state. A derived pin calls it first and processes the
// sample only when the result is S_OK.
STDMETHODIMP CBaseInputPin::Receive(IMediaSample* pSample) {
  CheckPointer(pSample, E_POINTER);
  return CheckStreaming();
}

STDMETHODIMP CBaseInputPin::ReceiveMultiple(IMediaSample** pSamples, long nSamples, long* nSamplesProcessed) {
  CheckPointer(pSamples, E_POINTER);
  CheckPointer(nSamplesProcessed, E_POINTER);
  HRESULT hr = S_OK;
  *nSamplesProcessed = 0;
  while (nSamples-- > 0) {
    hr = Receive(pSamples[*nSamplesProcessed]);
    // Stops on anything but S_OK, including the S_FALSE of a flush. The refused sample is not
    // counted: if the third of five is refused, nSamplesProcessed is 2.
    if (hr != S_OK) break;
    ++*nSamplesProcessed;
  }
  return hr;
}

// Only sets the flag that makes CheckStreaming refuse samples. Discarding queued data and passing
// the flush downstream is up to the derived filter.
STDMETHODIMP CBaseInputPin::BeginFlush() {
  m_bFlushing = TRUE;
  return S_OK;
}

STDMETHODIMP CBaseInputPin::EndFlush() {
  m_bFlushing = FALSE;
  // A flush also clears a recorded runtime error, so samples can be accepted again afterwards.
  m_bRunTimeError = false;
  return S_OK;
}

HRESULT CBaseInputPin::Inactive() {
  m_bRunTimeError = false;
  if (m_pAllocator == nullptr) return VFW_E_NO_ALLOCATOR;
  m_bFlushing = FALSE;
  return m_pAllocator->Decommit();
}

// ---------------------------------------------------------------------------
// CMediaSample

CMediaSample::CMediaSample(LPCTSTR, CBaseAllocator* pAllocator, HRESULT* phr, LPBYTE pBuffer, LONG length)
    : m_pBuffer(pBuffer), m_cbBuffer(length), m_pAllocator(pAllocator) {
  if (length < 0 && phr != nullptr) *phr = VFW_E_BUFFER_OVERFLOW;
}

// Runs when the allocator tears down its pool, not when a user releases the sample.
CMediaSample::~CMediaSample() {
  if (m_pMediaType != nullptr) DeleteMediaType(m_pMediaType);
}

STDMETHODIMP CMediaSample::QueryInterface(REFIID riid, void** ppv) {
  CheckPointer(ppv, E_POINTER);
  if (riid == IID_IMediaSample || riid == IID_IUnknown) return GetInterface(static_cast<IMediaSample*>(this), ppv);
  *ppv = nullptr;
  return E_NOINTERFACE;
}

STDMETHODIMP_(ULONG) CMediaSample::AddRef() { return (ULONG)++m_cRef; }

// Dropping the last reference does not delete the sample but returns it to its allocator. The
// attached media type and the flags are cleared first, so timestamps, sync point and discontinuity
// marks do not leak into the next use of the buffer.
STDMETHODIMP_(ULONG) CMediaSample::Release() {
  const LONG ref = --m_cRef;
  if (ref == 0) {
    if (m_dwFlags & Sample_TypeChanged) SetMediaType(nullptr);
    m_dwFlags = 0;
    // This call may drop the last reference to the allocator, which then destroys its samples,
    // this one included. No member may be touched after it, so the return value comes from a
    // local.
    if (m_pAllocator != nullptr) m_pAllocator->ReleaseBuffer(this);
  }
  return (ULONG)ref;
}

// Points the sample at memory supplied by the caller, which the sample does not free. The whole
// length is marked as valid data.
HRESULT CMediaSample::SetPointer(BYTE* ptr, LONG cBytes) {
  if (cBytes < 0) return VFW_E_BUFFER_OVERFLOW;
  m_pBuffer = ptr;
  m_cbBuffer = cBytes;
  m_lActual = cBytes;
  return S_OK;
}

STDMETHODIMP CMediaSample::GetPointer(BYTE** ppBuffer) {
  CheckPointer(ppBuffer, E_POINTER);
  *ppBuffer = m_pBuffer;
  return NOERROR;
}

// With only a start time set, the end is reported as one unit later and the code is
// VFW_S_NO_STOP_TIME: start 5000 gives 5000 and 5001. Testing the stop flag first is enough
// because SetTime sets it only together with the start flag.
STDMETHODIMP CMediaSample::GetTime(REFERENCE_TIME* pTimeStart, REFERENCE_TIME* pTimeEnd) {
  CheckPointer(pTimeStart, E_POINTER);
  CheckPointer(pTimeEnd, E_POINTER);
  if (!(m_dwFlags & Sample_StopValid)) {
    if (!(m_dwFlags & Sample_TimeValid)) return VFW_E_SAMPLE_TIME_NOT_SET;
    *pTimeStart = m_Start;
    *pTimeEnd = m_Start + 1;
    return VFW_S_NO_STOP_TIME;
  }
  *pTimeStart = m_Start;
  *pTimeEnd = m_End;
  return NOERROR;
}

// A null start clears both times, and a null end keeps the start alone. The order of start and end
// is not checked.
STDMETHODIMP CMediaSample::SetTime(REFERENCE_TIME* pTimeStart, REFERENCE_TIME* pTimeEnd) {
  if (pTimeStart == nullptr) {
    m_dwFlags &= ~(DWORD)(Sample_TimeValid | Sample_StopValid);
    return NOERROR;
  }
  m_Start = *pTimeStart;
  m_dwFlags |= Sample_TimeValid;
  if (pTimeEnd == nullptr) {
    m_dwFlags &= ~(DWORD)Sample_StopValid;
  } else {
    m_End = *pTimeEnd;
    m_dwFlags |= Sample_StopValid;
  }
  return NOERROR;
}

STDMETHODIMP CMediaSample::IsSyncPoint() { return (m_dwFlags & Sample_SyncPoint) ? S_OK : S_FALSE; }
STDMETHODIMP CMediaSample::SetSyncPoint(BOOL b) {
  m_dwFlags = b ? (m_dwFlags | Sample_SyncPoint) : (m_dwFlags & ~(DWORD)Sample_SyncPoint);
  return NOERROR;
}
STDMETHODIMP CMediaSample::IsPreroll() { return (m_dwFlags & Sample_Preroll) ? S_OK : S_FALSE; }
STDMETHODIMP CMediaSample::SetPreroll(BOOL b) {
  m_dwFlags = b ? (m_dwFlags | Sample_Preroll) : (m_dwFlags & ~(DWORD)Sample_Preroll);
  return NOERROR;
}
STDMETHODIMP CMediaSample::IsDiscontinuity() { return (m_dwFlags & Sample_Discontinuity) ? S_OK : S_FALSE; }
STDMETHODIMP CMediaSample::SetDiscontinuity(BOOL b) {
  m_dwFlags = b ? (m_dwFlags | Sample_Discontinuity) : (m_dwFlags & ~(DWORD)Sample_Discontinuity);
  return NOERROR;
}

// The limit is the usable size without the prefix. A length equal to the buffer size is allowed.
STDMETHODIMP CMediaSample::SetActualDataLength(long length) {
  if (length < 0 || length > m_cbBuffer) return VFW_E_BUFFER_OVERFLOW;
  m_lActual = (LONG)length;
  return NOERROR;
}

// S_FALSE with a null pointer means the format has not changed since the previous sample.
// Otherwise the caller gets its own copy and must free it.
STDMETHODIMP CMediaSample::GetMediaType(AM_MEDIA_TYPE** ppMediaType) {
  CheckPointer(ppMediaType, E_POINTER);
  if (!(m_dwFlags & Sample_TypeChanged)) {
    *ppMediaType = nullptr;
    return S_FALSE;
  }
  *ppMediaType = CreateMediaType(m_pMediaType);
  return *ppMediaType != nullptr ? NOERROR : E_OUTOFMEMORY;
}

// Stores a copy, so the caller keeps its own structure. Sample_TypeChanged is set exactly when a
// copy is held, also after a failed allocation, and GetMediaType depends on that.
STDMETHODIMP CMediaSample::SetMediaType(AM_MEDIA_TYPE* pMediaType) {
  if (m_pMediaType != nullptr) {
    DeleteMediaType(m_pMediaType);
    m_pMediaType = nullptr;
  }
  if (pMediaType == nullptr) {
    m_dwFlags &= ~(DWORD)Sample_TypeChanged;
    return NOERROR;
  }
  m_pMediaType = CreateMediaType(pMediaType);
  if (m_pMediaType == nullptr) {
    m_dwFlags &= ~(DWORD)Sample_TypeChanged;
    return E_OUTOFMEMORY;
  }
  m_dwFlags |= Sample_TypeChanged;
  return NOERROR;
}

STDMETHODIMP CMediaSample::GetMediaTime(LONGLONG* pTimeStart, LONGLONG* pTimeEnd) {
  CheckPointer(pTimeStart, E_POINTER);
  CheckPointer(pTimeEnd, E_POINTER);
  if (!(m_dwFlags & Sample_MediaTimeValid)) return VFW_E_MEDIA_TIME_NOT_SET;
  *pTimeStart = m_MediaStart;
  *pTimeEnd = m_MediaEnd;
  return NOERROR;
}

STDMETHODIMP CMediaSample::SetMediaTime(LONGLONG* pTimeStart, LONGLONG* pTimeEnd) {
  // Unlike SetTime, a missing end clears the media time altogether, as there is no state with only
  // a start.
  if (pTimeStart == nullptr || pTimeEnd == nullptr) {
    m_dwFlags &= ~(DWORD)Sample_MediaTimeValid;
    return NOERROR;
  }
  m_MediaStart = *pTimeStart;
  m_MediaEnd = *pTimeEnd;
  m_dwFlags |= Sample_MediaTimeValid;
  return NOERROR;
}

// ---------------------------------------------------------------------------
// CBaseAllocator

CBaseAllocator::CBaseAllocator(LPCTSTR pName, LPUNKNOWN pUnk, HRESULT*, BOOL, BOOL) : CUnknown(pName, pUnk) {}

CBaseAllocator::~CBaseAllocator() = default;

STDMETHODIMP CBaseAllocator::NonDelegatingQueryInterface(REFIID riid, void** ppv) {
  CheckPointer(ppv, E_POINTER);
  if (riid == IID_IMemAllocator) return GetInterface(static_cast<IMemAllocator*>(this), ppv);
  return CUnknown::NonDelegatingQueryInterface(riid, ppv);
}

// Takes the request over unchanged; CMemAllocator overrides this with alignment and range checks.
// Properties may change only while the pool is decommitted and complete.
STDMETHODIMP CBaseAllocator::SetProperties(ALLOCATOR_PROPERTIES* pRequest, ALLOCATOR_PROPERTIES* pActual) {
  CheckPointer(pRequest, E_POINTER);
  CheckPointer(pActual, E_POINTER);
  CAutoLock lock(&m_csPool);
  if (m_bCommitted) return VFW_E_ALREADY_COMMITTED;
  // Samples in use are the difference between m_lAllocated and the free list. With 4 allocated and
  // 3 free, one is still out and its size must not change underneath it.
  if (m_lAllocated != (long)m_lFree.size()) return VFW_E_BUFFERS_OUTSTANDING;
  *pActual = *pRequest;
  m_lSize = pRequest->cbBuffer;
  m_lCount = pRequest->cBuffers;
  m_lAlignment = pRequest->cbAlign;
  m_lPrefix = pRequest->cbPrefix;
  // Makes the next Alloc rebuild the pool instead of reusing the buffers already there.
  m_bChanged = TRUE;
  return NOERROR;
}

STDMETHODIMP CBaseAllocator::GetProperties(ALLOCATOR_PROPERTIES* pActual) {
  CheckPointer(pActual, E_POINTER);
  CAutoLock lock(&m_csPool);
  pActual->cbBuffer = m_lSize;
  pActual->cBuffers = m_lCount;
  pActual->cbAlign = m_lAlignment;
  pActual->cbPrefix = m_lPrefix;
  return NOERROR;
}

STDMETHODIMP CBaseAllocator::Commit() {
  CAutoLock lock(&m_csPool);
  if (m_bCommitted) return NOERROR;
  m_bCommitted = TRUE;
  // Reuse is sound here because SetProperties refuses changes while samples are out, so the pool
  // still matches the current properties.
  if (m_bDecommitInProgress) {
    // Samples of the last commit are still out; they are reused.
    m_bDecommitInProgress = FALSE;
    return NOERROR;
  }
  const HRESULT hr = Alloc();
  if (FAILED(hr)) {
    // Undone so that GetBuffer keeps refusing and a later Commit tries the allocation again.
    m_bCommitted = FALSE;
    return hr;
  }
  return NOERROR;
}

// Refuses new buffers at once, but frees the pool only when all samples are home. Otherwise
// ReleaseBuffer completes the work when the last one returns.
STDMETHODIMP CBaseAllocator::Decommit() {
  CAutoLock lock(&m_csPool);
  if (!m_bCommitted) return NOERROR;
  m_bCommitted = FALSE;
  if (m_lAllocated == (long)m_lFree.size()) {
    Free();
  } else {
    m_bDecommitInProgress = TRUE;
  }
  m_evFree.Set();  // waiters in GetBuffer give up
  return NOERROR;
}

// Checks the properties and tells the derived class what to do: S_FALSE means the present pool can
// be kept, NOERROR means it must be built. Callers therefore have to distinguish the two success
// codes.
HRESULT CBaseAllocator::Alloc() {
  if (m_lCount <= 0 || m_lSize <= 0 || m_lAlignment <= 0) return VFW_E_SIZENOTSET;
  if (m_lFree.size() == (size_t)m_lAllocated && !m_bChanged) return S_FALSE;  // what is there still fits
  return NOERROR;
}

// Takes a free sample or waits until one is returned. The time and flag arguments are not used, so
// a caller cannot ask for a call that does not block.
STDMETHODIMP CBaseAllocator::GetBuffer(IMediaSample** ppBuffer, REFERENCE_TIME*, REFERENCE_TIME*, DWORD) {
  CheckPointer(ppBuffer, E_POINTER);
  *ppBuffer = nullptr;
  CMediaSample* sample = nullptr;
  for (;;) {
    {
      CAutoLock lock(&m_csPool);
      if (!m_bCommitted) return VFW_E_NOT_COMMITTED;
      if (!m_lFree.empty()) {
        sample = m_lFree.back();
        m_lFree.pop_back();
        break;
      }
      m_evFree.Reset();  // a release or a decommit after this sets it again
    }
    // Waits outside the lock, since ReleaseBuffer and Decommit need it to set the event. Waking
    // guarantees nothing: another thread may have taken the sample, so the loop checks again.
    m_evFree.Wait();
  }
  // Written directly because the sample lies in the pool with a count of zero. The data length is
  // reset as well, so an unfilled sample does not report its previous length.
  sample->m_cRef = 1;
  sample->m_lActual = 0;
  *ppBuffer = sample;
  AddRef();  // an outstanding sample keeps its allocator alive
  return NOERROR;
}

// Called by CMediaSample::Release when its count reaches zero. It puts the sample back, finishes a
// pending decommit if this was the last one out, and wakes the waiters.
STDMETHODIMP CBaseAllocator::ReleaseBuffer(IMediaSample* pSample) {
  CheckPointer(pSample, E_POINTER);
  {
    CAutoLock lock(&m_csPool);
    m_lFree.push_back(static_cast<CMediaSample*>(pSample));
    if (m_bDecommitInProgress && m_lAllocated == (long)m_lFree.size()) {
      m_bDecommitInProgress = FALSE;
      Free();
    }
    m_evFree.Set();
  }
  // Balances the AddRef in GetBuffer and may destroy the allocator. It must come after the block
  // above, because the lock belongs to this object and has to be released first.
  Release();
  return NOERROR;
}

// ---------------------------------------------------------------------------
// CMemAllocator

CMemAllocator::CMemAllocator(LPCTSTR pName, LPUNKNOWN pUnk, HRESULT* phr) : CBaseAllocator(pName, pUnk, phr) {}

// Each outstanding sample holds a reference, so all of them are back in the pool by now.
// ReallyFree is needed as well because Free, which Decommit calls, keeps the buffers.
CMemAllocator::~CMemAllocator() {
  Decommit();
  ReallyFree();
}

CUnknown* CALLBACK CMemAllocator::CreateInstance(LPUNKNOWN pUnk, HRESULT* phr) {
  CUnknown* p = new (std::nothrow) CMemAllocator(L"CMemAllocator", pUnk, phr);
  if (p == nullptr && phr != nullptr) *phr = E_OUTOFMEMORY;
  return p;
}

STDMETHODIMP CMemAllocator::SetProperties(ALLOCATOR_PROPERTIES* pRequest, ALLOCATOR_PROPERTIES* pActual) {
  CheckPointer(pRequest, E_POINTER);
  CheckPointer(pActual, E_POINTER);
  const long align = pRequest->cbAlign;
  // A power of two has a single bit set, so align & (align - 1) is zero: 16 & 15 gives 0, while 12
  // & 11 gives 8 and is refused. The mask arithmetic in Alloc depends on this.
  if (align <= 0 || (align & (align - 1)) != 0) return VFW_E_BADALIGN;
  if (pRequest->cbBuffer < 0 || pRequest->cbPrefix < 0 || pRequest->cBuffers < 0) return E_INVALIDARG;
  {
    CAutoLock lock(&m_csPool);
    if (m_bCommitted) return VFW_E_ALREADY_COMMITTED;
    if (m_lAllocated != (long)m_lFree.size()) return VFW_E_BUFFERS_OUTSTANDING;
    long size = pRequest->cbBuffer + pRequest->cbPrefix;
    // Rounds prefix plus buffer up to a multiple of the alignment and gives the gain to the
    // buffer. For buffer 1000, prefix 10 and alignment 16, the sum 1010 becomes 1024, so the
    // actual buffer size is 1014. Callers must read the result from pActual.
    if (size % align != 0) size += align - size % align;
    pActual->cbBuffer = m_lSize = size - pRequest->cbPrefix;
    pActual->cBuffers = m_lCount = pRequest->cBuffers;
    pActual->cbAlign = m_lAlignment = align;
    pActual->cbPrefix = m_lPrefix = pRequest->cbPrefix;
    m_bChanged = TRUE;
  }
  return NOERROR;
}

// Runs under the pool lock, from Commit. Since Commit does not get here while a decommit is
// pending, no sample is in use and the old pool can be discarded whole.
HRESULT CMemAllocator::Alloc() {
  HRESULT hr = CBaseAllocator::Alloc();
  if (FAILED(hr)) return hr;
  if (hr == S_FALSE) return NOERROR;
  ReallyFree();
  for (long i = 0; i < m_lCount; ++i) {
    // The extra alignment bytes leave room to move the buffer start forward while prefix and data
    // still fit in the block.
    BYTE* block = (BYTE*)std::malloc((size_t)(m_lPrefix + m_lSize + m_lAlignment));
    if (block == nullptr) {
      ReallyFree();
      return E_OUTOFMEMORY;
    }
    // Buffer contents are undefined until written; a fixed fill makes a
    // consumer that relies on them show up the same way on every run.
    std::memset(block, 0xCD, (size_t)(m_lPrefix + m_lSize + m_lAlignment));
    const uintptr_t at = (uintptr_t)block + (uintptr_t)m_lPrefix;
    // Aligns the data start, not the prefix. With a block at 1008, prefix 10 and alignment 16, at
    // is 1018 and (1018 + 15) masked gives 1024. The prefix then occupies 1014 to 1023, inside the
    // block.
    const uintptr_t aligned = (at + (uintptr_t)m_lAlignment - 1) & ~((uintptr_t)m_lAlignment - 1);
    // The original address is kept separately because free needs what malloc returned, not the
    // aligned pointer held by the sample.
    m_blocks.push_back(block);
    m_lFree.push_back(new CMediaSample(L"CMediaSample", this, &hr, (LPBYTE)aligned, m_lSize));
    ++m_lAllocated;
  }
  m_bChanged = FALSE;
  return NOERROR;
}

// Buffers stay until the properties change or the allocator goes away.
void CMemAllocator::Free() {}

// Deletes only samples on the free list but frees every block, so it may run only when no sample
// is outstanding.
void CMemAllocator::ReallyFree() {
  for (CMediaSample* s : m_lFree) delete s;
  m_lFree.clear();
  m_lAllocated = 0;
  for (BYTE* b : m_blocks) std::free(b);
  m_blocks.clear();
}

STDAPI CreateMemoryAllocator(IMemAllocator** ppAllocator) {
  CheckPointer(ppAllocator, E_POINTER);
  HRESULT hr = S_OK;
  CUnknown* p = CMemAllocator::CreateInstance(nullptr, &hr);
  if (p == nullptr) return E_OUTOFMEMORY;
  // The temporary reference protects the new object during the query. If the query fails, the
  // release below destroys it; if it succeeds, the caller's reference is the one that remains.
  p->NonDelegatingAddRef();
  hr = p->NonDelegatingQueryInterface(IID_IMemAllocator, (void**)ppAllocator);
  p->NonDelegatingRelease();
  return hr;
}
