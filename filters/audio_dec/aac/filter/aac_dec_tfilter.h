// CAACDecTFilter: the Kelvra AAC/AAC+ decoder as a transform filter.
//
// Input: MPEG-4 AAC (LC or LTP, optionally with band replication and
// parametric stereo) described by a WAVEFORMATEX with tag 0xA106. Two
// subtypes:
//   wave-tag   (MEDIASUBTYPE_KvAACWaveTag)  bytes 18.. = the AudioSpecificConfig, cbSize bytes
//   two-block  (MEDIASUBTYPE_KvAACTwoBlock) bytes 18-19 configLength, 22-23 probeLength,
//              26.. = the AudioSpecificConfig, then the stream's first access unit
// Each input sample carries ten raw access units back to back followed by a
// 20-byte trailer of their sizes (ten 16-bit little-endian values).
//
// Output: interleaved 16-bit PCM at the decoded rate, one output sample per
// input sample. The decoder is created and configured while the input type
// is checked, so the proposed output type is what the decoder will produce.
#pragma once

#include <streams.h>

#include "aac_dec_guids.h"
#include "kvaacdec/kv_aac_dec.h"

// The filter's friendly name (registration, factory template, filter name).
extern const WCHAR g_wszKvAACDecTFilterName[];

class CAACDecTFilter : public CTransformFilter, public CPersistStream {
 public:
  // Factory template creation function.
  static CUnknown* WINAPI CreateInstance(LPUNKNOWN pUnk, HRESULT* phr);

  CAACDecTFilter(LPCTSTR pName, LPUNKNOWN pUnk, HRESULT* phr);
  ~CAACDecTFilter() override;

  DECLARE_IUNKNOWN
  // E_POINTER without an out pointer; otherwise the base filter's answer
  // (the persistence interface is not exposed).
  STDMETHODIMP NonDelegatingQueryInterface(REFIID riid, void** ppv) override;
  // One class identifier for both the filter and its persistence part.
  STDMETHODIMP GetClassID(CLSID* pClsid) override;

  LPAMOVIESETUP_FILTER GetSetupData() override;

  HRESULT Transform(IMediaSample* pIn, IMediaSample* pOut) override;
  HRESULT CheckInputType(const CMediaType* mtIn) override;
  HRESULT CheckTransform(const CMediaType* mtIn, const CMediaType* mtOut) override;
  HRESULT DecideBufferSize(IMemAllocator* pAllocator, ALLOCATOR_PROPERTIES* pProperties) override;
  HRESULT GetMediaType(int iPosition, CMediaType* pMediaType) override;

  // Replaces the decoder with one configured from configBytes.
  HRESULT SetupDecoder();

 private:
  BOOL m_twoBlock;              // the input uses the two-block subtype
  AacDecInstance* m_decoder;    // level-2 decoder instance, or none
  int32_t m_sampleRate;         // output rate in Hz
  int32_t m_channels;           // output channels, 1 or 2
  int32_t m_bytesPerSecond;     // output bytes per second
  int32_t m_bitsPerSample;      // 16
  int32_t m_configLength;       // bytes of the AudioSpecificConfig
  int32_t m_probeLength;        // bytes of the access unit after it (two-block subtype)
  BYTE* m_configBytes;          // copy of both blocks until the decoder is set up
  AacStreamConfig m_config;     // the parsed and initialised configuration
};
