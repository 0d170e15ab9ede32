// COM support of the base classes: object counting, the non-delegating
// unknown and the persistence defaults.
#include "combase.h"

// Tallies live objects in one module-wide counter and supplies reference counting and interface
// lookup that stay apart from an aggregating outer object. CUnknown takes its public identity from
// the outer unknown or, without one, from its own m_inner, while the non-delegating methods work
// on this object's own count. The stream methods leave the data to ReadFromStream and
// WriteToStream and look after only the dirty flag.
std::atomic<LONG> CBaseObject::m_cObjects{0};

CBaseObject::CBaseObject(LPCTSTR) { ++m_cObjects; }
CBaseObject::~CBaseObject() { --m_cObjects; }

CUnknown::CUnknown(LPCTSTR pName, LPUNKNOWN pUnk)
    : CBaseObject(pName), m_pUnknown(pUnk != nullptr ? pUnk : static_cast<LPUNKNOWN>(&m_inner)) {}

CUnknown::CUnknown(LPCTSTR pName, LPUNKNOWN pUnk, HRESULT*) : CUnknown(pName, pUnk) {}

STDMETHODIMP CUnknown::NonDelegatingQueryInterface(REFIID riid, void** ppv) {
  CheckPointer(ppv, E_POINTER);
  // Hands out m_inner, not m_pUnknown: under aggregation the latter is the outer object's
  // identity.
  if (riid == IID_IUnknown) return GetInterface(&m_inner, ppv);
  *ppv = nullptr;
  return E_NOINTERFACE;
}

STDMETHODIMP_(ULONG) CUnknown::NonDelegatingAddRef() { return (ULONG)++m_cRef; }

STDMETHODIMP_(ULONG) CUnknown::NonDelegatingRelease() {
  const LONG ref = --m_cRef;
  if (ref == 0) {
    // Guard against a release from inside the destructor deleting twice.
    m_cRef = 1;
    delete this;
    return 0;
  }
  return (ULONG)(ref > 1 ? ref : 1);
}

STDAPI GetInterface(LPUNKNOWN pUnk, void** ppv) {
  CheckPointer(ppv, E_POINTER);
  *ppv = pUnk;
  pUnk->AddRef();
  return NOERROR;
}

CPersistStream::CPersistStream(IUnknown*, HRESULT*) {}

STDMETHODIMP CPersistStream::Load(LPSTREAM pStm) {
  const HRESULT hr = ReadFromStream(pStm);
  if (SUCCEEDED(hr)) mPS_fDirty = FALSE;
  return hr;
}

STDMETHODIMP CPersistStream::Save(LPSTREAM pStm, BOOL fClearDirty) {
  const HRESULT hr = WriteToStream(pStm);
  // A save with fClearDirty FALSE leaves the flag as it was, and so does a failed write.
  if (SUCCEEDED(hr) && fClearDirty) mPS_fDirty = FALSE;
  return hr;
}

STDMETHODIMP CPersistStream::GetSizeMax(ULARGE_INTEGER* pcbSize) {
  CheckPointer(pcbSize, E_POINTER);
  pcbSize->QuadPart = (ULONGLONG)SizeMax();
  return NOERROR;
}
