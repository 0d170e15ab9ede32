// AMovieDllRegisterServer2: the module's classes into the registry and its
// filters into the filter mapper, or both out again.
#include "standin_registry.h"

// Walks the g_Templates table and writes or removes each class's keys, with filter setup data
// going through the mapper. A bad entry or a failed registration does not stop the loop; the last
// such error is returned.
STDAPI AMovieDllRegisterServer2(BOOL bRegister) {
  using standin::FilterMapper;
  using standin::GuidToString;
  using standin::Registry;
  Registry& reg = Registry::ClassesRoot();
  HRESULT result = S_OK;
  for (int i = 0; i < g_cTemplates; ++i) {
    const CFactoryTemplate& t = g_Templates[i];
    if (t.m_ClsID == nullptr) {
      result = SELFREG_E_CLASS;
      continue;
    }
    const std::wstring key = L"CLSID\\" + GuidToString(*t.m_ClsID);
    if (bRegister) {
      reg.SetString(key, L"", t.m_Name != nullptr ? t.m_Name : L"");
      reg.SetString(key + L"\\InprocServer32", L"", L"kvaac_filter (in-process stand-in module)");
      reg.SetString(key + L"\\InprocServer32", L"ThreadingModel", L"Both");
      if (t.m_pAMovieSetup_Filter != nullptr) {
        const HRESULT hr = FilterMapper::RegisterFilter(*t.m_pAMovieSetup_Filter);
        if (FAILED(hr)) result = hr;
      }
    } else {
      // The category's Instance entry lies outside this class key, so DeleteTree below would leave
      // the filter listed.
      if (t.m_pAMovieSetup_Filter != nullptr) FilterMapper::UnregisterFilter(*t.m_ClsID);
      reg.DeleteTree(key);
    }
  }
  return result;
}
