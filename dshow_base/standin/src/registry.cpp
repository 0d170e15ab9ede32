// The in-memory registry and the filter mapper over it.
#include "standin_registry.h"

#include <algorithm>
#include <cwctype>

namespace standin {

// Keeps the registry tree as one flat sorted map from lower-cased path to key, and builds the
// filter mapper's records on top of it. Sorting puts everything below a key side by side, so
// listing and deleting a subtree are range walks from a prefix. RegisterFilter writes types as
// GUID-named keys; EnumMatchingFilters starts from the category's Instance keys, then follows each
// CLSID back to the filter's merit and pins. GUIDs therefore pass through text in both directions,
// and the two converters must agree on the form.
std::wstring GuidToString(REFGUID g) {
  wchar_t buf[40];
  std::swprintf(buf, 40, L"{%08X-%04X-%04X-%02X%02X-%02X%02X%02X%02X%02X%02X}", (unsigned)g.Data1,
                (unsigned)g.Data2, (unsigned)g.Data3, g.Data4[0], g.Data4[1], g.Data4[2], g.Data4[3], g.Data4[4],
                g.Data4[5], g.Data4[6], g.Data4[7]);
  return buf;
}

// Accepts exactly the 38-character form, with braces at 0 and 37 and hyphens at 9, 14, 19 and 24;
// either case of hexadecimal will do. After a false return *g may be partly written, so callers
// should not use it.
bool StringToGuid(const std::wstring& s, GUID* g) {
  if (s.size() != 38 || s[0] != L'{' || s[37] != L'}') return false;
  auto hex = [&](size_t at, int digits, uint32_t* v) {
    *v = 0;
    // Each digit shifts the earlier ones up by four bits: "1F" gives 1, then 1 * 16 + 15 = 31.
    for (int i = 0; i < digits; ++i) {
      const wchar_t c = s[at + (size_t)i];
      uint32_t d;
      if (c >= L'0' && c <= L'9') d = (uint32_t)(c - L'0');
      else if (c >= L'a' && c <= L'f') d = (uint32_t)(c - L'a' + 10);
      else if (c >= L'A' && c <= L'F') d = (uint32_t)(c - L'A' + 10);
      else return false;
      *v = *v << 4 | d;
    }
    return true;
  };
  if (s[9] != L'-' || s[14] != L'-' || s[19] != L'-' || s[24] != L'-') return false;
  uint32_t v;
  if (!hex(1, 8, &v)) return false;
  g->Data1 = v;
  if (!hex(10, 4, &v)) return false;
  g->Data2 = (uint16_t)v;
  if (!hex(15, 4, &v)) return false;
  g->Data3 = (uint16_t)v;
  // Starting index of each Data4 byte. The step from 22 to 25 skips the hyphen at 24.
  static const size_t pos[8] = {20, 22, 25, 27, 29, 31, 33, 35};
  for (int i = 0; i < 8; ++i) {
    if (!hex(pos[i], 2, &v)) return false;
    g->Data4[i] = (uint8_t)v;
  }
  return true;
}

// One shared instance, built on the first call, so static initialisers elsewhere may use it
// whatever their order.
Registry& Registry::ClassesRoot() {
  static Registry root;
  return root;
}

// Changes characters one for one and so keeps the length. SubKeys depends on this when it cuts the
// original name at an offset measured on the folded path.
std::wstring Registry::Fold(const std::wstring& key) {
  std::wstring f = key;
  for (wchar_t& c : f) c = (wchar_t)std::towlower((wint_t)c);
  return f;
}

void Registry::CreateKey(const std::wstring& key) {
  std::lock_guard<std::mutex> lock(m_mutex);
  // Every parent exists too, as keys made with RegCreateKeyEx do.
  for (size_t at = key.find(L'\\'); at != std::wstring::npos; at = key.find(L'\\', at + 1)) {
    // For CLSID\{f}\Pins this makes CLSID and then CLSID\{f}, before the full path is added below.
    Key& parent = m_keys[Fold(key.substr(0, at))];
    // The first spelling stays; writing the key again in another case finds the same entry and
    // leaves its name alone.
    if (parent.name.empty()) parent.name = key.substr(0, at);
  }
  Key& k = m_keys[Fold(key)];
  if (k.name.empty()) k.name = key;
}

void Registry::SetString(const std::wstring& key, const std::wstring& name, const std::wstring& value) {
  // Has to come before the lock: CreateKey takes the same mutex, which is not recursive.
  CreateKey(key);
  std::lock_guard<std::mutex> lock(m_mutex);
  Value& v = m_keys[Fold(key)].values[Fold(name)];
  // Marks the kind on each write, so a name that held a DWORD turns into a string value and
  // GetDword then no longer finds it.
  v.isString = true;
  v.str = value;
}

void Registry::SetDword(const std::wstring& key, const std::wstring& name, DWORD value) {
  CreateKey(key);
  std::lock_guard<std::mutex> lock(m_mutex);
  Value& v = m_keys[Fold(key)].values[Fold(name)];
  v.isString = false;
  v.dword = value;
}

// False covers a missing key, a missing name and a value of the other kind; *value is left
// untouched in all three cases.
bool Registry::GetString(const std::wstring& key, const std::wstring& name, std::wstring* value) const {
  std::lock_guard<std::mutex> lock(m_mutex);
  const auto k = m_keys.find(Fold(key));
  if (k == m_keys.end()) return false;
  const auto v = k->second.values.find(Fold(name));
  if (v == k->second.values.end() || !v->second.isString) return false;
  *value = v->second.str;
  return true;
}

// Leaves *value as it was on failure, so a caller may preset a default, as HasMatchingPin does.
bool Registry::GetDword(const std::wstring& key, const std::wstring& name, DWORD* value) const {
  std::lock_guard<std::mutex> lock(m_mutex);
  const auto k = m_keys.find(Fold(key));
  if (k == m_keys.end()) return false;
  const auto v = k->second.values.find(Fold(name));
  if (v == k->second.values.end() || v->second.isString) return false;
  *value = v->second.dword;
  return true;
}

bool Registry::KeyExists(const std::wstring& key) const {
  std::lock_guard<std::mutex> lock(m_mutex);
  return m_keys.count(Fold(key)) != 0;
}

std::vector<std::wstring> Registry::SubKeys(const std::wstring& key) const {
  std::lock_guard<std::mutex> lock(m_mutex);
  // The trailing backslash keeps siblings out: without it, a key named Pins2 would count as lying
  // below Pins.
  const std::wstring prefix = Fold(key) + L"\\";
  std::vector<std::wstring> names;
  for (auto it = m_keys.lower_bound(prefix); it != m_keys.end() && it->first.compare(0, prefix.size(), prefix) == 0;
       ++it) {
    // A further backslash means a grandchild or deeper. Those can be skipped because CreateKey
    // made an entry for each level in between.
    if (it->first.find(L'\\', prefix.size()) == std::wstring::npos) names.push_back(it->second.name.substr(prefix.size()));
  }
  return names;
}

bool Registry::DeleteTree(const std::wstring& key) {
  std::lock_guard<std::mutex> lock(m_mutex);
  const std::wstring folded = Fold(key);
  const std::wstring prefix = folded + L"\\";
  // Erased apart from the subtree, since the two need not be neighbours: "a-b" sorts between "a"
  // and "a\".
  bool found = m_keys.erase(folded) != 0;
  for (auto it = m_keys.lower_bound(prefix); it != m_keys.end() && it->first.compare(0, prefix.size(), prefix) == 0;) {
    // Erasing invalidates the iterator, so the walk continues from the one returned.
    it = m_keys.erase(it);
    found = true;
  }
  return found;
}

void Registry::Clear() {
  std::lock_guard<std::mutex> lock(m_mutex);
  m_keys.clear();
}

namespace {

std::wstring FilterKey(REFCLSID clsid) { return L"CLSID\\" + GuidToString(clsid); }
std::wstring InstanceKey(REFCLSID category, REFCLSID clsid) {
  return L"CLSID\\" + GuidToString(category) + L"\\Instance\\" + GuidToString(clsid);
}

// Both halves must match. A registered (audio, GUID_NULL) meets a request for (audio, PCM) only
// when exact is false, whereas GUID_NULL in the request matches in either mode.
bool PairMatches(REFGUID registeredMajor, REFGUID registeredMinor, REFGUID wantMajor, REFGUID wantMinor,
                 BOOL exact) {
  auto one = [&](REFGUID reg, REFGUID want) {
    return want == GUID_NULL || reg == want || (!exact && reg == GUID_NULL);
  };
  return one(registeredMajor, wantMajor) && one(registeredMinor, wantMinor);
}

// Whether the filter has a pin of that direction taking one of the pairs.
bool HasMatchingPin(const Registry& reg, const std::wstring& filterKey, DWORD direction, BOOL exact, DWORD count,
                    const GUID* pairs) {
  const std::wstring pinsKey = filterKey + L"\\Pins";
  // SubKeys returns a copy made under the lock, so the calls inside the loop can take the mutex
  // again.
  for (const std::wstring& pin : reg.SubKeys(pinsKey)) {
    const std::wstring pinKey = pinsKey + L"\\" + pin;
    DWORD dir = 0;
    if (!reg.GetDword(pinKey, L"Direction", &dir) || dir != direction) continue;
    // No types requested means that a pin of the right direction is enough, even one with no types
    // registered.
    if (count == 0) return true;
    const std::wstring typesKey = pinKey + L"\\Types";
    for (const std::wstring& majorName : reg.SubKeys(typesKey)) {
      GUID major;
      if (!StringToGuid(majorName, &major)) continue;
      for (const std::wstring& minorName : reg.SubKeys(typesKey + L"\\" + majorName)) {
        GUID minor;
        if (!StringToGuid(minorName, &minor)) continue;
        for (DWORD i = 0; i < count; ++i)
          if (PairMatches(major, minor, pairs[2 * i], pairs[2 * i + 1], exact)) return true;
      }
    }
  }
  return false;
}

}  // namespace

HRESULT FilterMapper::RegisterFilter(const AMOVIESETUP_FILTER& setup, REFCLSID category) {
  // Checked before anything is written, so a rejected setup leaves the registry as it was.
  if (setup.clsID == nullptr || (setup.nPins != 0 && setup.lpPin == nullptr)) return E_POINTER;
  Registry& reg = Registry::ClassesRoot();
  const std::wstring key = FilterKey(*setup.clsID);
  const std::wstring name = setup.strName != nullptr ? setup.strName : L"";
  reg.SetDword(key, L"Merit", setup.dwMerit);
  // Clears the pins of an earlier registration; otherwise a filter registered again with fewer
  // pins or types would still match by the old ones.
  reg.DeleteTree(key + L"\\Pins");
  for (UINT p = 0; p < setup.nPins; ++p) {
    const AMOVIESETUP_PIN& pin = setup.lpPin[p];
    // Pins are keyed by name, compared without regard to case, so the names within one filter need
    // to differ.
    const std::wstring pinKey = key + L"\\Pins\\" + (pin.strName != nullptr ? pin.strName : L"");
    reg.SetDword(pinKey, L"Direction", pin.bOutput ? 1 : 0);
    reg.SetDword(pinKey, L"IsRendered", pin.bRendered ? 1 : 0);
    reg.SetDword(pinKey, L"AllowedZero", pin.bZero ? 1 : 0);
    reg.SetDword(pinKey, L"AllowedMany", pin.bMany ? 1 : 0);
    reg.SetString(pinKey, L"ConnectsToFilter",
                  GuidToString(pin.clsConnectsToFilter != nullptr ? *pin.clsConnectsToFilter : CLSID_NULL));
    reg.SetString(pinKey, L"ConnectsToPin", pin.strConnectsToPin != nullptr ? pin.strConnectsToPin : L"");
    for (UINT t = 0; t < pin.nMediaTypes; ++t) {
      const REGPINTYPES& type = pin.lpMediaType[t];
      // The key's existence is the whole record and it holds no values. A null pointer is stored
      // as GUID_NULL.
      reg.CreateKey(pinKey + L"\\Types\\" + GuidToString(type.clsMajorType ? *type.clsMajorType : GUID_NULL) +
                    L"\\" + GuidToString(type.clsMinorType ? *type.clsMinorType : GUID_NULL));
    }
  }
  const std::wstring instance = InstanceKey(category, *setup.clsID);
  // This entry is what makes the filter visible to EnumMatchingFilters, which starts from the
  // category and not from the filter's own key.
  reg.SetString(instance, L"FriendlyName", name);
  reg.SetString(instance, L"CLSID", GuidToString(*setup.clsID));
  return S_OK;
}

// Removes the listing and the pins but leaves the CLSID key with its name and merit;
// AMovieDllRegisterServer2 deletes that itself. S_FALSE says the filter was not listed in this
// category.
HRESULT FilterMapper::UnregisterFilter(REFCLSID clsid, REFCLSID category) {
  Registry& reg = Registry::ClassesRoot();
  const bool listed = reg.DeleteTree(InstanceKey(category, clsid));
  reg.DeleteTree(FilterKey(clsid) + L"\\Pins");
  return listed ? S_OK : S_FALSE;
}

HRESULT FilterMapper::EnumMatchingFilters(std::vector<RegisteredFilter>* found, BOOL bExactMatch, DWORD dwMerit,
                                          BOOL bInputNeeded, DWORD cInputTypes, const GUID* pInputTypes,
                                          BOOL bOutputNeeded, DWORD cOutputTypes, const GUID* pOutputTypes,
                                          REFCLSID category) {
  CheckPointer(found, E_POINTER);
  if ((cInputTypes != 0 && pInputTypes == nullptr) || (cOutputTypes != 0 && pOutputTypes == nullptr))
    return E_POINTER;
  found->clear();
  const Registry& reg = Registry::ClassesRoot();
  const std::wstring instances = L"CLSID\\" + GuidToString(category) + L"\\Instance";
  for (const std::wstring& instance : reg.SubKeys(instances)) {
    std::wstring clsidText, name;
    RegisteredFilter f;
    if (!reg.GetString(instances + L"\\" + instance, L"CLSID", &clsidText) || !StringToGuid(clsidText, &f.clsid))
      continue;
    // The result is not checked: a filter without a friendly name is still returned, with an empty
    // one.
    reg.GetString(instances + L"\\" + instance, L"FriendlyName", &f.name);
    const std::wstring key = FilterKey(f.clsid);
    // A filter with no stored merit is passed over, whatever dwMerit is.
    if (!reg.GetDword(key, L"Merit", &f.merit) || f.merit < dwMerit) continue;
    // An input and an output may both be demanded, and the filter must then satisfy each test.
    if (bInputNeeded && !HasMatchingPin(reg, key, 0, bExactMatch, cInputTypes, pInputTypes)) continue;
    if (bOutputNeeded && !HasMatchingPin(reg, key, 1, bExactMatch, cOutputTypes, pOutputTypes)) continue;
    found->push_back(f);
  }
  // Stable, so equal merits keep the sorted order of their Instance keys and repeated searches
  // agree. Merits 0x600000, 0x800000, 0x600000 come out as the second, first and third filter.
  std::stable_sort(found->begin(), found->end(),
                   [](const RegisteredFilter& a, const RegisteredFilter& b) { return a.merit > b.merit; });
  // Finding nothing is still a success code, so callers should look at the list or compare with
  // S_OK.
  return found->empty() ? S_FALSE : S_OK;
}

}  // namespace standin
