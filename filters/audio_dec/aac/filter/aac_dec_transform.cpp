// CAACDecTFilter::Transform: the ten access units of an input sample into
// one output sample of PCM.
#include "aac_dec_tfilter.h"

namespace {

constexpr int kUnitsPerSample = 10;
constexpr long kTrailerBytes = 2 * kUnitsPerSample;  // ten 16-bit little-endian sizes

}  // namespace

HRESULT CAACDecTFilter::Transform(IMediaSample* pIn, IMediaSample* pOut) {
  CheckPointer(pIn, E_POINTER);
  CheckPointer(pOut, E_POINTER);

  REFERENCE_TIME start = 0, stop = 0;
  if (FAILED(pIn->GetTime(&start, &stop))) start = 0;  // no time stamps: the output starts at 0

  const long actual = pIn->GetActualDataLength();
  if (actual <= 0) return S_FALSE;

  BYTE* in = nullptr;
  BYTE* out = nullptr;
  HRESULT hr = pIn->GetPointer(&in);
  if (FAILED(hr)) return hr;
  hr = pOut->GetPointer(&out);
  if (FAILED(hr)) return hr;

  // The trailer is the last 20 bytes of the data; a sample too short to hold
  // it, or whose sizes add up to more than the bytes before it, is not
  // decoded at all.
  const long dataLength = actual < pIn->GetSize() ? actual : pIn->GetSize();
  if (dataLength < kTrailerBytes) return S_FALSE;
  const BYTE* trailer = in + dataLength - kTrailerBytes;
  int32_t sizes[kUnitsPerSample];
  long total = 0;
  for (int i = 0; i < kUnitsPerSample; ++i) {
    sizes[i] = (int32_t)trailer[2 * i] | ((int32_t)trailer[2 * i + 1] << 8);
    total += sizes[i];
  }
  if (total > dataLength - kTrailerBytes) return S_FALSE;

  // Each unit decodes straight into the output buffer behind the previous
  // one; the capacity offered is one access unit's PCM, never more than the
  // buffer has left.
  const long outSize = pOut->GetSize();
  int32_t produced = 0;
  const BYTE* unit = in;
  for (int i = 0; i < kUnitsPerSample; ++i) {
    if (i > 0) unit += sizes[i - 1];
    // An empty entry holds no access unit (a short final sample): nothing to decode.
    if (sizes[i] == 0) continue;
    const long room = outSize - produced;
    int32_t capacity = m_config.outBytes;
    if (room < capacity) capacity = room > 0 ? (int32_t)room : 0;
    int32_t length = sizes[i];
    const int32_t result =
        Kv_AAC_Dec_DecodeFrame(m_decoder, unit, &length, reinterpret_cast<int16_t*>(out + produced), &capacity);
    // One failed unit drops the whole sample; the decoder carries on with the next.
    if (result != 0) return S_FALSE;
    produced += capacity;
  }

  // Duration in 100-ns units from the bytes produced.
  const uint32_t bytesPerSecond = (uint32_t)m_bytesPerSecond;
  REFERENCE_TIME duration = 0;
  if (bytesPerSecond != 0) duration = (REFERENCE_TIME)((double)(uint32_t)produced / (double)bytesPerSecond * 10000000.0);
  stop = start + duration;
  pOut->SetTime(&start, &stop);
  return pOut->SetActualDataLength(produced);
}
