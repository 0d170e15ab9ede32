// CAACDecTFilter: construction, input type checks and decoder set-up, and
// the PCM output type and buffer sizes.
#include "aac_dec_tfilter.h"

#include <cstring>
#include <new>

namespace {

constexpr WORD kAacWaveFormatTag = 0xA106;
constexpr ULONG kWaveFormatBytes = 18;    // the WAVEFORMATEX in front of the configuration
constexpr ULONG kTwoBlockHeaderBytes = 26;  // WAVEFORMATEX plus the two length fields
// A PCM block holds every field the output check reads in its first 16 bytes
// (a PCMWAVEFORMAT); cbSize is not read.
constexpr ULONG kPcmFieldBytes = 16;

// The format block is the platform's little-endian WAVEFORMATEX layout; its
// fields are read byte by byte so that the checks hold on any host.
uint32_t ReadLe16(const BYTE* p) { return (uint32_t)p[0] | ((uint32_t)p[1] << 8); }
uint32_t ReadLe32(const BYTE* p) { return ReadLe16(p) | (ReadLe16(p + 2) << 16); }

}  // namespace

CAACDecTFilter::CAACDecTFilter(LPCTSTR pName, LPUNKNOWN pUnk, HRESULT* phr)
    : CTransformFilter(pName, pUnk, CLSID_KvAACDecTFilter),
      CPersistStream(pUnk, phr),
      m_twoBlock(FALSE),
      m_decoder(nullptr),
      m_sampleRate(0),
      m_channels(0),
      m_bytesPerSecond(0),
      m_bitsPerSample(0),
      m_configLength(0),
      m_probeLength(0),
      m_configBytes(nullptr),
      m_config() {}

CAACDecTFilter::~CAACDecTFilter() {
  if (m_decoder != nullptr) Kv_AAC_Dec_Delete(m_decoder);
  // Left behind only when a set-up failed before it was consumed.
  delete[] m_configBytes;
}

STDMETHODIMP CAACDecTFilter::NonDelegatingQueryInterface(REFIID riid, void** ppv) {
  CheckPointer(ppv, E_POINTER);
  return CTransformFilter::NonDelegatingQueryInterface(riid, ppv);
}

STDMETHODIMP CAACDecTFilter::GetClassID(CLSID* pClsid) { return CBaseFilter::GetClassID(pClsid); }

HRESULT CAACDecTFilter::CheckInputType(const CMediaType* mtIn) {
  CheckPointer(mtIn, E_POINTER);
  if (*mtIn->FormatType() != FORMAT_WaveFormatEx) return E_INVALIDARG;
  if (*mtIn->Type() != MEDIATYPE_Audio) return E_FAIL;
  const bool twoBlock = *mtIn->Subtype() == MEDIASUBTYPE_KvAACTwoBlock;
  if (!twoBlock && *mtIn->Subtype() != MEDIASUBTYPE_KvAACWaveTag) return E_FAIL;
  const ULONG cbFormat = mtIn->FormatLength();
  const BYTE* format = mtIn->Format();
  if (cbFormat == 0 || cbFormat < kWaveFormatBytes || format == nullptr) return E_FAIL;
  // WAVEFORMATEX: wFormatTag at 0, nChannels at 2, nSamplesPerSec at 4, cbSize at 16.
  const uint32_t channels = ReadLe16(format + 2);
  if ((channels != 1 && channels != 2) || ReadLe16(format) != kAacWaveFormatTag) return E_INVALIDARG;

  // Where the configuration lies. The declared lengths must stay inside the
  // block and the configuration must not be empty; a block that breaks
  // either is refused before anything of the filter changes.
  ULONG offset = kWaveFormatBytes;
  ULONG configLength = ReadLe16(format + 16);
  ULONG probeLength = 0;
  if (twoBlock) {
    if (cbFormat < kTwoBlockHeaderBytes) return E_FAIL;
    offset = kTwoBlockHeaderBytes;
    configLength = ReadLe16(format + 18);
    probeLength = ReadLe16(format + 22);
  }
  if (configLength == 0 || configLength + probeLength > cbFormat - offset) return E_FAIL;

  if (twoBlock) m_twoBlock = TRUE;
  m_channels = (int32_t)channels;
  m_sampleRate = (int32_t)ReadLe32(format + 4);
  m_bitsPerSample = 16;
  m_bytesPerSecond = (int32_t)((uint32_t)m_channels * (uint32_t)m_sampleRate * 2u);

  m_configLength = (int32_t)configLength;
  m_probeLength = (int32_t)probeLength;
  delete[] m_configBytes;
  m_configBytes = new (std::nothrow) BYTE[configLength + probeLength];
  if (m_configBytes == nullptr) return S_FALSE;
  std::memcpy(m_configBytes, format + offset, configLength + probeLength);
  return SetupDecoder();
}

HRESULT CAACDecTFilter::SetupDecoder() {
  if (m_decoder != nullptr) {
    Kv_AAC_Dec_Delete(m_decoder);
    m_decoder = nullptr;
  }
  m_config = AacStreamConfig{};
  // The parse result does not matter: Init refuses a configuration it cannot use.
  int32_t length = m_configLength;
  if (m_twoBlock) {
    Kv_AAC_Dec_ParseConfigAndProbe(m_configBytes, &length, &m_config, 0, m_configBytes + m_configLength,
                                   m_probeLength);
  } else {
    Kv_AAC_Dec_ParseConfig(m_configBytes, &length, &m_config, 0);
  }
  if (m_config.frameLength == 0) m_config.frameLength = 1024;

  const int32_t created = Kv_AAC_Dec_Create(&m_decoder, KV_AAC_DEC_LEVEL_SBR_PS);
  if (created != 0) return (HRESULT)created;
  const HRESULT hr = (HRESULT)Kv_AAC_Dec_Init(m_decoder, &m_config);

  m_sampleRate = m_config.outRate;
  m_channels = m_config.channels;
  m_bytesPerSecond = (int32_t)((uint32_t)(m_bitsPerSample / 8) * (uint32_t)m_channels * (uint32_t)m_sampleRate);

  delete[] m_configBytes;
  m_configBytes = nullptr;
  m_configLength = 0;
  m_probeLength = 0;
  return hr;
}

HRESULT CAACDecTFilter::CheckTransform(const CMediaType* mtIn, const CMediaType* mtOut) {
  CheckPointer(mtIn, E_POINTER);
  CheckPointer(mtOut, E_POINTER);
  if (*mtOut->Type() != MEDIATYPE_Audio || *mtOut->FormatType() != FORMAT_WaveFormatEx ||
      *mtOut->Subtype() != MEDIASUBTYPE_PCM)
    return E_FAIL;
  if (mtOut->Format() == nullptr || mtOut->FormatLength() < kPcmFieldBytes) return E_FAIL;
  const WAVEFORMATEX* wfx = reinterpret_cast<const WAVEFORMATEX*>(mtOut->Format());
  const uint32_t blockAlign = 2u * (uint32_t)m_channels;
  if (wfx->wFormatTag != WAVE_FORMAT_PCM || wfx->nChannels != (uint32_t)m_channels ||
      wfx->nSamplesPerSec != (uint32_t)m_sampleRate || wfx->nBlockAlign != blockAlign ||
      wfx->nAvgBytesPerSec != (uint32_t)m_sampleRate * blockAlign || wfx->wBitsPerSample != 16)
    return E_FAIL;
  return S_OK;
}

HRESULT CAACDecTFilter::GetMediaType(int iPosition, CMediaType* pMediaType) {
  if (m_pInput == nullptr || !m_pInput->IsConnected()) return E_UNEXPECTED;
  if (iPosition < 0) return E_INVALIDARG;
  if (iPosition > 0) return VFW_S_NO_MORE_ITEMS;
  CheckPointer(pMediaType, E_POINTER);

  pMediaType->SetType(&MEDIATYPE_Audio);
  pMediaType->SetSubtype(&MEDIASUBTYPE_PCM);
  pMediaType->SetFormatType(&FORMAT_WaveFormatEx);
  pMediaType->bFixedSizeSamples = TRUE;
  pMediaType->bTemporalCompression = FALSE;
  if (pMediaType->pUnk != nullptr) {
    pMediaType->pUnk->Release();
    pMediaType->pUnk = nullptr;
  }

  WAVEFORMATEX* wfx = reinterpret_cast<WAVEFORMATEX*>(pMediaType->AllocFormatBuffer(sizeof(WAVEFORMATEX)));
  if (wfx == nullptr) return E_FAIL;
  ZeroMemory(wfx, sizeof(WAVEFORMATEX));
  wfx->wFormatTag = WAVE_FORMAT_PCM;
  wfx->nChannels = (WORD)m_channels;
  wfx->nSamplesPerSec = (DWORD)m_sampleRate;
  wfx->nBlockAlign = (WORD)(2 * m_channels);
  wfx->nAvgBytesPerSec = (DWORD)wfx->nBlockAlign * (DWORD)m_sampleRate;
  wfx->wBitsPerSample = 16;
  wfx->cbSize = 0;
  return S_OK;
}

HRESULT CAACDecTFilter::DecideBufferSize(IMemAllocator* pAllocator, ALLOCATOR_PROPERTIES* pProperties) {
  if (m_pInput == nullptr || !m_pInput->IsConnected()) return E_UNEXPECTED;
  CheckPointer(pAllocator, E_POINTER);
  CheckPointer(pProperties, E_POINTER);
  // Room for the PCM of ten access units in each of four buffers.
  pProperties->cBuffers = 4;
  pProperties->cbBuffer = 10 * m_config.outBytes;
  ALLOCATOR_PROPERTIES actual;
  ZeroMemory(&actual, sizeof(actual));
  const HRESULT hr = pAllocator->SetProperties(pProperties, &actual);
  if (FAILED(hr)) return hr;
  if (actual.cBuffers < pProperties->cBuffers || actual.cbBuffer < pProperties->cbBuffer) return E_FAIL;
  return hr;
}
