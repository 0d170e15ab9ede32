// The minimal graph, the push source and the collecting sink.
#include <algorithm>

#include "standin_graph.h"

namespace standin {

// ---------------------------------------------------------------------------
// Graph

Graph::Graph() : CUnknown(L"Graph", nullptr) {}

// Filters stop before their pins are parted, so no sample is under way when a connection goes.
// Clearing the graph pointer before Release matters for a filter that someone else still holds: it
// would otherwise keep pointing at a destroyed graph.
Graph::~Graph() {
  Stop();
  DisconnectAll();
  for (CBaseFilter* f : m_filters) {
    f->JoinFilterGraph(nullptr, nullptr);
    f->Release();
  }
}

STDMETHODIMP Graph::NonDelegatingQueryInterface(REFIID riid, void** ppv) {
  CheckPointer(ppv, E_POINTER);
  if (riid == IID_IFilterGraph) return GetInterface(static_cast<IFilterGraph*>(this), ppv);
  if (riid == IID_IMediaEventSink) return GetInterface(static_cast<IMediaEventSink*>(this), ppv);
  return CUnknown::NonDelegatingQueryInterface(riid, ppv);
}

STDMETHODIMP Graph::AddFilter(IBaseFilter* pFilter, LPCWSTR pName) {
  CheckPointer(pFilter, E_POINTER);
  // The graph drives filters through their pins, so it takes base-class filters only.
  CBaseFilter* f = dynamic_cast<CBaseFilter*>(pFilter);
  if (f == nullptr) return E_NOINTERFACE;
  // Keeps the list free of duplicates, since RemoveFilter erases one entry and drops one
  // reference.
  if (std::find(m_filters.begin(), m_filters.end(), f) != m_filters.end()) return S_FALSE;
  // Joining comes before AddRef and the list entry, so a filter that refuses leaves nothing to
  // undo.
  const HRESULT hr = f->JoinFilterGraph(this, pName);
  if (FAILED(hr)) return hr;
  f->AddRef();
  m_filters.push_back(f);
  return S_OK;
}

STDMETHODIMP Graph::RemoveFilter(IBaseFilter* pFilter) {
  CBaseFilter* f = dynamic_cast<CBaseFilter*>(pFilter);
  const auto it = std::find(m_filters.begin(), m_filters.end(), f);
  if (f == nullptr || it == m_filters.end()) return E_INVALIDARG;
  f->Stop();
  for (int i = 0; i < f->GetPinCount(); ++i) {
    CBasePin* pin = f->GetPin(i);
    if (pin == nullptr || !pin->IsConnected()) continue;
    // The peer goes first, because it is reached through this pin's own connection, which the next
    // line ends.
    pin->GetConnected()->Disconnect();
    pin->Disconnect();
  }
  // The list entry goes before the reference is dropped, so m_filters never holds a filter the
  // graph no longer owns.
  m_filters.erase(it);
  f->JoinFilterGraph(nullptr, nullptr);
  f->Release();
  return S_OK;
}

STDMETHODIMP Graph::ConnectDirect(IPin* ppinOut, IPin* ppinIn, const AM_MEDIA_TYPE* pmt) {
  CheckPointer(ppinOut, E_POINTER);
  CheckPointer(ppinIn, E_POINTER);
  return ppinOut->Connect(ppinIn, pmt);
}

STDMETHODIMP Graph::Disconnect(IPin* ppin) {
  CheckPointer(ppin, E_POINTER);
  return ppin->Disconnect();
}

// Events are only recorded, in order of arrival, for CountEvents and other readers; nothing acts
// on them here.
STDMETHODIMP Graph::Notify(long EventCode, LONG_PTR EventParam1, LONG_PTR EventParam2) {
  m_events.push_back({EventCode, EventParam1, EventParam2});
  return S_OK;
}

// Works backwards through the order of adding. With source, decoder and sink added in that order,
// the sink is paused first and the source last, so receivers are ready before data can reach them.
// All filters are paused before any is run. Only failure codes end the loops; a success code such
// as S_FALSE from Pause lets them go on.
HRESULT Graph::Run() {
  for (auto it = m_filters.rbegin(); it != m_filters.rend(); ++it) {
    const HRESULT hr = (*it)->Pause();
    if (FAILED(hr)) return hr;
  }
  for (auto it = m_filters.rbegin(); it != m_filters.rend(); ++it) {
    const HRESULT hr = (*it)->Run(0);
    if (FAILED(hr)) return hr;
  }
  return S_OK;
}

// Goes on past failures so that one filter cannot keep the rest running, and returns the first
// error met. Filters stop in the order of adding, the source first if it was added first.
HRESULT Graph::Stop() {
  HRESULT result = S_OK;
  for (CBaseFilter* f : m_filters) {
    const HRESULT hr = f->Stop();
    if (FAILED(hr) && SUCCEEDED(result)) result = hr;
  }
  return result;
}

// Each connection is undone at both ends from whichever pin comes first; when the loop reaches the
// peer, IsConnected is already false and it is skipped.
void Graph::DisconnectAll() {
  for (CBaseFilter* f : m_filters)
    for (int i = 0; i < f->GetPinCount(); ++i) {
      CBasePin* pin = f->GetPin(i);
      if (pin != nullptr && pin->IsConnected()) {
        pin->GetConnected()->Disconnect();
        pin->Disconnect();
      }
    }
}

int Graph::CountEvents(long code) const {
  return (int)std::count_if(m_events.begin(), m_events.end(), [&](const Event& e) { return e.code == code; });
}

// ---------------------------------------------------------------------------
// PushSource

PushSourcePin::PushSourcePin(PushSource* pFilter, CCritSec* pLock, HRESULT* phr)
    : CBaseOutputPin(L"Push source pin", pFilter, pLock, phr, L"Out"), m_pSource(pFilter) {}

// Takes nothing but the source's own type, so a connection cannot settle on a format that Push
// does not deliver.
HRESULT PushSourcePin::CheckMediaType(const CMediaType* pmt) {
  return *pmt == m_pSource->OfferedType() ? S_OK : VFW_E_TYPE_NOT_ACCEPTED;
}

HRESULT PushSourcePin::GetMediaType(int iPosition, CMediaType* pMediaType) {
  if (iPosition < 0) return E_INVALIDARG;
  // The single type sits at position 0; this success code tells the enumerating caller that the
  // list has ended.
  if (iPosition > 0) return VFW_S_NO_MORE_ITEMS;
  *pMediaType = m_pSource->OfferedType();
  return S_OK;
}

// Raises the receiver's wishes where they are too small and keeps them otherwise. With a largest
// sample of 4096 bytes, a request for 0 buffers of 512 bytes becomes 1 buffer of 4096.
HRESULT PushSourcePin::DecideBufferSize(IMemAllocator* pAlloc, ALLOCATOR_PROPERTIES* pProps) {
  pProps->cBuffers = std::max(pProps->cBuffers, 1L);
  pProps->cbBuffer = std::max(pProps->cbBuffer, m_pSource->MaxSampleBytes());
  ALLOCATOR_PROPERTIES actual;
  const HRESULT hr = pAlloc->SetProperties(pProps, &actual);
  if (FAILED(hr)) return hr;
  // SetProperties can succeed and still grant less than was asked. Smaller buffers would let the
  // copy in Push run past the end.
  return actual.cbBuffer < pProps->cbBuffer ? E_FAIL : S_OK;
}

PushSource::PushSource(const CMediaType& mt, long maxSampleBytes)
    : CBaseFilter(L"Push source", nullptr, &m_lock, GUID_NULL), m_mt(mt), m_maxSampleBytes(maxSampleBytes) {
  HRESULT hr = S_OK;
  m_pPin = new PushSourcePin(this, &m_lock, &hr);
}

PushSource::~PushSource() { delete m_pPin; }

// Delivers one sample on the caller's thread. It can wait in GetDeliveryBuffer until a buffer is
// free, and whatever the receiver answers is returned, so S_FALSE from downstream reaches the
// caller.
HRESULT PushSource::Push(const BYTE* data, long length, const REFERENCE_TIME* start, const REFERENCE_TIME* stop,
                         BOOL discontinuity) {
  // The upper bound matches what DecideBufferSize secured; a negative length would turn into a
  // huge size_t in the copy.
  if (length < 0 || length > m_maxSampleBytes) return E_INVALIDARG;
  IMediaSample* sample = nullptr;
  HRESULT hr = m_pPin->GetDeliveryBuffer(&sample, nullptr, nullptr, 0);
  if (FAILED(hr)) return hr;
  BYTE* p = nullptr;
  sample->GetPointer(&p);
  // With length 0 nothing is read, so data may then be null.
  if (length > 0) std::memcpy(p, data, (size_t)length);
  hr = sample->SetActualDataLength(length);
  if (SUCCEEDED(hr)) {
    REFERENCE_TIME s = start != nullptr ? *start : 0, e = stop != nullptr ? *stop : 0;
    sample->SetTime(start != nullptr ? &s : nullptr, stop != nullptr ? &e : nullptr);
    sample->SetSyncPoint(TRUE);
    sample->SetDiscontinuity(discontinuity);
    hr = m_pPin->Deliver(sample);
  }
  // Runs whether or not delivery succeeded, since GetDeliveryBuffer handed over a reference;
  // keeping it would hold the buffer back from the allocator.
  sample->Release();
  return hr;
}

// ---------------------------------------------------------------------------
// CollectingSink

CollectingSinkPin::CollectingSinkPin(CollectingSink* pFilter, CCritSec* pLock, HRESULT* phr)
    : CBaseInputPin(L"Collecting sink pin", pFilter, pLock, phr, L"In"), m_pSink(pFilter) {}

// Unless the sink accepts everything, only 16-bit PCM audio passes. The format type and length are
// checked before the block is read as a WAVEFORMATEX.
HRESULT CollectingSinkPin::CheckMediaType(const CMediaType* pmt) {
  if (m_pSink->m_acceptAll) return S_OK;
  if (*pmt->Type() != MEDIATYPE_Audio || *pmt->Subtype() != MEDIASUBTYPE_PCM ||
      *pmt->FormatType() != FORMAT_WaveFormatEx || pmt->FormatLength() < sizeof(WAVEFORMATEX) ||
      pmt->Format() == nullptr)
    return VFW_E_TYPE_NOT_ACCEPTED;
  const WAVEFORMATEX* wfx = (const WAVEFORMATEX*)pmt->Format();
  return wfx->wFormatTag == WAVE_FORMAT_PCM && wfx->wBitsPerSample == 16 ? S_OK : VFW_E_TYPE_NOT_ACCEPTED;
}

STDMETHODIMP CollectingSinkPin::Receive(IMediaSample* pSample) {
  HRESULT hr = CBaseInputPin::Receive(pSample);
  // Compares with S_OK and not with FAILED, so a sample turned down with S_FALSE is not recorded
  // either.
  if (hr != S_OK) return hr;
  ReceivedSample r;
  BYTE* p = nullptr;
  hr = pSample->GetPointer(&p);
  if (FAILED(hr)) return hr;
  const long n = pSample->GetActualDataLength();
  // Copies the bytes, because the buffer goes back to the allocator for reuse after the sample is
  // released.
  if (n > 0) r.data.assign(p, p + n);
  r.start = r.stop = 0;
  // The result is kept beside the times so that a reader can tell a missing time stamp from a real
  // 0; the zeros above stand when GetTime fails.
  r.timeResult = pSample->GetTime(&r.start, &r.stop);
  r.discontinuity = pSample->IsDiscontinuity() == S_OK;
  r.syncPoint = pSample->IsSyncPoint() == S_OK;
  m_pSink->m_samples.push_back(std::move(r));
  return S_OK;
}

STDMETHODIMP CollectingSinkPin::EndOfStream() {
  m_pSink->m_endOfStream = true;
  // Goes out through the filter to the graph's event sink, where CountEvents(EC_COMPLETE) can find
  // it.
  m_pSink->NotifyEvent(EC_COMPLETE, S_OK, 0);
  return S_OK;
}

CollectingSink::CollectingSink(bool acceptAll)
    : CBaseFilter(L"Collecting sink", nullptr, &m_lock, GUID_NULL), m_acceptAll(acceptAll) {
  HRESULT hr = S_OK;
  m_pPin = new CollectingSinkPin(this, &m_lock, &hr);
}

CollectingSink::~CollectingSink() { delete m_pPin; }

}  // namespace standin
