// AMovieDllRegisterServer2 on Windows: every template's class as an
// in-process server of this module in HKEY_CLASSES_ROOT, and its filter with
// the system's filter mapper (IFilterMapper2, in the DirectShow filter
// category); unregistering takes both out again.
#ifdef _WIN32

#include "dllsetup.h"

namespace {

// HKEY_CLASSES_ROOT\CLSID\{clsid}
bool ClassKeyName(REFCLSID clsid, WCHAR* key, size_t capacity) {
  // A GUID as text has 38 characters with braces and hyphens, 39 with the terminator, so 40 is
  // enough.
  WCHAR guid[40];
  if (StringFromGUID2(clsid, guid, 40) == 0) return false;
  const WCHAR prefix[] = L"CLSID\\";
  const size_t n = sizeof(prefix) / sizeof(prefix[0]) - 1;
  // The prefix's 6 characters, the GUID's 38 and the terminator need 45, which fits the callers'
  // 64. The test must come before the copying, because lstrcpyW knows no capacity.
  if (n + lstrlenW(guid) + 1 > capacity) return false;
  lstrcpyW(key, prefix);
  lstrcpyW(key + n, guid);
  return true;
}

HRESULT SetString(HKEY root, LPCWSTR subkey, LPCWSTR name, LPCWSTR value) {
  HKEY key = nullptr;
  LONG rc = RegCreateKeyExW(root, subkey, 0, nullptr, REG_OPTION_NON_VOLATILE, KEY_SET_VALUE, nullptr, &key, nullptr);
  if (rc != ERROR_SUCCESS) return HRESULT_FROM_WIN32(rc);
  // A null name writes the key's default value. The byte count has to include the terminator:
  // "Both" is stored as (4 + 1) * 2 = 10 bytes.
  rc = RegSetValueExW(key, name, 0, REG_SZ, reinterpret_cast<const BYTE*>(value),
                      (DWORD)((lstrlenW(value) + 1) * sizeof(WCHAR)));
  RegCloseKey(key);
  return rc == ERROR_SUCCESS ? S_OK : HRESULT_FROM_WIN32(rc);
}

HRESULT RegisterServer(REFCLSID clsid, LPCWSTR name, LPCWSTR modulePath) {
  // The subkey path takes 44 + 15 + 1 = 60 characters, within the 96.
  WCHAR key[64], inproc[96];
  if (!ClassKeyName(clsid, key, 64)) return SELFREG_E_CLASS;
  lstrcpyW(inproc, key);
  lstrcatW(inproc, L"\\InprocServer32");
  HRESULT hr = SetString(HKEY_CLASSES_ROOT, key, nullptr, name);
  if (SUCCEEDED(hr)) hr = SetString(HKEY_CLASSES_ROOT, inproc, nullptr, modulePath);
  if (SUCCEEDED(hr)) hr = SetString(HKEY_CLASSES_ROOT, inproc, L"ThreadingModel", L"Both");
  return SUCCEEDED(hr) ? S_OK : SELFREG_E_CLASS;
}

HRESULT UnregisterServer(REFCLSID clsid) {
  WCHAR key[64];
  if (!ClassKeyName(clsid, key, 64)) return SELFREG_E_CLASS;
  const LONG rc = RegDeleteTreeW(HKEY_CLASSES_ROOT, key);
  // A key that is already gone counts as success, so unregistering can be repeated.
  return rc == ERROR_SUCCESS || rc == ERROR_FILE_NOT_FOUND ? S_OK : SELFREG_E_CLASS;
}

// Whether an unregistration result means "it was not there".
bool NotRegistered(HRESULT hr) {
  return hr == HRESULT_FROM_WIN32(ERROR_FILE_NOT_FOUND) || hr == HRESULT_FROM_WIN32(ERROR_PATH_NOT_FOUND) ||
         hr == VFW_E_NOT_FOUND;
}

}  // namespace

STDAPI AMovieDllRegisterServer2(BOOL bRegister) {
  WCHAR modulePath[MAX_PATH];
  const DWORD n = GetModuleFileNameW(g_hInst, modulePath, MAX_PATH);
  // A path that does not fit is cut short and n equals MAX_PATH, so that case is refused instead
  // of registering a truncated path.
  if (n == 0 || n >= MAX_PATH) return HRESULT_FROM_WIN32(GetLastError() != 0 ? GetLastError() : ERROR_BUFFER_OVERFLOW);

  // The registration tools load the module without setting up COM.
  const HRESULT init = CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED);
  // S_FALSE, meaning COM was already set up on this thread, also needs a matching CoUninitialize.
  // RPC_E_CHANGED_MODE does not: the thread then has COM in another mode, and the work goes on
  // with it.
  const bool uninit = SUCCEEDED(init);

  IFilterMapper2* mapper = nullptr;
  HRESULT result = CoCreateInstance(CLSID_FilterMapper2, nullptr, CLSCTX_INPROC_SERVER, IID_IFilterMapper2,
                                    reinterpret_cast<void**>(&mapper));
  // Without a mapper, registering ends before any key is written. Unregistering goes on, so that
  // the class keys are still removed.
  if (SUCCEEDED(result) || !bRegister) {
    const HRESULT mapperResult = result;
    result = S_OK;
    for (int i = 0; i < g_cTemplates; ++i) {
      const CFactoryTemplate& t = g_Templates[i];
      if (t.m_ClsID == nullptr) {
        result = SELFREG_E_CLASS;
        continue;
      }
      const AMOVIESETUP_FILTER* setup = t.m_pAMovieSetup_Filter;
      HRESULT hr = S_OK;
      if (bRegister) {
        hr = RegisterServer(*t.m_ClsID, t.m_Name != nullptr ? t.m_Name : L"", modulePath);
        // Entries without setup data are registered as plain COM classes and stay out of the
        // filter category.
        if (SUCCEEDED(hr) && setup != nullptr) {
          REGFILTER2 rf2;
          ZeroMemory(&rf2, sizeof(rf2));
          // Version 1 selects the cPins/rgPins form of the structure's union.
          rf2.dwVersion = 1;
          rf2.dwMerit = setup->dwMerit;
          rf2.cPins = setup->nPins;
          rf2.rgPins = setup->lpPin;
          hr = mapper->RegisterFilter(*setup->clsID, setup->strName, nullptr, &CLSID_LegacyAmFilterCategory, nullptr,
                                      &rf2);
        }
      } else {
        if (setup != nullptr) {
          hr = FAILED(mapperResult) ? mapperResult
                                    : mapper->UnregisterFilter(&CLSID_LegacyAmFilterCategory, nullptr, *setup->clsID);
          if (NotRegistered(hr)) hr = S_OK;
        }
        // Runs even after the mapper step failed, so the class keys do not stay behind; the
        // mapper's error then takes precedence.
        const HRESULT server = UnregisterServer(*t.m_ClsID);
        if (SUCCEEDED(hr)) hr = server;
      }
      // The loop carries on with the remaining entries, and a later hr does not replace an earlier
      // failure.
      if (FAILED(hr) && SUCCEEDED(result)) result = hr;
    }
  }
  if (mapper != nullptr) mapper->Release();
  if (uninit) CoUninitialize();
  return result;
}

#endif  // _WIN32
