// The stand-in's system registry and filter mapper (the platform keeps these
// in the Windows registry and the filter mapper object; here they live in
// process memory). AMovieDllRegisterServer2 writes to them; tools and tests
// read them back and enumerate registered filters.
//
// Layout, as the platform's filter mapper keeps it:
//   CLSID\{filter}                       (default) = name, Merit = DWORD
//   CLSID\{filter}\InprocServer32        (default) = module, ThreadingModel = "Both"
//   CLSID\{filter}\Pins\<pin>            Direction, IsRendered, AllowedZero, AllowedMany,
//                                        ConnectsToFilter, ConnectsToPin
//   CLSID\{filter}\Pins\<pin>\Types\{major}\{minor}
//   CLSID\{category}\Instance\{filter}   FriendlyName, CLSID
#pragma once

#include <map>
#include <mutex>
#include <string>
#include <vector>

#include "dllsetup.h"

namespace standin {

// "{XXXXXXXX-XXXX-XXXX-XXXX-XXXXXXXXXXXX}", upper-case hexadecimal.
std::wstring GuidToString(REFGUID guid);
bool StringToGuid(const std::wstring& s, GUID* guid);

// A registry hive: keys are backslash-separated paths (compared without
// regard to case, as the platform does); each key holds named values, the
// default value under the empty name.
class Registry {
 public:
  struct Value {
    bool isString = true;
    std::wstring str;
    DWORD dword = 0;
  };

  // HKEY_CLASSES_ROOT.
  static Registry& ClassesRoot();

  void SetString(const std::wstring& key, const std::wstring& name, const std::wstring& value);
  void SetDword(const std::wstring& key, const std::wstring& name, DWORD value);
  void CreateKey(const std::wstring& key);
  bool GetString(const std::wstring& key, const std::wstring& name, std::wstring* value) const;
  bool GetDword(const std::wstring& key, const std::wstring& name, DWORD* value) const;
  bool KeyExists(const std::wstring& key) const;
  // Names of the direct subkeys, in sorted order.
  std::vector<std::wstring> SubKeys(const std::wstring& key) const;
  // Removes the key with all its subkeys; false when there was none.
  bool DeleteTree(const std::wstring& key);
  void Clear();

 private:
  static std::wstring Fold(const std::wstring& key);
  struct Key {
    std::wstring name;  // as first written
    std::map<std::wstring, Value> values;
  };
  mutable std::mutex m_mutex;
  std::map<std::wstring, Key> m_keys;  // by folded path
};

// A filter found by the mapper.
struct RegisteredFilter {
  CLSID clsid;
  std::wstring name;
  DWORD merit;
};

// The filter mapper over Registry::ClassesRoot().
class FilterMapper {
 public:
  // Writes the filter's merit and pins and lists it in the category.
  static HRESULT RegisterFilter(const AMOVIESETUP_FILTER& setup, REFCLSID category = CLSID_LegacyAmFilterCategory);
  static HRESULT UnregisterFilter(REFCLSID clsid, REFCLSID category = CLSID_LegacyAmFilterCategory);

  // Filters of the category with merit at least dwMerit, highest merit
  // first. Types come in (major, minor) pairs; GUID_NULL in a requested pair
  // matches any registered type, and without bExactMatch a registered
  // GUID_NULL matches any requested one. With bInputNeeded a filter needs an
  // input pin that takes one of the input pairs (any type when
  // cInputTypes is 0); bOutputNeeded likewise for output pins.
  static HRESULT EnumMatchingFilters(std::vector<RegisteredFilter>* found, BOOL bExactMatch, DWORD dwMerit,
                                     BOOL bInputNeeded, DWORD cInputTypes, const GUID* pInputTypes,
                                     BOOL bOutputNeeded, DWORD cOutputTypes, const GUID* pOutputTypes,
                                     REFCLSID category = CLSID_LegacyAmFilterCategory);
};

}  // namespace standin
