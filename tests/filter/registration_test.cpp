// Registration into the registry and the filter mapper, enumeration by media
// type and merit, the class factory and the module's COM entry points.
#include "filter_fixtures.h"
#include "standin_registry.h"

namespace {

using namespace filter_test;
using standin::FilterMapper;
using standin::GuidToString;
using standin::RegisteredFilter;
using standin::Registry;

// Expected in four places: the filter mapper's entry, the default value of the class key, the
// set-up data and the factory template.
const std::wstring kName = L"Kelvra AAC/AAC+ Decoder TFilter";

// Asks for filters with an input pin that takes the given type and puts no condition on the
// output. The pair array holds one type as major and minor GUID, hence the count of 1. The merit
// is a lower bound, not an exact match.
std::vector<RegisteredFilter> FindInput(const GUID& major, const GUID& minor, DWORD merit, BOOL exact = FALSE) {
  const GUID pair[2] = {major, minor};
  std::vector<RegisteredFilter> found;
  FilterMapper::EnumMatchingFilters(&found, exact, merit, TRUE, 1, pair, FALSE, 0, nullptr);
  return found;
}

// Looks for the class id rather than a count, so other registered filters would not disturb the
// result.
bool Finds(const std::vector<RegisteredFilter>& found) {
  for (const RegisteredFilter& f : found)
    if (f.clsid == CLSID_KvAACDecTFilter) return true;
  return false;
}

// The registry is shared by the whole process, so it is cleared first; the count of exactly one
// match below relies on that.
TEST(Registration, RegisterEnumerateUnregister) {
  Registry::ClassesRoot().Clear();
  ASSERT_EQ(DllRegisterServer(), S_OK);

  const auto found = FindInput(MEDIATYPE_Audio, MEDIASUBTYPE_KvAACWaveTag, MERIT_PREFERRED);
  ASSERT_EQ(found.size(), 1u);
  EXPECT_TRUE(found[0].clsid == CLSID_KvAACDecTFilter);
  EXPECT_EQ(found[0].merit, (DWORD)MERIT_PREFERRED);
  EXPECT_EQ(found[0].name, kName);

  // Queries by input and output type and by merit.
  const GUID video = {0x73646976, 0x0000, 0x0010, {0x80, 0x00, 0x00, 0xAA, 0x00, 0x38, 0x9B, 0x71}};
  // The merit rows bracket the registered value: a lower bound finds the filter, the value itself
  // does too, and one above it does not. The rows expected to miss because of their type use a low
  // bound, so merit cannot be the cause.
  struct Query {
    GUID major, minor;
    DWORD merit;
    bool found;
  } queries[] = {
      {MEDIATYPE_Audio, MEDIASUBTYPE_KvAACTwoBlock, MERIT_PREFERRED, true},
      {MEDIATYPE_Audio, MEDIASUBTYPE_KvAACWaveTag, MERIT_NORMAL, true},
      {MEDIATYPE_Audio, MEDIASUBTYPE_KvAACWaveTag, MERIT_PREFERRED + 1, false},
      {MEDIATYPE_Audio, GUID_NULL, MERIT_PREFERRED, true},  // any audio subtype
      {MEDIATYPE_Audio, MEDIASUBTYPE_PCM, MERIT_DO_NOT_USE, false},  // PCM is its output, not its input
      {video, MEDIASUBTYPE_KvAACWaveTag, 0, false},
  };
  for (const Query& q : queries)
    EXPECT_EQ(Finds(FindInput(q.major, q.minor, q.merit)), q.found)
        << std::string(GuidToString(q.minor).begin(), GuidToString(q.minor).end()) << " merit " << q.merit;

  const GUID pcm[2] = {MEDIATYPE_Audio, MEDIASUBTYPE_PCM};
  const GUID waveTag[2] = {MEDIATYPE_Audio, MEDIASUBTYPE_KvAACWaveTag};
  std::vector<RegisteredFilter> out;
  // Both directions are constrained here: wave-tag input and PCM output must be met by the same
  // filter.
  FilterMapper::EnumMatchingFilters(&out, FALSE, 0, TRUE, 1, waveTag, TRUE, 1, pcm);
  EXPECT_TRUE(Finds(out));
  // Only the output is constrained, and the wave-tag type is not an output. The vector still held
  // the match from the query before, so this also needs the call to replace its contents.
  FilterMapper::EnumMatchingFilters(&out, FALSE, 0, FALSE, 0, nullptr, TRUE, 1, waveTag);
  EXPECT_FALSE(Finds(out));

  // What the registration wrote.
  const Registry& reg = Registry::ClassesRoot();
  const std::wstring key = L"CLSID\\" + GuidToString(CLSID_KvAACDecTFilter);
  std::wstring value;
  ASSERT_TRUE(reg.GetString(key, L"", &value));
  EXPECT_EQ(value, kName);
  ASSERT_TRUE(reg.GetString(key + L"\\InprocServer32", L"ThreadingModel", &value));
  EXPECT_EQ(value, L"Both");
  // Starts at 9, which is neither direction, so the value checked must have come from the
  // registry: 0 for the input pin and 1 for the output.
  DWORD dir = 9;
  ASSERT_TRUE(reg.GetDword(key + L"\\Pins\\Input", L"Direction", &dir));
  EXPECT_EQ(dir, 0u);
  ASSERT_TRUE(reg.GetDword(key + L"\\Pins\\Output", L"Direction", &dir));
  EXPECT_EQ(dir, 1u);
  EXPECT_EQ(reg.SubKeys(key + L"\\Pins\\Input\\Types\\" + GuidToString(MEDIATYPE_Audio)).size(), 2u);
  EXPECT_EQ(reg.SubKeys(key + L"\\Pins\\Output\\Types\\" + GuidToString(MEDIATYPE_Audio)),
            std::vector<std::wstring>{GuidToString(MEDIASUBTYPE_PCM)});

  // Registering again changes nothing; unregistering removes both entries.
  ASSERT_EQ(DllRegisterServer(), S_OK);
  // A second registration must overwrite the first entry, not add another one.
  EXPECT_EQ(FindInput(MEDIATYPE_Audio, MEDIASUBTYPE_KvAACWaveTag, 0).size(), 1u);
  ASSERT_EQ(DllUnregisterServer(), S_OK);
  EXPECT_FALSE(Finds(FindInput(MEDIATYPE_Audio, GUID_NULL, 0)));
  // reg refers to the live registry, not a copy, so it sees the key disappear.
  EXPECT_FALSE(reg.KeyExists(key));
}

// The registration is driven by static tables. The counts are asserted before the tables are
// indexed, so a shorter table ends the test instead of being read past its end.
TEST(Registration, SetupDataMatchesTheTemplate) {
  ComPtr<CAACDecTFilter> f = NewFilter();
  const AMOVIESETUP_FILTER* s = f->GetSetupData();
  ASSERT_NE(s, nullptr);
  EXPECT_TRUE(*s->clsID == CLSID_KvAACDecTFilter);
  EXPECT_EQ(std::wstring(s->strName), kName);
  EXPECT_EQ(s->dwMerit, (DWORD)MERIT_PREFERRED);
  ASSERT_EQ(s->nPins, 2u);
  const AMOVIESETUP_PIN& in = s->lpPin[0];
  const AMOVIESETUP_PIN& out = s->lpPin[1];
  EXPECT_EQ(std::wstring(in.strName), L"Input");
  EXPECT_EQ(std::wstring(out.strName), L"Output");
  EXPECT_FALSE(in.bOutput);
  EXPECT_TRUE(out.bOutput);
  // Both pins share the same plain flags: not rendered, always present, single instance, and tied
  // to no particular filter or pin.
  for (const AMOVIESETUP_PIN* p : {&in, &out}) {
    EXPECT_FALSE(p->bRendered);
    EXPECT_FALSE(p->bZero);
    EXPECT_FALSE(p->bMany);
    EXPECT_TRUE(*p->clsConnectsToFilter == CLSID_NULL);
    EXPECT_EQ(p->strConnectsToPin, nullptr);
  }
  ASSERT_EQ(in.nMediaTypes, 2u);
  EXPECT_TRUE(*in.lpMediaType[0].clsMajorType == MEDIATYPE_Audio);
  EXPECT_TRUE(*in.lpMediaType[0].clsMinorType == MEDIASUBTYPE_KvAACWaveTag);
  EXPECT_TRUE(*in.lpMediaType[1].clsMinorType == MEDIASUBTYPE_KvAACTwoBlock);
  ASSERT_EQ(out.nMediaTypes, 1u);
  EXPECT_TRUE(*out.lpMediaType[0].clsMinorType == MEDIASUBTYPE_PCM);

  ASSERT_EQ(g_cTemplates, 1);
  EXPECT_EQ(std::wstring(g_Templates[0].m_Name), kName);
  EXPECT_TRUE(*g_Templates[0].m_ClsID == CLSID_KvAACDecTFilter);
  EXPECT_EQ(g_Templates[0].m_lpfnInit, nullptr);
  // Compares pointers, not contents: the filter object and the template must use the same table,
  // so the two cannot drift apart.
  EXPECT_EQ(g_Templates[0].m_pAMovieSetup_Filter, s);
  // The wave-tag subtype is the wave-format GUID of tag 0xA106.
  EXPECT_EQ(GuidToString(MEDIASUBTYPE_KvAACWaveTag), L"{0000A106-0000-0010-8000-00AA00389B71}");
}

// Besides creation, this test follows the module's object and lock counts, so each reference taken
// has to be released before the unload checks near the end.
TEST(ClassFactory, CreatesTheFilterAndNothingElse) {
  ComPtr<IClassFactory> factory;
  const GUID other = {0x12345678, 0x1, 0x2, {3, 4, 5, 6, 7, 8, 9, 10}};
  EXPECT_EQ(DllGetClassObject(other, IID_IClassFactory, (void**)factory.put()), CLASS_E_CLASSNOTAVAILABLE);
  EXPECT_EQ(DllGetClassObject(CLSID_NULL, IID_IClassFactory, (void**)factory.put()), CLASS_E_CLASSNOTAVAILABLE);
  // The class is known here, but its factory does not offer the requested interface, which gives a
  // different code from an unknown class.
  EXPECT_EQ(DllGetClassObject(CLSID_KvAACDecTFilter, IID_IBaseFilter, (void**)factory.put()), E_NOINTERFACE);
  EXPECT_EQ(DllGetClassObject(CLSID_KvAACDecTFilter, IID_IClassFactory, nullptr), E_POINTER);
  ASSERT_EQ(DllGetClassObject(CLSID_KvAACDecTFilter, IID_IClassFactory, (void**)factory.put()), S_OK);

  ComPtr<IBaseFilter> filter;
  ASSERT_EQ(factory->CreateInstance(nullptr, IID_IBaseFilter, (void**)filter.put()), S_OK);
  CLSID clsid{};
  EXPECT_EQ(filter->GetClassID(&clsid), S_OK);
  EXPECT_TRUE(clsid == CLSID_KvAACDecTFilter);
  EXPECT_EQ(DllCanUnloadNow(), S_FALSE);  // objects alive

  // Interfaces: the base filter's, not the persistence one.
  struct Case {
    IID iid;
    HRESULT hr;
  } cases[] = {{IID_IUnknown, S_OK},        {IID_IBaseFilter, S_OK},      {IID_IMediaFilter, S_OK},
               {IID_IPersist, S_OK},        {IID_IPersistStream, E_NOINTERFACE}, {IID_IPin, E_NOINTERFACE},
               {IID_IClassFactory, E_NOINTERFACE}};
  for (const Case& c : cases) {
    IUnknown* p = nullptr;
    EXPECT_EQ(filter->QueryInterface(c.iid, (void**)&p), c.hr) << std::hex << c.iid.Data1;
    EXPECT_EQ(p != nullptr, c.hr == S_OK);
    // A reference left behind here would keep the filter alive and make the later unload check
    // fail.
    if (p) p->Release();
  }
  EXPECT_EQ(filter->QueryInterface(IID_IBaseFilter, nullptr), E_POINTER);
  // One identity: IUnknown from two interfaces is the same pointer.
  IUnknown *u1 = nullptr, *u2 = nullptr;
  IMediaFilter* mf = nullptr;
  filter->QueryInterface(IID_IUnknown, (void**)&u1);
  filter->QueryInterface(IID_IMediaFilter, (void**)&mf);
  mf->QueryInterface(IID_IUnknown, (void**)&u2);
  EXPECT_EQ(u1, u2);
  u1->Release();
  u2->Release();
  mf->Release();

  // An aggregating caller may only ask for the inner unknown.
  ComPtr<IUnknown> dummy;
  // The existing filter merely plays the outer object. Asking for anything but IUnknown together
  // with an outer object is refused, as COM aggregation requires.
  EXPECT_EQ(factory->CreateInstance(filter.get(), IID_IBaseFilter, (void**)dummy.put()), E_NOINTERFACE);

  filter.Reset();
  factory.Reset();
  EXPECT_EQ(DllCanUnloadNow(), S_OK);
  ASSERT_EQ(DllGetClassObject(CLSID_KvAACDecTFilter, IID_IUnknown, (void**)factory.put()), S_OK);
  EXPECT_EQ(factory->LockServer(TRUE), S_OK);
  factory.Reset();
  // No object is left at this point, so the lock alone keeps the module loaded.
  EXPECT_EQ(DllCanUnloadNow(), S_FALSE);  // locked
  ASSERT_EQ(DllGetClassObject(CLSID_KvAACDecTFilter, IID_IClassFactory, (void**)factory.put()), S_OK);
  // The unlock goes through a new factory, which shows that the lock count belongs to the module
  // and not to the factory that took it.
  factory->LockServer(FALSE);
  factory.Reset();
  EXPECT_EQ(DllCanUnloadNow(), S_OK);
}

TEST(ClassFactory, NonDelegatingQueryInterfaceNeedsAnOutPointer) {
  ComPtr<CAACDecTFilter> f = NewFilter();
  EXPECT_EQ(f->NonDelegatingQueryInterface(IID_IUnknown, nullptr), E_POINTER);
  EXPECT_EQ(f->NonDelegatingQueryInterface(IID_IPersistStream, nullptr), E_POINTER);
  // A non-null starting value proves that the refused query clears the pointer.
  void* p = reinterpret_cast<void*>(1);
  EXPECT_EQ(f->NonDelegatingQueryInterface(IID_IPersistStream, &p), E_NOINTERFACE);
  EXPECT_EQ(p, nullptr);
  // The persistence part writes and reads nothing.
  EXPECT_EQ(f->IsDirty(), S_FALSE);
  ULARGE_INTEGER size{};
  // Set to 99 so that the zero checked below must have been written by the call.
  size.QuadPart = 99;
  EXPECT_EQ(f->GetSizeMax(&size), S_OK);
  EXPECT_EQ(size.QuadPart, 0u);
}

TEST(ModuleEntry, DllMainForwardsToTheEntryPoint) {
  // The module's entry point (the platform's loader calls it).
  EXPECT_TRUE(DllMain((HINSTANCE)0x1234, DLL_PROCESS_ATTACH, nullptr));
  // Attaching stores the instance handle in the global that the module's code reads.
  EXPECT_EQ(g_hInst, (HINSTANCE)0x1234);
  EXPECT_TRUE(DllMain((HINSTANCE)0x1234, DLL_PROCESS_DETACH, nullptr));
}

}  // namespace
