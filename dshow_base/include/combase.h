// COM support of the base classes: object counting, the non-delegating
// unknown with aggregation, DECLARE_IUNKNOWN, GetInterface, CheckPointer and
// CPersistStream.
#pragma once

#include <atomic>

#include "dshow_platform.h"

#define CheckPointer(p, ret) \
  do {                       \
    if ((p) == nullptr) return (ret); \
  } while (0)
#define ValidateReadPtr(p, cb) ((void)0)
#define ValidateWritePtr(p, cb) ((void)0)
#define ValidateReadWritePtr(p, cb) ((void)0)

// Debug object names; release builds of the base classes drop them.
#define NAME(x) ((LPCTSTR) nullptr)

// Counts live objects so that DllCanUnloadNow can answer.
class CBaseObject {
 public:
  explicit CBaseObject(LPCTSTR pName);
  CBaseObject(const CBaseObject&) = delete;
  CBaseObject& operator=(const CBaseObject&) = delete;
  virtual ~CBaseObject();
  static LONG ObjectsActive() { return m_cObjects.load(); }

 private:
  static std::atomic<LONG> m_cObjects;
};

// The object's own reference counting and interface lookup; IUnknown calls
// reach it through GetOwner() unless the object is aggregated.
struct INonDelegatingUnknown {
  STDMETHOD(NonDelegatingQueryInterface)(REFIID riid, void** ppv) PURE;
  STDMETHOD_(ULONG, NonDelegatingAddRef)() PURE;
  STDMETHOD_(ULONG, NonDelegatingRelease)() PURE;

 protected:
  ~INonDelegatingUnknown() = default;
};
typedef INonDelegatingUnknown* PNDUNKNOWN;

class CUnknown : public INonDelegatingUnknown, public CBaseObject {
 public:
  CUnknown(LPCTSTR pName, LPUNKNOWN pUnk);
  CUnknown(LPCTSTR pName, LPUNKNOWN pUnk, HRESULT* phr);
  ~CUnknown() override = default;

  // The controlling unknown: the outer object when aggregated, else this one.
  LPUNKNOWN GetOwner() const { return m_pUnknown; }

  STDMETHODIMP NonDelegatingQueryInterface(REFIID riid, void** ppv) override;
  STDMETHODIMP_(ULONG) NonDelegatingAddRef() override;
  STDMETHODIMP_(ULONG) NonDelegatingRelease() override;

 protected:
  std::atomic<LONG> m_cRef{0};

 private:
  // IUnknown face of the non-delegating unknown (what the owner is when
  // the object stands alone, and what QueryInterface(IID_IUnknown) returns).
  struct Inner final : public IUnknown {
    explicit Inner(CUnknown* o) : owner(o) {}
    STDMETHODIMP QueryInterface(REFIID riid, void** ppv) override { return owner->NonDelegatingQueryInterface(riid, ppv); }
    STDMETHODIMP_(ULONG) AddRef() override { return owner->NonDelegatingAddRef(); }
    STDMETHODIMP_(ULONG) Release() override { return owner->NonDelegatingRelease(); }
    CUnknown* owner;
  };
  Inner m_inner{this};
  const LPUNKNOWN m_pUnknown;
};

// Hands out an interface pointer with a reference added.
STDAPI GetInterface(LPUNKNOWN pUnk, void** ppv);

// IUnknown for classes that derive from CUnknown and from interfaces.
#define DECLARE_IUNKNOWN                                                                                 \
  STDMETHODIMP QueryInterface(REFIID riid, void** ppv) override { return GetOwner()->QueryInterface(riid, ppv); } \
  STDMETHODIMP_(ULONG) AddRef() override { return GetOwner()->AddRef(); }                               \
  STDMETHODIMP_(ULONG) Release() override { return GetOwner()->Release(); }

// IPersistStream with versioning left to the derived class: the defaults
// write and read nothing and report a maximum size of 0.
class CPersistStream : public IPersistStream {
 public:
  CPersistStream(IUnknown* punk, HRESULT* phr);
  virtual ~CPersistStream() = default;

  HRESULT SetDirty(BOOL fDirty) {
    mPS_fDirty = fDirty;
    return NOERROR;
  }

  STDMETHODIMP IsDirty() override { return mPS_fDirty ? S_OK : S_FALSE; }
  STDMETHODIMP Load(LPSTREAM pStm) override;
  STDMETHODIMP Save(LPSTREAM pStm, BOOL fClearDirty) override;
  STDMETHODIMP GetSizeMax(ULARGE_INTEGER* pcbSize) override;

  virtual HRESULT WriteToStream(IStream* pStream) { return NOERROR; }
  virtual HRESULT ReadFromStream(IStream* pStream) { return NOERROR; }
  virtual int SizeMax() { return 0; }
  virtual DWORD GetSoftwareVersion() { return 0; }

 protected:
  BOOL mPS_fDirty = FALSE;
};
