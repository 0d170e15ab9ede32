// Registration support of the base classes: the filter setup records (the
// platform's REGFILTERPINS under their setup names), the factory template
// list a module supplies, and the entry points that work from it.
#pragma once

#include "combase.h"
#include "dshow_platform.h"

typedef REGPINTYPES AMOVIESETUP_MEDIATYPE, *PAMOVIESETUP_MEDIATYPE, *LPAMOVIESETUP_MEDIATYPE;
typedef REGFILTERPINS AMOVIESETUP_PIN, *PAMOVIESETUP_PIN, *LPAMOVIESETUP_PIN;

struct AMOVIESETUP_FILTER {
  const CLSID* clsID;
  const WCHAR* strName;
  DWORD dwMerit;
  UINT nPins;
  const AMOVIESETUP_PIN* lpPin;
};
typedef AMOVIESETUP_FILTER *PAMOVIESETUP_FILTER, *LPAMOVIESETUP_FILTER;

typedef CUnknown*(CALLBACK* LPFNNewCOMObject)(LPUNKNOWN pUnkOuter, HRESULT* phr);
typedef void(CALLBACK* LPFNInitRoutine)(BOOL bLoading, const CLSID* rclsid);

// One creatable class of the module.
class CFactoryTemplate {
 public:
  const WCHAR* m_Name;
  const CLSID* m_ClsID;
  LPFNNewCOMObject m_lpfnNew;
  LPFNInitRoutine m_lpfnInit;
  const AMOVIESETUP_FILTER* m_pAMovieSetup_Filter;

  BOOL IsClassID(REFCLSID rclsid) const { return IsEqualCLSID(*m_ClsID, rclsid); }
  CUnknown* CreateInstance(LPUNKNOWN pUnk, HRESULT* phr) const { return m_lpfnNew(pUnk, phr); }
};

// Supplied by the module.
extern CFactoryTemplate g_Templates[];
extern int g_cTemplates;

// The module handle DllEntryPoint was given.
extern HINSTANCE g_hInst;

// Registers (TRUE) or unregisters (FALSE) every template's class as an
// in-process server of this module and, for templates with setup data, its
// filter with the filter mapper (IFilterMapper2, category
// CLSID_LegacyAmFilterCategory). Off Windows the registry and the mapper are
// the stand-in's (standin_registry.h).
STDAPI AMovieDllRegisterServer2(BOOL bRegister);

// The base classes' DLL entry: records the module handle and runs the
// templates' initialisation functions on process attach and detach.
EXTERN_C BOOL WINAPI DllEntryPoint(HINSTANCE hInstance, ULONG ulReason, LPVOID pv);

// COM server entry points; DllGetClassObject and DllCanUnloadNow come with
// the base classes, DllRegisterServer and DllUnregisterServer with the module.
STDAPI DllGetClassObject(REFCLSID rClsID, REFIID riid, void** pv);
STDAPI DllCanUnloadNow();
STDAPI DllRegisterServer();
STDAPI DllUnregisterServer();
// The module's DLL entry point, supplied by the module; it forwards to DllEntryPoint.
EXTERN_C BOOL WINAPI DllMain(HINSTANCE hInstance, DWORD dwReason, LPVOID lpReserved);
