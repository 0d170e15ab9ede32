// CTransformFilter and its pins.
#include "transfrm.h"

#include <cwchar>
#include <new>

// ---------------------------------------------------------------------------
// CTransformInputPin

CTransformInputPin::CTransformInputPin(LPCTSTR pObjectName, CTransformFilter* pTransformFilter, HRESULT* phr,
                                       LPCWSTR pName)
    : CBaseInputPin(pObjectName, pTransformFilter, &pTransformFilter->m_csFilter, phr, pName),
      m_pTransformFilter(pTransformFilter) {}

HRESULT CTransformInputPin::CheckConnect(IPin* pPin) {
  // The filter can veto the peer before the base class makes its own checks.
  const HRESULT hr = m_pTransformFilter->CheckConnect(PINDIR_INPUT, pPin);
  if (FAILED(hr)) return hr;
  return CBaseInputPin::CheckConnect(pPin);
}

HRESULT CTransformInputPin::BreakConnect() {
  m_pTransformFilter->BreakConnect(PINDIR_INPUT);
  return CBaseInputPin::BreakConnect();
}

HRESULT CTransformInputPin::CompleteConnect(IPin* pReceivePin) {
  const HRESULT hr = m_pTransformFilter->CompleteConnect(PINDIR_INPUT, pReceivePin);
  if (FAILED(hr)) return hr;
  return CBaseInputPin::CompleteConnect(pReceivePin);
}

HRESULT CTransformInputPin::CheckMediaType(const CMediaType* pmt) {
  const HRESULT hr = m_pTransformFilter->CheckInputType(pmt);
  // S_FALSE is a refusal too, so the test is against S_OK and not FAILED.
  if (hr != S_OK) return hr;
  CTransformOutputPin* out = m_pTransformFilter->m_pOutput;
  // With the output already connected, a new input type must also convert to the type agreed
  // downstream.
  if (out != nullptr && out->IsConnected()) return m_pTransformFilter->CheckTransform(pmt, &out->CurrentMediaType());
  return hr;
}

HRESULT CTransformInputPin::SetMediaType(const CMediaType* mtIn) {
  // The base class stores the type first, so the filter's SetMediaType can already read it from
  // the pin.
  const HRESULT hr = CBasePin::SetMediaType(mtIn);
  if (FAILED(hr)) return hr;
  return m_pTransformFilter->SetMediaType(PINDIR_INPUT, mtIn);
}

HRESULT CTransformInputPin::CheckStreaming() {
  CTransformOutputPin* out = m_pTransformFilter->m_pOutput;
  // Without a connected output a sample has nowhere to go, so streaming is refused before the base
  // class looks at its own state.
  if (out == nullptr || !out->IsConnected()) return VFW_E_NOT_CONNECTED;
  return CBaseInputPin::CheckStreaming();
}

STDMETHODIMP CTransformInputPin::Receive(IMediaSample* pSample) {
  // Held through Transform and Deliver, so samples pass one at a time and Stop can wait for the
  // current one to finish.
  CAutoLock lock(&m_pTransformFilter->m_csReceive);
  HRESULT hr = CBaseInputPin::Receive(pSample);
  // S_FALSE from the base class, as during a flush, skips the filter and goes back upstream
  // unchanged.
  if (hr == S_OK) hr = m_pTransformFilter->Receive(pSample);
  return hr;
}

STDMETHODIMP CTransformInputPin::EndOfStream() {
  // The same lock as in Receive, so the end of stream cannot overtake a sample still being
  // processed.
  CAutoLock lock(&m_pTransformFilter->m_csReceive);
  HRESULT hr = CheckStreaming();
  if (hr == S_OK) hr = m_pTransformFilter->EndOfStream();
  return hr;
}

STDMETHODIMP CTransformInputPin::BeginFlush() {
  // Takes m_csFilter and not m_csReceive: a Receive blocked downstream holds the latter, and this
  // flush is what makes it return.
  CAutoLock lock(&m_pTransformFilter->m_csFilter);
  if (!IsConnected() || m_pTransformFilter->m_pOutput == nullptr || !m_pTransformFilter->m_pOutput->IsConnected())
    return VFW_E_NOT_CONNECTED;
  // The base class goes first, so this pin already refuses samples when the flush travels on;
  // otherwise fresh data could follow it downstream.
  const HRESULT hr = CBaseInputPin::BeginFlush();
  if (FAILED(hr)) return hr;
  return m_pTransformFilter->BeginFlush();
}

STDMETHODIMP CTransformInputPin::EndFlush() {
  CAutoLock lock(&m_pTransformFilter->m_csFilter);
  if (!IsConnected() || m_pTransformFilter->m_pOutput == nullptr || !m_pTransformFilter->m_pOutput->IsConnected())
    return VFW_E_NOT_CONNECTED;
  // The reverse of BeginFlush: downstream leaves the flush before this pin accepts samples again,
  // so none reaches a peer that is still flushing.
  const HRESULT hr = m_pTransformFilter->EndFlush();
  if (FAILED(hr)) return hr;
  return CBaseInputPin::EndFlush();
}

STDMETHODIMP CTransformInputPin::NewSegment(REFERENCE_TIME tStart, REFERENCE_TIME tStop, double dRate) {
  CBasePin::NewSegment(tStart, tStop, dRate);
  return m_pTransformFilter->NewSegment(tStart, tStop, dRate);
}

// ---------------------------------------------------------------------------
// CTransformOutputPin

CTransformOutputPin::CTransformOutputPin(LPCTSTR pObjectName, CTransformFilter* pTransformFilter, HRESULT* phr,
                                         LPCWSTR pName)
    : CBaseOutputPin(pObjectName, pTransformFilter, &pTransformFilter->m_csFilter, phr, pName),
      m_pTransformFilter(pTransformFilter) {}

HRESULT CTransformOutputPin::CheckConnect(IPin* pPin) {
  CTransformInputPin* in = m_pTransformFilter->m_pInput;
  // The input has to be connected first, since output types are judged against its media type.
  if (in == nullptr || !in->IsConnected()) return E_UNEXPECTED;
  const HRESULT hr = m_pTransformFilter->CheckConnect(PINDIR_OUTPUT, pPin);
  if (FAILED(hr)) return hr;
  return CBaseOutputPin::CheckConnect(pPin);
}

HRESULT CTransformOutputPin::BreakConnect() {
  m_pTransformFilter->BreakConnect(PINDIR_OUTPUT);
  return CBaseOutputPin::BreakConnect();
}

HRESULT CTransformOutputPin::CompleteConnect(IPin* pReceivePin) {
  const HRESULT hr = m_pTransformFilter->CompleteConnect(PINDIR_OUTPUT, pReceivePin);
  if (FAILED(hr)) return hr;
  return CBaseOutputPin::CompleteConnect(pReceivePin);
}

HRESULT CTransformOutputPin::CheckMediaType(const CMediaType* pmtOut) {
  CTransformInputPin* in = m_pTransformFilter->m_pInput;
  if (in == nullptr || !in->IsConnected()) return E_INVALIDARG;
  return m_pTransformFilter->CheckTransform(&in->CurrentMediaType(), pmtOut);
}

HRESULT CTransformOutputPin::SetMediaType(const CMediaType* pmtOut) {
  const HRESULT hr = CBasePin::SetMediaType(pmtOut);
  if (FAILED(hr)) return hr;
  return m_pTransformFilter->SetMediaType(PINDIR_OUTPUT, pmtOut);
}

HRESULT CTransformOutputPin::DecideBufferSize(IMemAllocator* pAllocator, ALLOCATOR_PROPERTIES* pProp) {
  return m_pTransformFilter->DecideBufferSize(pAllocator, pProp);
}

HRESULT CTransformOutputPin::GetMediaType(int iPosition, CMediaType* pMediaType) {
  CTransformInputPin* in = m_pTransformFilter->m_pInput;
  if (in != nullptr && in->IsConnected()) return m_pTransformFilter->GetMediaType(iPosition, pMediaType);
  // A success code that ends the enumeration: without an input type there is nothing to offer yet.
  return VFW_S_NO_MORE_ITEMS;
}

// ---------------------------------------------------------------------------
// CTransformFilter

CTransformFilter::CTransformFilter(LPCTSTR pName, LPUNKNOWN pUnk, REFCLSID clsid)
    : CBaseFilter(pName, pUnk, &m_csFilter, clsid) {}

CTransformFilter::~CTransformFilter() {
  // Both pointers are still null if GetPin was never called, which delete accepts.
  delete m_pInput;
  delete m_pOutput;
}

CBasePin* CTransformFilter::GetPin(int n) {
  // Both pins come into being with the first request for either.
  if (m_pInput == nullptr) {
    HRESULT hr = S_OK;
    m_pInput = new (std::nothrow) CTransformInputPin(L"Transform input pin", this, &hr, L"XForm In");
    if (m_pInput == nullptr) return nullptr;
    m_pOutput = new (std::nothrow) CTransformOutputPin(L"Transform output pin", this, &hr, L"XForm Out");
    if (m_pOutput == nullptr) {
      // Either both pins exist or neither does. Stop and Pause rely on this when they use
      // m_pOutput after testing only m_pInput for null. A later call tries again.
      delete m_pInput;
      m_pInput = nullptr;
      return nullptr;
    }
  }
  if (n == 0) return m_pInput;
  if (n == 1) return m_pOutput;
  return nullptr;
}

STDMETHODIMP CTransformFilter::FindPin(LPCWSTR Id, IPin** ppPin) {
  CheckPointer(ppPin, E_POINTER);
  CheckPointer(Id, E_POINTER);
  CBasePin* pin = nullptr;
  // Accepts the short ids as well as the pins' names, and GetPin creates the pins if need be.
  if (std::wcscmp(Id, L"In") == 0 || std::wcscmp(Id, L"XForm In") == 0) pin = GetPin(0);
  else if (std::wcscmp(Id, L"Out") == 0 || std::wcscmp(Id, L"XForm Out") == 0) pin = GetPin(1);
  *ppPin = pin;
  if (pin == nullptr) return VFW_E_NOT_FOUND;
  // GetPin lends its pointer without a reference; the one added here belongs to the caller.
  pin->AddRef();
  return S_OK;
}

STDMETHODIMP CTransformFilter::Stop() {
  CAutoLock lock(&m_csFilter);
  if (m_State == State_Stopped) return NOERROR;
  // Pause does not call StartStreaming while a pin is unconnected, so there is no StopStreaming to
  // match and only the state changes.
  if (m_pInput == nullptr || !m_pInput->IsConnected() || !m_pOutput->IsConnected()) {
    m_State = State_Stopped;
    m_bEOSDelivered = FALSE;
    return NOERROR;
  }
  // Must come before m_csReceive is taken: it shuts the input while a Receive may still be
  // running. The lock then waits for that call to leave, and only after that are the output shut
  // and StopStreaming called.
  m_pInput->Inactive();
  CAutoLock receiveLock(&m_csReceive);
  m_pOutput->Inactive();
  const HRESULT hr = StopStreaming();
  // If StopStreaming fails, the state stays as it was and a later Stop goes through these steps
  // again.
  if (SUCCEEDED(hr)) {
    m_State = State_Stopped;
    m_bEOSDelivered = FALSE;
  }
  return hr;
}

STDMETHODIMP CTransformFilter::Pause() {
  CAutoLock lock(&m_csFilter);
  HRESULT hr = NOERROR;
  if (m_State == State_Paused) {
    // nothing to do
  } else if (m_pInput == nullptr || !m_pInput->IsConnected()) {
    // Without input the output stream is over before it begins.
    if (m_pOutput != nullptr && m_pOutput->IsConnected() && !m_bEOSDelivered) {
      // The flag keeps repeated pauses from sending this again until Stop clears it.
      m_pOutput->DeliverEndOfStream();
      m_bEOSDelivered = TRUE;
    }
    m_State = State_Paused;
  } else if (!m_pOutput->IsConnected()) {
    // There is nowhere to deliver to, so StartStreaming and the base class's Pause are both left
    // out.
    m_State = State_Paused;
  } else {
    // Only the step out of Stopped starts streaming; going from Running to Paused keeps the flags.
    // The receive lock holds samples off until StartStreaming is done.
    if (m_State == State_Stopped) {
      CAutoLock receiveLock(&m_csReceive);
      hr = StartStreaming();
      m_bSampleSkipped = FALSE;
      m_bQualityChanged = FALSE;
    }
    // The base class's Pause activates the pins, after which samples may arrive, so it has to
    // follow StartStreaming. If that failed, the filter stays stopped.
    if (SUCCEEDED(hr)) hr = CBaseFilter::Pause();
  }
  return hr;
}

HRESULT CTransformFilter::InitializeOutputSample(IMediaSample* pSample, IMediaSample** ppOutSample) {
  *ppOutSample = nullptr;
  REFERENCE_TIME tStart = 0, tStop = 0;
  const HRESULT timeHr = pSample->GetTime(&tStart, &tStop);
  // A start without a stop is usable: VFW_S_NO_STOP_TIME gives haveStart true and haveStop false.
  // A sample with no time at all passes null for both.
  const bool haveStart = timeHr == S_OK || timeHr == VFW_S_NO_STOP_TIME;
  const bool haveStop = timeHr == S_OK;
  DWORD dwFlags = m_bSampleSkipped ? AM_GBF_PREVFRAMESKIPPED : 0;
  if (pSample->IsSyncPoint() != S_OK) dwFlags |= AM_GBF_NOTASYNCPOINT;

  IMediaSample* pOutSample = nullptr;
  const HRESULT hr = m_pOutput->GetDeliveryBuffer(&pOutSample, haveStart ? &tStart : nullptr,
                                                  haveStop ? &tStop : nullptr, dwFlags);
  // *ppOutSample is still null here, so the caller has nothing to release.
  if (FAILED(hr)) return hr;
  *ppOutSample = pOutSample;

  if (haveStart) pOutSample->SetTime(&tStart, haveStop ? &tStop : nullptr);
  if (pSample->IsSyncPoint() == S_OK) pOutSample->SetSyncPoint(TRUE);
  // A sample dropped before this one left a gap, so the output is marked as a discontinuity even
  // when the input sample is not.
  if (pSample->IsDiscontinuity() == S_OK || m_bSampleSkipped) pOutSample->SetDiscontinuity(TRUE);
  if (pSample->IsPreroll() == S_OK) pOutSample->SetPreroll(TRUE);
  LONGLONG mStart = 0, mStop = 0;
  if (pSample->GetMediaTime(&mStart, &mStop) == NOERROR) pOutSample->SetMediaTime(&mStart, &mStop);
  return S_OK;
}

HRESULT CTransformFilter::Receive(IMediaSample* pSample) {
  IMediaSample* pOutSample = nullptr;
  HRESULT hr = InitializeOutputSample(pSample, &pOutSample);
  if (FAILED(hr)) return hr;
  // The result decides between three paths: a failure goes upstream, S_OK delivers, and other
  // success codes drop the sample.
  hr = Transform(pSample, pOutSample);
  if (FAILED(hr)) {
    // returned upstream as it is
  } else if (hr == NOERROR) {
    hr = m_pOutput->Deliver(pOutSample);
    // Cleared whatever Deliver returned, since the discontinuity mark went out with this sample.
    m_bSampleSkipped = FALSE;
  } else {
    // S_FALSE: the sample is not delivered; downstream hears of the loss once per run.
    m_bSampleSkipped = TRUE;
    // For the results S_FALSE, S_FALSE, S_OK one event is sent, and the third sample carries the
    // discontinuity. Pause clears this flag when it leaves Stopped.
    if (!m_bQualityChanged) {
      NotifyEvent(EC_QUALITY_CHANGE, 0, 0);
      m_bQualityChanged = TRUE;
    }
    // S_FALSE from Receive would tell upstream to stop sending, so a dropped sample is reported as
    // success.
    hr = NOERROR;
  }
  // Reached after failure, delivery and drop alike; a downstream pin that keeps the sample longer
  // needs its own reference.
  pOutSample->Release();
  return hr;
}

HRESULT CTransformFilter::EndOfStream() {
  HRESULT hr = NOERROR;
  if (m_pOutput != nullptr) hr = m_pOutput->DeliverEndOfStream();
  // Set even if delivery failed, so that a Pause after the input is disconnected does not send a
  // second end of stream.
  m_bEOSDelivered = TRUE;
  return hr;
}

HRESULT CTransformFilter::BeginFlush() {
  return m_pOutput != nullptr ? m_pOutput->DeliverBeginFlush() : NOERROR;
}

HRESULT CTransformFilter::EndFlush() {
  return m_pOutput != nullptr ? m_pOutput->DeliverEndFlush() : NOERROR;
}

HRESULT CTransformFilter::NewSegment(REFERENCE_TIME tStart, REFERENCE_TIME tStop, double dRate) {
  return m_pOutput != nullptr ? m_pOutput->DeliverNewSegment(tStart, tStop, dRate) : NOERROR;
}
