// The COM server entry points that come with the base classes: the class
// factory over the module's template list, DllGetClassObject,
// DllCanUnloadNow and DllEntryPoint.
#include <new>

#include "dllsetup.h"

// Turns a class id into objects by walking g_Templates: DllGetClassObject finds the matching entry
// and wraps it in a CClassFactory, whose CreateInstance calls that entry's creation function. A
// factory is itself a CBaseObject, so holding one keeps DllCanUnloadNow at S_FALSE, just as live
// objects and g_cServerLocks do. DllEntryPoint stores the module handle before it runs the
// templates' init hooks with TRUE, and runs them again with FALSE on detach.
HINSTANCE g_hInst = nullptr;

namespace {

std::atomic<LONG> g_cServerLocks{0};

class CClassFactory final : public IClassFactory, public CBaseObject {
 public:
  explicit CClassFactory(const CFactoryTemplate* pTemplate) : CBaseObject(L"Class factory"), m_pTemplate(pTemplate) {}

  STDMETHODIMP QueryInterface(REFIID riid, void** ppv) override {
    CheckPointer(ppv, E_POINTER);
    if (riid == IID_IUnknown || riid == IID_IClassFactory) {
      *ppv = static_cast<IClassFactory*>(this);
      AddRef();
      return NOERROR;
    }
    *ppv = nullptr;
    return E_NOINTERFACE;
  }
  STDMETHODIMP_(ULONG) AddRef() override { return (ULONG)++m_cRef; }
  STDMETHODIMP_(ULONG) Release() override {
    const LONG ref = --m_cRef;
    if (ref == 0) delete this;
    return (ULONG)ref;
  }

  STDMETHODIMP CreateInstance(LPUNKNOWN pUnkOuter, REFIID riid, void** pv) override {
    CheckPointer(pv, E_POINTER);
    *pv = nullptr;
    // An aggregated object can only be asked for its inner unknown.
    if (pUnkOuter != nullptr && riid != IID_IUnknown) return E_NOINTERFACE;
    HRESULT hr = NOERROR;
    CUnknown* pObj = m_pTemplate->CreateInstance(pUnkOuter, &hr);
    // A null object with a success code in hr is taken as a failed allocation; a failure code set
    // by the creator passes through unchanged.
    if (pObj == nullptr) return SUCCEEDED(hr) ? E_OUTOFMEMORY : hr;
    // The object exists but its construction reported an error. No reference has been given out
    // yet, so it is deleted directly instead of released.
    if (FAILED(hr)) {
      delete pObj;
      return hr;
    }
    // Temporary reference that keeps the object alive during the query. If the query fails, the
    // release below is the last one and destroys the object.
    pObj->NonDelegatingAddRef();
    hr = pObj->NonDelegatingQueryInterface(riid, pv);
    pObj->NonDelegatingRelease();
    return hr;
  }

  STDMETHODIMP LockServer(BOOL fLock) override {
    if (fLock) ++g_cServerLocks;
    else --g_cServerLocks;
    return NOERROR;
  }

 private:
  std::atomic<LONG> m_cRef{0};
  const CFactoryTemplate* m_pTemplate;
};

}  // namespace

STDAPI DllGetClassObject(REFCLSID rClsID, REFIID riid, void** pv) {
  CheckPointer(pv, E_POINTER);
  *pv = nullptr;
  if (riid != IID_IUnknown && riid != IID_IClassFactory) return E_NOINTERFACE;
  for (int i = 0; i < g_cTemplates; ++i) {
    const CFactoryTemplate* pT = &g_Templates[i];
    if (!pT->IsClassID(rClsID)) continue;
    CClassFactory* factory = new (std::nothrow) CClassFactory(pT);
    if (factory == nullptr) return E_OUTOFMEMORY;
    // The count starts at 0 and becomes 1 here; the query makes it 2 and the release brings it
    // back to 1, which belongs to the caller.
    factory->AddRef();
    const HRESULT hr = factory->QueryInterface(riid, pv);
    factory->Release();
    return hr;
  }
  return CLASS_E_CLASSNOTAVAILABLE;
}

STDAPI DllCanUnloadNow() {
  return (g_cServerLocks.load() > 0 || CBaseObject::ObjectsActive() > 0) ? S_FALSE : S_OK;
}

EXTERN_C BOOL WINAPI DllEntryPoint(HINSTANCE hInstance, ULONG ulReason, LPVOID) {
  switch (ulReason) {
    case DLL_PROCESS_ATTACH:
      g_hInst = hInstance;
      for (int i = 0; i < g_cTemplates; ++i)
        if (g_Templates[i].m_lpfnInit != nullptr) g_Templates[i].m_lpfnInit(TRUE, g_Templates[i].m_ClsID);
      break;
    case DLL_PROCESS_DETACH:
      for (int i = 0; i < g_cTemplates; ++i)
        if (g_Templates[i].m_lpfnInit != nullptr) g_Templates[i].m_lpfnInit(FALSE, g_Templates[i].m_ClsID);
      break;
    default:
      break;
  }
  return TRUE;
}
