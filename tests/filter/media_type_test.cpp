// Input type checks with decoder set-up, the proposed output type, output
// type checks and the output buffer request.
#include "filter_fixtures.h"

namespace {

using namespace filter_test;

// The configuration takes two bytes, so a wave-tag block built from it is 18 + 2 = 20 bytes long.
// The cbSize cases below depend on that length.
const Bytes kLc22050Mono = Asc(2, 7, 1);  // 13 88

// The filter's proposed output type (input connected).
CMediaType Proposed(CAACDecTFilter* f) {
  // Position 0 holds the single type the filter offers. The type is built from the decoder's
  // current set-up, so tests call this after an input check to see which configuration is in
  // force.
  CMediaType mt;
  EXPECT_EQ(f->GetMediaType(0, &mt), S_OK);
  return mt;
}

// The reference points into the format block owned by mt, so mt has to outlive it. Calling it on a
// temporary works only when the field is read within the same expression.
const WAVEFORMATEX& Wfx(const CMediaType& mt) { return *reinterpret_cast<const WAVEFORMATEX*>(mt.Format()); }

// Calls the check directly on a bare filter, with no pins connected, so the raw result codes are
// visible before a pin can translate them. One filter serves all the cases, so most refusals are
// tried on an object that has already accepted a type and set up a decoder.
TEST(CheckInputType, RefusesWhatItCannotTake) {
  ComPtr<CAACDecTFilter> f = NewFilter();
  const Bytes good = WaveTagBlock(kLc22050Mono, 1, 22050);
  const Bytes unit = SilentUnit(30);
  const GUID video = {0x73646976, 0x0000, 0x0010, {0x80, 0x00, 0x00, 0xAA, 0x00, 0x38, 0x9B, 0x71}};
  // Takes the block by value, so the shared good block stays intact for the other cases. Useful
  // offsets are 0 for the tag, 2 for the channels and 16 for cbSize, and in the two-block layout
  // 18 for the configuration length and 22 for the unit length.
  auto withFormat = [](Bytes b, size_t at, uint32_t v) {
    PutLe16(&b, at, v);
    return b;
  };
  // Shortens the block without touching its length fields, so those fields then claim more than is
  // present.
  auto truncated = [](Bytes b, size_t n) {
    b.resize(n);
    return b;
  };
  // The layout is 18 header bytes, 8 bytes of length fields, 2 of configuration and 30 of unit, 58
  // in all. Cutting at 25 therefore splits the length fields, 27 leaves half the configuration and
  // 57 loses the unit's last byte. A cut at 28 with the unit length set to 0 ends exactly after
  // the configuration and is accepted, although cbSize still says 40: the real block length is the
  // bound for this subtype.
  const Bytes twoBlock = TwoBlockBlock(kLc22050Mono, unit, 1, 22050);
  // Each row changes one property of an accepted type, so the result can be put down to that
  // property. Note the split in codes: a wrong format type, tag or channel count gives
  // E_INVALIDARG, while a wrong major type, subtype or block length gives E_FAIL.
  struct Case {
    const char* what;
    GUID major, sub, format;
    Bytes block;
    HRESULT hr;
  } cases[] = {
      {"accepted", MEDIATYPE_Audio, MEDIASUBTYPE_KvAACWaveTag, FORMAT_WaveFormatEx, good, S_OK},
      {"two-block accepted", MEDIATYPE_Audio, MEDIASUBTYPE_KvAACTwoBlock, FORMAT_WaveFormatEx, twoBlock, S_OK},
      {"format type", MEDIATYPE_Audio, MEDIASUBTYPE_KvAACWaveTag, FORMAT_None, good, E_INVALIDARG},
      {"major type", video, MEDIASUBTYPE_KvAACWaveTag, FORMAT_WaveFormatEx, good, E_FAIL},
      {"subtype", MEDIATYPE_Audio, MEDIASUBTYPE_PCM, FORMAT_WaveFormatEx, good, E_FAIL},
      {"no format block", MEDIATYPE_Audio, MEDIASUBTYPE_KvAACWaveTag, FORMAT_WaveFormatEx, {}, E_FAIL},
      {"cbFormat 17", MEDIATYPE_Audio, MEDIASUBTYPE_KvAACWaveTag, FORMAT_WaveFormatEx, truncated(good, 17), E_FAIL},
      {"tag 0x00FF", MEDIATYPE_Audio, MEDIASUBTYPE_KvAACWaveTag, FORMAT_WaveFormatEx, withFormat(good, 0, 0xFF),
       E_INVALIDARG},
      {"0 channels", MEDIATYPE_Audio, MEDIASUBTYPE_KvAACWaveTag, FORMAT_WaveFormatEx, withFormat(good, 2, 0),
       E_INVALIDARG},
      {"3 channels", MEDIATYPE_Audio, MEDIASUBTYPE_KvAACWaveTag, FORMAT_WaveFormatEx, withFormat(good, 2, 3),
       E_INVALIDARG},
      // Declared lengths past the block, and empty configurations: refused.
      {"cbSize past cbFormat", MEDIATYPE_Audio, MEDIASUBTYPE_KvAACWaveTag, FORMAT_WaveFormatEx,
       withFormat(good, 16, 3), E_FAIL},
      {"cbSize 0", MEDIATYPE_Audio, MEDIASUBTYPE_KvAACWaveTag, FORMAT_WaveFormatEx, withFormat(good, 16, 0), E_FAIL},
      {"cbSize 0xFFFF", MEDIATYPE_Audio, MEDIASUBTYPE_KvAACWaveTag, FORMAT_WaveFormatEx, withFormat(good, 16, 0xFFFF),
       E_FAIL},
      {"two-block without length fields", MEDIATYPE_Audio, MEDIASUBTYPE_KvAACTwoBlock, FORMAT_WaveFormatEx,
       truncated(twoBlock, 25), E_FAIL},
      {"two-block config past the block", MEDIATYPE_Audio, MEDIASUBTYPE_KvAACTwoBlock, FORMAT_WaveFormatEx,
       truncated(twoBlock, 27), E_FAIL},
      {"two-block probe past the block", MEDIATYPE_Audio, MEDIASUBTYPE_KvAACTwoBlock, FORMAT_WaveFormatEx,
       truncated(twoBlock, twoBlock.size() - 1), E_FAIL},
      {"two-block probe length 0xFFFF", MEDIATYPE_Audio, MEDIASUBTYPE_KvAACTwoBlock, FORMAT_WaveFormatEx,
       withFormat(twoBlock, 22, 0xFFFF), E_FAIL},
      {"two-block config length 0", MEDIATYPE_Audio, MEDIASUBTYPE_KvAACTwoBlock, FORMAT_WaveFormatEx,
       withFormat(twoBlock, 18, 0), E_FAIL},
      {"two-block without a unit", MEDIATYPE_Audio, MEDIASUBTYPE_KvAACTwoBlock, FORMAT_WaveFormatEx,
       withFormat(truncated(twoBlock, 28), 22, 0), S_OK},
      // A configuration Init refuses (sampling index 13) fails with -1.
      {"unusable configuration", MEDIATYPE_Audio, MEDIASUBTYPE_KvAACWaveTag, FORMAT_WaveFormatEx,
       WaveTagBlock(Asc(2, 13, 1), 1, 22050), (HRESULT)-1},
  };
  for (const Case& c : cases) {
    CMediaType mt;
    mt.SetType(&c.major);
    mt.SetSubtype(&c.sub);
    mt.SetFormatType(&c.format);
    // An empty block is left unset, which gives the type a cbFormat of 0 and no pointer.
    if (!c.block.empty()) mt.SetFormat(const_cast<BYTE*>(c.block.data()), (ULONG)c.block.size());
    EXPECT_EQ(f->CheckInputType(&mt), c.hr) << c.what;
  }
  EXPECT_EQ(f->CheckInputType(nullptr), E_POINTER);

  // A present cbFormat without a block.
  CMediaType mt = WaveTagType(kLc22050Mono, 1, 22050);
  // The pointer is taken away while cbFormat stays at 20, so the filter has to test both before it
  // reads. It is put back afterwards because the media type's destructor frees the block through
  // it.
  BYTE* keep = mt.pbFormat;
  mt.pbFormat = nullptr;
  EXPECT_EQ(f->CheckInputType(&mt), E_FAIL);
  mt.pbFormat = keep;
}

// A type whose lengths do not add up must be turned down before the decoder is replaced. Otherwise
// the connected stream would lose its configuration to a type that was never accepted.
TEST(CheckInputType, ARefusedBlockLeavesTheLastSetUp) {
  Rig rig;
  ASSERT_EQ(rig.ConnectInput(WaveTagType(Asc(2, 4, 2), 2, 44100)), S_OK);
  Bytes block = WaveTagBlock(kLc22050Mono, 1, 22050);
  // The block has 20 bytes, but the header now claims 18 + 40 = 58.
  PutLe16(&block, 16, 40);  // cbSize past the block
  const CMediaType bad = TypeWithFormat(MEDIASUBTYPE_KvAACWaveTag, block);
  EXPECT_EQ(rig.filter()->CheckInputType(&bad), E_FAIL);
  const CMediaType out = Proposed(rig.filter());
  // Still the stereo 44100 Hz set-up of the connection, not the mono 22050 Hz that the refused
  // block describes.
  EXPECT_EQ(Wfx(out).nChannels, 2);
  EXPECT_EQ(Wfx(out).nSamplesPerSec, 44100u);
}

// The same refusals seen through a pin connection. E_FAIL and E_INVALIDARG arrive as
// VFW_E_TYPE_NOT_ACCEPTED, while the decoder's own -1, which is also a failing HRESULT, reaches
// the caller unchanged.
TEST(CheckInputType, ThroughThePinRefusalsBecomeTypeNotAccepted) {
  struct Case {
    Bytes block;
    HRESULT hr;
  } cases[] = {
      {WaveFormat(0xFF, 1, 22050, 0), VFW_E_TYPE_NOT_ACCEPTED},                // E_INVALIDARG
      {Bytes(17, 0), VFW_E_TYPE_NOT_ACCEPTED},                                 // E_FAIL
      {WaveTagBlock(Asc(2, 13, 1), 1, 22050), (HRESULT)-1},                     // passed on
      {WaveTagBlock(kLc22050Mono, 1, 22050), S_OK},
  };
  for (const Case& c : cases) {
    // Each case gets a new rig, so no connection or decoder set-up carries over from the case
    // before.
    Rig rig;
    EXPECT_EQ(rig.ConnectInput(TypeWithFormat(MEDIASUBTYPE_KvAACWaveTag, c.block)), c.hr);
    EXPECT_EQ(rig.filter()->GetPin(0)->IsConnected(), c.hr == S_OK);
  }
}

TEST(GetMediaType, ProposesOnePcmType) {
  Rig rig;
  CMediaType mt;
  // Without a connected input there is no stream to describe, so even a valid position and pointer
  // are refused.
  EXPECT_EQ(rig.filter()->GetMediaType(0, &mt), E_UNEXPECTED);  // input not connected
  ASSERT_EQ(rig.ConnectInput(WaveTagType(kLc22050Mono, 1, 22050)), S_OK);
  EXPECT_EQ(rig.filter()->GetMediaType(-1, &mt), E_INVALIDARG);
  // This is a success code, so a caller that enumerates types has to compare with S_OK; testing
  // for failure alone would not end its loop.
  EXPECT_EQ(rig.filter()->GetMediaType(1, &mt), VFW_S_NO_MORE_ITEMS);
  EXPECT_EQ(rig.filter()->GetMediaType(0, nullptr), E_POINTER);

  mt = Proposed(rig.filter());
  EXPECT_TRUE(mt.majortype == MEDIATYPE_Audio);
  EXPECT_TRUE(mt.subtype == MEDIASUBTYPE_PCM);
  EXPECT_TRUE(mt.formattype == FORMAT_WaveFormatEx);
  EXPECT_TRUE(mt.bFixedSizeSamples);
  EXPECT_FALSE(mt.bTemporalCompression);
  EXPECT_EQ(mt.pUnk, nullptr);
  // Asserted before the block is read as a WAVEFORMATEX: 18 bytes is the bare structure, matching
  // the cbSize of 0 checked below.
  ASSERT_EQ(mt.cbFormat, 18u);
  const WAVEFORMATEX& w = Wfx(mt);
  EXPECT_EQ(w.wFormatTag, 1);
  EXPECT_EQ(w.nChannels, 1);
  EXPECT_EQ(w.nSamplesPerSec, 22050u);
  // One channel of 16 bits makes 2 bytes per sample frame, and 22050 frames of 2 bytes make the
  // 44100 bytes per second checked next.
  EXPECT_EQ(w.nBlockAlign, 2);
  EXPECT_EQ(w.nAvgBytesPerSec, 44100u);
  EXPECT_EQ(w.wBitsPerSample, 16);
  EXPECT_EQ(w.cbSize, 0);

  // The downstream connection takes exactly that type.
  ASSERT_EQ(rig.ConnectOutput(), S_OK);
  EXPECT_TRUE(rig.sink()->ConnectionType() == mt);
}

// The proposal follows the type checked last, not the one the pin was connected with: the second
// check runs without reconnecting, yet the output changes from 48000 Hz to 16000 Hz.
TEST(GetMediaType, FollowsTheLatestInputType) {
  Rig rig;
  ASSERT_EQ(rig.ConnectInput(WaveTagType(Asc(2, 3, 2), 2, 48000)), S_OK);
  EXPECT_EQ(Wfx(Proposed(rig.filter())).nSamplesPerSec, 48000u);
  // A later type (checked while connected) re-creates the decoder.
  const CMediaType later = WaveTagType(Asc(4, 8, 1), 1, 16000);
  ASSERT_EQ(rig.filter()->CheckInputType(&later), S_OK);
  const CMediaType out = Proposed(rig.filter());
  EXPECT_EQ(Wfx(out).nSamplesPerSec, 16000u);
  EXPECT_EQ(Wfx(out).nChannels, 1);
  // 16000 frames per second of 2 bytes each, as the later type is mono.
  EXPECT_EQ(Wfx(out).nAvgBytesPerSec, 32000u);
}

// The probe of the two-block subtype, on the corpus's first access units
// of streams whose configuration leaves band replication implicit.
TEST(GetMediaType, TwoBlockProbeSettlesRateAndChannels) {
  // The streams are external data, so the test is skipped rather than failed where they are not
  // installed.
  const std::string dir = kvaac_test::ConformanceDir();
  if (dir.empty()) GTEST_SKIP() << "conformance corpus not found";
  struct Case {
    const char* id;
    uint32_t coreChannels, coreRate;
    uint32_t twoBlockChannels, twoBlockRate;
  } cases[] = {
      {"v40_he_raw_44100_s", 2, 22050, 2, 44100},  // band replication: dual rate
      {"v53_ps_raw_44100", 1, 22050, 2, 44100},    // and parametric stereo: two channels
  };
  for (const Case& c : cases) {
    Bytes asc, au;
    ASSERT_TRUE(kvaac_test::ReadFile(dir + "/streams/" + c.id + ".implicit.asc", &asc));
    ASSERT_TRUE(kvaac_test::ReadFile(dir + "/streams/" + c.id + ".au", &au));
    ASSERT_GE(au.size(), 4u);
    // The stream file starts with the first unit's length as four little-endian bytes. For
    // example, 2C 01 00 00 means 300, and the unit is then bytes 4 to 303. The assertions around
    // this line keep both the length and the unit inside the file.
    const size_t n = (size_t)au[0] | (size_t)au[1] << 8 | (size_t)au[2] << 16 | (size_t)au[3] << 24;
    ASSERT_LE(4 + n, au.size());
    const Bytes first(au.begin() + 4, au.begin() + 4 + (long)n);

    Rig twoBlock;
    // The header carries the core channels and rate, so a doubled rate or a second channel in the
    // proposal can only come from probing the unit.
    ASSERT_EQ(twoBlock.ConnectInput(TwoBlockType(asc, first, c.coreChannels, c.coreRate)), S_OK) << c.id;
    const CMediaType out = Proposed(twoBlock.filter());
    EXPECT_EQ(Wfx(out).nSamplesPerSec, c.twoBlockRate) << c.id;
    EXPECT_EQ(Wfx(out).nChannels, c.twoBlockChannels) << c.id;

    // The configuration alone says the core rate and channels.
    Rig waveTag;
    // The control case: the same configuration bytes and header values, but no unit to probe.
    ASSERT_EQ(waveTag.ConnectInput(WaveTagType(asc, c.coreChannels, c.coreRate)), S_OK) << c.id;
    const CMediaType core = Proposed(waveTag.filter());
    EXPECT_EQ(Wfx(core).nSamplesPerSec, c.coreRate) << c.id;
    EXPECT_EQ(Wfx(core).nChannels, c.coreChannels) << c.id;
  }
}

// With stereo at 44100 Hz the proposed block has a block align of 4 and a byte rate of 176400.
// Each edit below departs from these values in one field.
TEST(CheckTransform, AcceptsExactlyTheProposedType) {
  Rig rig;
  ASSERT_EQ(rig.ConnectInput(WaveTagType(Asc(2, 4, 2), 2, 44100)), S_OK);
  const CMediaType proposed = Proposed(rig.filter());
  const CMediaType& in = rig.filter()->GetPin(0)->CurrentMediaType();
  EXPECT_EQ(rig.filter()->CheckTransform(&in, &proposed), S_OK);
  EXPECT_EQ(rig.filter()->CheckTransform(nullptr, &proposed), E_POINTER);
  EXPECT_EQ(rig.filter()->CheckTransform(&in, nullptr), E_POINTER);

  const GUID video = {0x73646976, 0x0000, 0x0010, {0x80, 0x00, 0x00, 0xAA, 0x00, 0x38, 0x9B, 0x71}};
  // Writes v in little-endian order over a field of a copy. Copying a CMediaType duplicates its
  // format block, so the proposed type keeps its own bytes. The byte rate case, 176401, is off by
  // just one, which shows that the comparison is exact.
  auto edited = [&](size_t at, uint32_t v, int bytes) {
    CMediaType mt = proposed;
    for (int k = 0; k < bytes; ++k) mt.pbFormat[at + (size_t)k] = (BYTE)(v >> (8 * k));
    return mt;
  };
  auto retyped = [&](const GUID* major, const GUID* sub, const GUID* format) {
    CMediaType mt = proposed;
    if (major) mt.SetType(major);
    if (sub) mt.SetSubtype(sub);
    if (format) mt.SetFormatType(format);
    return mt;
  };
  // Changes only the length and keeps the leading bytes. At 16 bytes the block still ends after
  // wBitsPerSample, so every compared field is there; at 15 that last field is cut in half.
  auto resized = [&](ULONG n) {
    CMediaType mt = proposed;
    mt.ReallocFormatBuffer(n);
    return mt;
  };
  struct Case {
    const char* what;
    CMediaType mt;
    HRESULT hr;
  } cases[] = {
      {"8-bit samples", edited(14, 8, 2), E_FAIL},
      {"other rate", edited(4, 48000, 4), E_FAIL},
      {"other channels", edited(2, 1, 2), E_FAIL},
      {"other block align", edited(12, 2, 2), E_FAIL},
      {"other byte rate", edited(8, 176401, 4), E_FAIL},
      {"other tag", edited(0, 3, 2), E_FAIL},
      {"cbSize is not looked at", edited(16, 22, 2), S_OK},
      {"PCMWAVEFORMAT block", resized(16), S_OK},
      {"15-byte block", resized(15), E_FAIL},
      {"no format block", resized(0), E_FAIL},
      {"major type", retyped(&video, nullptr, nullptr), E_FAIL},
      {"subtype", retyped(nullptr, &MEDIASUBTYPE_KvAACWaveTag, nullptr), E_FAIL},
      {"format type", retyped(nullptr, nullptr, &FORMAT_None), E_FAIL},
  };
  for (const Case& c : cases) EXPECT_EQ(rig.filter()->CheckTransform(&in, &c.mt), c.hr) << c.what;
}

// The size covers ten units, the most that one packed input sample carries. A unit decodes to 1024
// samples per channel, or 2048 with dual-rate band replication, at 2 bytes each. Stereo with
// replication thus needs 2048 * 2 * 2 = 8192 bytes per unit and 81920 per buffer.
TEST(DecideBufferSize, FourBuffersOfTenUnits) {
  struct Case {
    const char* what;
    Bytes asc;
    uint32_t channels, rate;
    long cbBuffer;
  } cases[] = {
      {"stereo, dual-rate band replication", SbrAsc(7, 2, 4), 2, 22050, 10 * 8192},
      {"mono, dual-rate band replication", SbrAsc(6, 1, 3), 1, 24000, 10 * 4096},
      {"stereo LC", Asc(2, 4, 2), 2, 44100, 10 * 4096},
      {"mono LTP", Asc(4, 5, 1), 1, 32000, 10 * 2048},
  };
  for (const Case& c : cases) {
    Rig rig;
    ASSERT_EQ(rig.ConnectInput(WaveTagType(c.asc, c.channels, c.rate)), S_OK) << c.what;
    FakeAllocator alloc;
    // The incoming count of 1 and size of 2 are too small and must be replaced, whereas the
    // alignment of 7 and prefix of 3 are arbitrary marks that must come through untouched.
    ALLOCATOR_PROPERTIES props{1, 2, 7, 3};
    EXPECT_EQ(rig.filter()->DecideBufferSize(&alloc, &props), S_OK) << c.what;
    EXPECT_EQ(alloc.request.cBuffers, 4) << c.what;
    EXPECT_EQ(alloc.request.cbBuffer, c.cbBuffer) << c.what;
    EXPECT_EQ(alloc.request.cbAlign, 7) << c.what;  // left as they came
    EXPECT_EQ(alloc.request.cbPrefix, 3) << c.what;
  }
}

// The allocator may grant more than was asked but not less. For stereo LC the request is 4 buffers
// of 40960 bytes, so granting 3 buffers, or 40959 bytes, has to fail even though SetProperties
// itself reported success.
TEST(DecideBufferSize, ChecksWhatTheAllocatorGrants) {
  Rig rig;
  FakeAllocator alloc;
  ALLOCATOR_PROPERTIES props{};
  EXPECT_EQ(rig.filter()->DecideBufferSize(&alloc, &props), E_UNEXPECTED);  // input not connected
  ASSERT_EQ(rig.ConnectInput(WaveTagType(Asc(2, 4, 2), 2, 44100)), S_OK);
  EXPECT_EQ(rig.filter()->DecideBufferSize(nullptr, &props), E_POINTER);
  EXPECT_EQ(rig.filter()->DecideBufferSize(&alloc, nullptr), E_POINTER);
  struct Case {
    long extraBuffers, extraBytes;
    HRESULT setResult, hr;
  } cases[] = {
      {0, 0, S_OK, S_OK},
      {2, 100, S_OK, S_OK},
      {0, 0, (HRESULT)0x00000002, (HRESULT)0x00000002},  // a success code is passed on
      {-1, 0, S_OK, E_FAIL},
      {0, -1, S_OK, E_FAIL},
      {0, 0, VFW_E_ALREADY_COMMITTED, VFW_E_ALREADY_COMMITTED},
  };
  for (const Case& c : cases) {
    alloc.extraBuffers = c.extraBuffers;
    alloc.extraBytes = c.extraBytes;
    alloc.result = c.setResult;
    // Cleared for each case so that values left by the previous call cannot influence the next
    // request.
    props = ALLOCATOR_PROPERTIES{};
    EXPECT_EQ(rig.filter()->DecideBufferSize(&alloc, &props), c.hr);
  }
  // Negotiation with the sink's own allocator succeeds.
  EXPECT_EQ(rig.ConnectOutput(), S_OK);
}

}  // namespace
