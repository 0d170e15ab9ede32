// The base classes' transform filter: one input and one output pin; every input sample gets an output sample from the downstream
// allocator, with the input's properties copied, and goes through
// Transform. S_OK delivers the output sample; S_FALSE drops it, raises
// EC_QUALITY_CHANGE once per run and reports success upstream; a failure
// code is returned upstream.
#pragma once

#include "amfilter.h"

class CTransformFilter;

class CTransformInputPin : public CBaseInputPin {
  friend class CTransformFilter;

 public:
  CTransformInputPin(LPCTSTR pObjectName, CTransformFilter* pTransformFilter, HRESULT* phr, LPCWSTR pName);

  // The filter's CheckInputType and, with the output connected, CheckTransform.
  HRESULT CheckMediaType(const CMediaType* mtIn) override;
  HRESULT SetMediaType(const CMediaType* mt) override;
  HRESULT CheckConnect(IPin* pPin) override;
  HRESULT BreakConnect() override;
  HRESULT CompleteConnect(IPin* pReceivePin) override;

  STDMETHODIMP Receive(IMediaSample* pSample) override;
  STDMETHODIMP EndOfStream() override;
  STDMETHODIMP BeginFlush() override;
  STDMETHODIMP EndFlush() override;
  STDMETHODIMP NewSegment(REFERENCE_TIME tStart, REFERENCE_TIME tStop, double dRate) override;

  HRESULT CheckStreaming() override;

 protected:
  CTransformFilter* m_pTransformFilter;
};

class CTransformOutputPin : public CBaseOutputPin {
  friend class CTransformFilter;

 public:
  CTransformOutputPin(LPCTSTR pObjectName, CTransformFilter* pTransformFilter, HRESULT* phr, LPCWSTR pName);

  // Needs the input connected; then the filter's CheckTransform.
  HRESULT CheckMediaType(const CMediaType* mtOut) override;
  HRESULT SetMediaType(const CMediaType* pmt) override;
  HRESULT CheckConnect(IPin* pPin) override;
  HRESULT BreakConnect() override;
  HRESULT CompleteConnect(IPin* pReceivePin) override;
  HRESULT DecideBufferSize(IMemAllocator* pAlloc, ALLOCATOR_PROPERTIES* pProp) override;
  // The filter's output types while the input is connected, else none.
  HRESULT GetMediaType(int iPosition, CMediaType* pMediaType) override;

 protected:
  CTransformFilter* m_pTransformFilter;
};

class CTransformFilter : public CBaseFilter {
 public:
  CTransformFilter(LPCTSTR pName, LPUNKNOWN pUnk, REFCLSID clsid);
  ~CTransformFilter() override;

  int GetPinCount() override { return 2; }
  CBasePin* GetPin(int n) override;  // 0 input, 1 output
  // "In" and "Out", or the pins' names (what their QueryId gives).
  STDMETHODIMP FindPin(LPCWSTR Id, IPin** ppPin) override;

  // Stop ends streaming (StopStreaming); leaving the stopped state starts it
  // (StartStreaming) and begins a new run for EC_QUALITY_CHANGE.
  STDMETHODIMP Stop() override;
  STDMETHODIMP Pause() override;

  // What derived classes implement.
  virtual HRESULT Transform(IMediaSample* pIn, IMediaSample* pOut) { return E_UNEXPECTED; }
  virtual HRESULT CheckInputType(const CMediaType* mtIn) PURE;
  virtual HRESULT CheckTransform(const CMediaType* mtIn, const CMediaType* mtOut) PURE;
  virtual HRESULT DecideBufferSize(IMemAllocator* pAllocator, ALLOCATOR_PROPERTIES* pprop) PURE;
  virtual HRESULT GetMediaType(int iPosition, CMediaType* pMediaType) PURE;

  virtual HRESULT StartStreaming() { return NOERROR; }
  virtual HRESULT StopStreaming() { return NOERROR; }
  virtual HRESULT SetMediaType(PIN_DIRECTION direction, const CMediaType* pmt) { return NOERROR; }
  virtual HRESULT CheckConnect(PIN_DIRECTION dir, IPin* pPin) { return NOERROR; }
  virtual HRESULT BreakConnect(PIN_DIRECTION dir) { return NOERROR; }
  virtual HRESULT CompleteConnect(PIN_DIRECTION direction, IPin* pReceivePin) { return NOERROR; }

  // The streaming path: InitializeOutputSample, Transform, Deliver.
  virtual HRESULT Receive(IMediaSample* pSample);
  virtual HRESULT EndOfStream();
  virtual HRESULT BeginFlush();
  virtual HRESULT EndFlush();
  virtual HRESULT NewSegment(REFERENCE_TIME tStart, REFERENCE_TIME tStop, double dRate);

 protected:
  // An output sample from the output pin's allocator carrying the input's
  // times, sync point, discontinuity (also after a skipped sample), preroll
  // and media times.
  HRESULT InitializeOutputSample(IMediaSample* pSample, IMediaSample** ppOutSample);

  friend class CTransformInputPin;
  friend class CTransformOutputPin;

  BOOL m_bEOSDelivered = FALSE;
  BOOL m_bSampleSkipped = FALSE;
  BOOL m_bQualityChanged = FALSE;
  CCritSec m_csFilter;
  CCritSec m_csReceive;
  CTransformInputPin* m_pInput = nullptr;
  CTransformOutputPin* m_pOutput = nullptr;
};
