// The base classes (dshow_base) on the stand-in platform, as far as the
// filter relies on them: result codes, media samples, the memory allocator,
// media types, pin and media type enumerators, connection refusals and the
// filter mapper's matching rules.
#include "filter_fixtures.h"
#include "standin_registry.h"

namespace {

using namespace filter_test;

// The platform's values of the codes the filter and the stand-in return.
TEST(DshowBaseStandIn, ResultCodesHaveThePlatformValues) {
  const struct {
    HRESULT hr;
    uint32_t value;
  } codes[] = {
      {S_OK, 0},
      {S_FALSE, 1},
      {E_FAIL, 0x80004005},
      {E_POINTER, 0x80004003},
      {E_NOINTERFACE, 0x80004002},
      {E_NOTIMPL, 0x80004001},
      {E_UNEXPECTED, 0x8000FFFF},
      {E_OUTOFMEMORY, 0x8007000E},
      {E_INVALIDARG, 0x80070057},
      {CLASS_E_CLASSNOTAVAILABLE, 0x80040111},
      {VFW_E_TYPE_NOT_ACCEPTED, 0x8004022A},
      {VFW_E_INVALIDMEDIATYPE, 0x80040200},
      {VFW_E_NOT_CONNECTED, 0x80040209},
      {VFW_E_BUFFER_OVERFLOW, 0x8004020D},
      {VFW_E_SAMPLE_TIME_NOT_SET, 0x80040249},
      {VFW_S_NO_MORE_ITEMS, 0x00040103},
      {VFW_S_NO_STOP_TIME, 0x00040270},
  };
  // HRESULT is signed, so failure codes are negative; the cast compares their bit patterns with
  // the unsigned values in the table.
  for (const auto& c : codes) EXPECT_EQ((uint32_t)c.hr, c.value);
  EXPECT_TRUE(FAILED(E_FAIL));
  // S_FALSE passes SUCCEEDED because only the sign bit decides. Code that must tell it from S_OK
  // has to compare against S_OK itself.
  EXPECT_TRUE(SUCCEEDED(S_FALSE));
  EXPECT_EQ(EC_QUALITY_CHANGE, 0x0B);
  EXPECT_EQ(MERIT_PREFERRED, 0x800000);
}

TEST(DshowBaseStandIn, AllocatorPropertiesAndSamples) {
  ComPtr<IMemAllocator> alloc;
  ASSERT_EQ(CreateMemoryAllocator(alloc.put()), S_OK);
  ALLOCATOR_PROPERTIES req{3, 1000, 16, 5}, actual{};
  // An alignment of 3 is not a power of two and is refused; the request goes back to 16 before the
  // call that has to succeed.
  req.cbAlign = 3;
  EXPECT_EQ(alloc->SetProperties(&req, &actual), VFW_E_BADALIGN);
  req.cbAlign = 16;
  // The allocator may grant more than was asked: 5 + 1000 = 1005 rounds up to 1008, the next
  // multiple of 16, and taking off the prefix leaves 1003 usable bytes.
  ASSERT_EQ(alloc->SetProperties(&req, &actual), S_OK);
  EXPECT_EQ(actual.cBuffers, 3);
  EXPECT_EQ(actual.cbBuffer, 1003);  // prefix + buffer rounded up to the alignment
  EXPECT_EQ(actual.cbPrefix, 5);

  ComPtr<IMediaSample> s;
  EXPECT_EQ(alloc->GetBuffer(s.put(), nullptr, nullptr, 0), VFW_E_NOT_COMMITTED);
  ASSERT_EQ(alloc->Commit(), S_OK);
  EXPECT_EQ(alloc->SetProperties(&req, &actual), VFW_E_ALREADY_COMMITTED);
  ASSERT_EQ(alloc->GetBuffer(s.put(), nullptr, nullptr, 0), S_OK);
  BYTE* p = nullptr;
  ASSERT_EQ(s->GetPointer(&p), S_OK);
  // The data pointer itself has to sit on the 16-byte boundary, even though a 5-byte prefix was
  // requested.
  EXPECT_EQ((uintptr_t)p % 16, 0u);
  EXPECT_EQ(s->GetSize(), 1003);
  // The length is checked against the granted 1003 bytes, not the requested 1000, and negative
  // lengths get the same error.
  EXPECT_EQ(s->SetActualDataLength(1004), VFW_E_BUFFER_OVERFLOW);
  EXPECT_EQ(s->SetActualDataLength(-1), VFW_E_BUFFER_OVERFLOW);
  EXPECT_EQ(s->SetActualDataLength(1003), S_OK);

  // The values 7 and 9 are markers: a failing GetTime must leave the start time it was given
  // unchanged.
  REFERENCE_TIME a = 7, b = 9;
  EXPECT_EQ(s->GetTime(&a, &b), VFW_E_SAMPLE_TIME_NOT_SET);
  EXPECT_EQ(a, 7);
  REFERENCE_TIME start = 100;
  // With no stop time, GetTime still succeeds but reports start + 1 as the stop, here 101 for a
  // start of 100.
  s->SetTime(&start, nullptr);
  EXPECT_EQ(s->GetTime(&a, &b), VFW_S_NO_STOP_TIME);
  EXPECT_EQ(a, 100);
  EXPECT_EQ(b, 101);
  REFERENCE_TIME stop = 250;
  s->SetTime(&start, &stop);
  EXPECT_EQ(s->GetTime(&a, &b), S_OK);
  EXPECT_EQ(b, 250);
  s.Reset();  // back to the pool, its times cleared

  // Holding all three buffers at once guarantees that the one stamped above is among them, in
  // whatever order the pool hands them out.
  std::vector<ComPtr<IMediaSample>> all(3);
  for (auto& x : all) ASSERT_EQ(alloc->GetBuffer(x.put(), nullptr, nullptr, 0), S_OK);
  for (auto& x : all) EXPECT_EQ(x->GetTime(&a, &b), VFW_E_SAMPLE_TIME_NOT_SET);
  // Samples keep the allocator alive after its last outside reference.
  alloc->Decommit();
  alloc.Reset();
  // This has to come after alloc.Reset(): the three samples then go back to an allocator that they
  // alone still keep alive.
  all.clear();
}

TEST(DshowBaseStandIn, MediaTypesOwnTheirFormat) {
  CMediaType a = WaveTagType({0x12, 0x10}, 2, 44100);
  CMediaType b = a;
  // The copy needs its own format block; if the two shared one, the write below would change both
  // and the types would still compare equal.
  ASSERT_NE(a.pbFormat, b.pbFormat);
  EXPECT_TRUE(a == b);
  // Offset 18 lies just past an 18-byte WAVEFORMATEX, so the header fields still agree and the
  // comparison has to reach the bytes behind them.
  b.pbFormat[18] ^= 1;
  EXPECT_FALSE(a == b);
  AM_MEDIA_TYPE* copy = CreateMediaType(&a);
  ASSERT_NE(copy, nullptr);
  // The temporary CMediaType makes its own copy, so `copy` still has to be freed with
  // DeleteMediaType.
  EXPECT_TRUE(CMediaType(*copy) == a);
  DeleteMediaType(copy);
  // Only the major type is set. The fields left open act as wildcards, which is why the full type
  // `a` matches it.
  CMediaType partial(&MEDIATYPE_Audio);
  EXPECT_TRUE(partial.IsPartiallySpecified());
  EXPECT_TRUE(a.MatchesPartial(&partial));
}

// What a pin does with a refusal from CheckMediaType: S_FALSE, E_FAIL and
// E_INVALIDARG mean "not this type"; other failures are passed on.
TEST(DshowBaseStandIn, ConnectionRefusals) {
  const CMediaType mt = WaveTagType({0x12, 0x10}, 2, 44100);
  ComPtr<standin::Graph> graph(new standin::Graph());
  // The 100 is the source's buffer size in bytes, which the 101-byte push at the end exceeds.
  ComPtr<standin::PushSource> source(new standin::PushSource(mt, 100));
  ComPtr<standin::CollectingSink> pcmOnly(new standin::CollectingSink());
  ComPtr<standin::CollectingSink> any(new standin::CollectingSink(true));
  graph->AddFilter(source.get(), L"s");
  graph->AddFilter(pcmOnly.get(), L"p");
  graph->AddFilter(any.get(), L"a");
  EXPECT_EQ(graph->ConnectDirect(source->OutputPin(), pcmOnly->InputPin(), &mt), VFW_E_TYPE_NOT_ACCEPTED);
  EXPECT_FALSE(source->GetPin(0)->IsConnected());
  EXPECT_EQ(graph->ConnectDirect(source->OutputPin(), source->OutputPin(), &mt), VFW_E_INVALID_DIRECTION);
  // A null type leaves the choice to the pins, which settle on the type the source offers.
  ASSERT_EQ(graph->ConnectDirect(source->OutputPin(), any->InputPin(), nullptr), S_OK);
  EXPECT_EQ(graph->ConnectDirect(source->OutputPin(), any->InputPin(), &mt), VFW_E_ALREADY_CONNECTED);
  EXPECT_TRUE(any->ConnectionType() == mt);
  // Samples flow only while running.
  const BYTE data[4] = {1, 2, 3, 4};
  EXPECT_EQ(source->Push(data, 4, nullptr, nullptr), VFW_E_NOT_COMMITTED);
  ASSERT_EQ(graph->Run(), S_OK);
  EXPECT_EQ(source->Push(data, 4, nullptr, nullptr), S_OK);
  ASSERT_EQ(any->Samples().size(), 1u);
  EXPECT_EQ(any->Samples()[0].data, Bytes(data, data + 4));
  EXPECT_EQ(source->Push(data, 101, nullptr, nullptr), E_INVALIDARG);
}

// What a graph manager walks: the filter's pins and each pin's types.
TEST(DshowBaseStandIn, PinAndMediaTypeEnumerators) {
  Rig rig;
  ComPtr<IEnumPins> pins;
  ASSERT_EQ(rig.filter()->EnumPins(pins.put()), S_OK);
  IPin* got[3] = {};
  ULONG n = 0;
  // Asking for three pins when there are two returns S_FALSE yet still fills two entries. Each
  // carries a reference that the loop below must release.
  EXPECT_EQ(pins->Next(3, got, &n), S_FALSE);
  ASSERT_EQ(n, 2u);
  EXPECT_EQ(got[0], static_cast<IPin*>(rig.filter()->GetPin(0)));
  EXPECT_EQ(got[1], static_cast<IPin*>(rig.filter()->GetPin(1)));
  for (IPin* p : {got[0], got[1]}) {
    LPWSTR id = nullptr;
    ASSERT_EQ(p->QueryId(&id), S_OK);
    ComPtr<IPin> found;
    EXPECT_EQ(rig.filter()->FindPin(id, found.put()), S_OK);  // FindPin takes what QueryId gives
    EXPECT_EQ(found.get(), p);
    CoTaskMemFree(id);
    p->Release();
  }
  EXPECT_EQ(pins->Next(2, got, nullptr), E_INVALIDARG);  // more than one needs a count
  ASSERT_EQ(pins->Reset(), S_OK);
  // Skipping exactly to the end is still S_OK; only a step past it gives S_FALSE.
  EXPECT_EQ(pins->Skip(2), S_OK);
  EXPECT_EQ(pins->Skip(1), S_FALSE);
  ComPtr<IEnumPins> clone;
  ASSERT_EQ(pins->Clone(clone.put()), S_OK);
  EXPECT_EQ(clone->Next(1, got, &n), S_FALSE);  // at the clone's position: the end
  EXPECT_EQ(n, 0u);
  // A changed pin version invalidates existing enumerators, so even Skip(0) fails. Reset picks up
  // the new version and starts again from the first pin.
  rig.filter()->IncrementPinVersion();
  EXPECT_EQ(pins->Skip(0), VFW_E_ENUM_OUT_OF_SYNC);
  EXPECT_EQ(pins->Reset(), S_OK);
  EXPECT_EQ(pins->Skip(1), S_OK);

  // The output pin proposes its PCM type once the input is connected.
  ComPtr<IEnumMediaTypes> types;
  ASSERT_EQ(rig.filter()->GetPin(1)->EnumMediaTypes(types.put()), S_OK);
  AM_MEDIA_TYPE* mt = nullptr;
  EXPECT_EQ(types->Next(1, &mt, &n), S_FALSE);
  EXPECT_EQ(n, 0u);
  ASSERT_EQ(rig.ConnectInput(WaveTagType({0x12, 0x10}, 2, 44100)), S_OK);
  // The enumerator was created before the input was connected and has already reported no types,
  // so it is rewound before being asked again.
  ASSERT_EQ(types->Reset(), S_OK);
  ASSERT_EQ(types->Next(1, &mt, &n), S_OK);
  ASSERT_EQ(n, 1u);
  EXPECT_TRUE(mt->subtype == MEDIASUBTYPE_PCM);
  ASSERT_EQ(mt->cbFormat, 18u);
  EXPECT_EQ(reinterpret_cast<const WAVEFORMATEX*>(mt->pbFormat)->nSamplesPerSec, 44100u);
  DeleteMediaType(mt);
  EXPECT_EQ(types->Next(1, &mt, &n), S_FALSE);
  rig.filter()->GetPin(1)->IncrementTypeVersion();
  EXPECT_EQ(types->Next(1, &mt, &n), VFW_E_ENUM_OUT_OF_SYNC);
  ComPtr<IEnumMediaTypes> stale;
  // A stale enumerator cannot be cloned either.
  EXPECT_EQ(types->Clone(stale.put()), VFW_E_ENUM_OUT_OF_SYNC);
}

TEST(DshowBaseStandIn, MapperMatchesWildcardsAndOrdersByMerit) {
  using standin::FilterMapper;
  // The registry is shared by the whole process, so entries left by other tests would show up
  // among the matches; it is cleared again at the end for the same reason.
  standin::Registry::ClassesRoot().Clear();
  const GUID a = {0xA, 0, 0, {0}}, b = {0xB, 0, 0, {0}}, sub = {0x5, 0, 0, {0}};
  // The pin name field is a non-const wide string pointer, so it needs a writable array, not a
  // literal.
  WCHAR in[] = L"In";
  const REGPINTYPES anyAudio[] = {{&MEDIATYPE_Audio, &GUID_NULL}};
  const REGPINTYPES exact[] = {{&MEDIATYPE_Audio, &sub}};
  const AMOVIESETUP_PIN pinsA[] = {{in, FALSE, FALSE, FALSE, FALSE, &CLSID_NULL, nullptr, 1, anyAudio}};
  const AMOVIESETUP_PIN pinsB[] = {{in, FALSE, FALSE, FALSE, FALSE, &CLSID_NULL, nullptr, 1, exact}};
  const AMOVIESETUP_FILTER fa = {&a, L"A", MERIT_NORMAL, 1, pinsA};
  // The filter with the higher merit is registered second, so finding it first proves sorting by
  // merit and not by registration order.
  const AMOVIESETUP_FILTER fb = {&b, L"B", MERIT_PREFERRED + 1, 1, pinsB};
  ASSERT_EQ(FilterMapper::RegisterFilter(fa), S_OK);
  ASSERT_EQ(FilterMapper::RegisterFilter(fb), S_OK);
  // Types are passed as pairs of major type and subtype, so these two GUIDs make up the single
  // type counted by the 1 in the calls below.
  const GUID want[2] = {MEDIATYPE_Audio, sub};
  std::vector<standin::RegisteredFilter> found;
  ASSERT_EQ(FilterMapper::EnumMatchingFilters(&found, FALSE, 0, TRUE, 1, want, FALSE, 0, nullptr), S_OK);
  ASSERT_EQ(found.size(), 2u);
  EXPECT_TRUE(found[0].clsid == b);  // higher merit first
  EXPECT_TRUE(found[1].clsid == a);  // its GUID_NULL subtype matches
  // The result vector is replaced, not appended to: its size drops from 2 to 1.
  FilterMapper::EnumMatchingFilters(&found, TRUE, 0, TRUE, 1, want, FALSE, 0, nullptr);
  ASSERT_EQ(found.size(), 1u);  // exact matching: the wildcard no longer counts
  EXPECT_TRUE(found[0].clsid == b);
  EXPECT_EQ(FilterMapper::UnregisterFilter(b), S_OK);
  // Removing a filter that is no longer registered is not a failure; S_FALSE says there was
  // nothing to do.
  EXPECT_EQ(FilterMapper::UnregisterFilter(b), S_FALSE);
  // The remaining filter has MERIT_NORMAL, which is below the MERIT_PREFERRED minimum, so nothing
  // is found although its types match.
  FilterMapper::EnumMatchingFilters(&found, FALSE, MERIT_PREFERRED, TRUE, 1, want, FALSE, 0, nullptr);
  EXPECT_TRUE(found.empty());
  standin::Registry::ClassesRoot().Clear();
}

}  // namespace
