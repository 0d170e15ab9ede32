// CMediaType and the AM_MEDIA_TYPE helpers.
#include "mtype.h"

#include <cstring>

// Manages media types whose format block lives in COM task memory and whose pUnk is a counted
// reference. CopyMediaType makes deep copies, FreeMediaType releases the contents and
// DeleteMediaType the structure as well. CMediaType builds on these, with Set as the common path
// for copying and assignment. A stored pbFormat must come from CoTaskMemAlloc, and cbFormat must
// give its size.
void WINAPI FreeMediaType(AM_MEDIA_TYPE& mt) {
  if (mt.cbFormat != 0 || mt.pbFormat != nullptr) {
    CoTaskMemFree(mt.pbFormat);
    mt.cbFormat = 0;
    mt.pbFormat = nullptr;
  }
  if (mt.pUnk != nullptr) {
    mt.pUnk->Release();
    mt.pUnk = nullptr;
  }
}

void WINAPI DeleteMediaType(AM_MEDIA_TYPE* pmt) {
  if (pmt == nullptr) return;
  FreeMediaType(*pmt);
  CoTaskMemFree(pmt);
}

HRESULT WINAPI CopyMediaType(AM_MEDIA_TYPE* pmtTarget, const AM_MEDIA_TYPE* pmtSource) {
  *pmtTarget = *pmtSource;
  // The structure assignment left both types pointing at one block; the target needs its own, or
  // both would free the same memory.
  if (pmtSource->cbFormat != 0 && pmtSource->pbFormat != nullptr) {
    pmtTarget->pbFormat = (BYTE*)CoTaskMemAlloc(pmtSource->cbFormat);
    if (pmtTarget->pbFormat == nullptr) {
      // Drops the pUnk copied from the source, which has no reference of its own yet, so that
      // freeing the failed target cannot release it.
      pmtTarget->cbFormat = 0;
      pmtTarget->pUnk = nullptr;
      return E_OUTOFMEMORY;
    }
    std::memcpy(pmtTarget->pbFormat, pmtSource->pbFormat, pmtSource->cbFormat);
  } else {
    pmtTarget->cbFormat = 0;
    pmtTarget->pbFormat = nullptr;
  }
  if (pmtTarget->pUnk != nullptr) pmtTarget->pUnk->AddRef();
  return S_OK;
}

AM_MEDIA_TYPE* WINAPI CreateMediaType(const AM_MEDIA_TYPE* pSrc) {
  AM_MEDIA_TYPE* pmt = (AM_MEDIA_TYPE*)CoTaskMemAlloc(sizeof(AM_MEDIA_TYPE));
  if (pmt == nullptr) return nullptr;
  if (FAILED(CopyMediaType(pmt, pSrc))) {
    CoTaskMemFree(pmt);
    return nullptr;
  }
  return pmt;
}

CMediaType::CMediaType() { InitMediaType(); }

CMediaType::CMediaType(const GUID* type) {
  InitMediaType();
  majortype = *type;
}

CMediaType::CMediaType(const AM_MEDIA_TYPE& mt, HRESULT* phr) {
  // Set frees the old contents first, so the pointers must be zeroed before it runs.
  InitMediaType();
  const HRESULT hr = Set(mt);
  if (phr != nullptr) *phr = hr;
}

CMediaType::CMediaType(const CMediaType& mt, HRESULT* phr) : AM_MEDIA_TYPE() {
  InitMediaType();
  const HRESULT hr = Set(mt);
  if (phr != nullptr) *phr = hr;
}

CMediaType::~CMediaType() { FreeMediaType(*this); }

CMediaType& CMediaType::operator=(const CMediaType& mt) {
  Set(mt);
  return *this;
}

CMediaType& CMediaType::operator=(const AM_MEDIA_TYPE& mt) {
  Set(mt);
  return *this;
}

BOOL CMediaType::operator==(const CMediaType& mt) const {
  // Sample size and the sample flags play no part in equality. Lengths are compared before the
  // bytes, so memcmp stays within both blocks.
  return majortype == mt.majortype && subtype == mt.subtype && formattype == mt.formattype &&
         cbFormat == mt.cbFormat && (cbFormat == 0 || std::memcmp(pbFormat, mt.pbFormat, cbFormat) == 0);
}

HRESULT CMediaType::Set(const CMediaType& mt) { return Set(static_cast<const AM_MEDIA_TYPE&>(mt)); }

HRESULT CMediaType::Set(const AM_MEDIA_TYPE& mt) {
  // Without this exit, self-assignment would free the source before copying it.
  if (&mt == static_cast<const AM_MEDIA_TYPE*>(this)) return S_OK;
  FreeMediaType(*this);
  const HRESULT hr = CopyMediaType(this, &mt);
  if (FAILED(hr)) InitMediaType();
  return hr;
}

void CMediaType::SetSampleSize(ULONG sz) {
  if (sz == 0) {
    SetVariableSize();
  } else {
    bFixedSizeSamples = TRUE;
    lSampleSize = sz;
  }
}

BOOL CMediaType::SetFormat(BYTE* pFormat, ULONG length) {
  BYTE* p = AllocFormatBuffer(length);
  if (p == nullptr && length != 0) return FALSE;
  if (length != 0) std::memcpy(p, pFormat, length);
  return TRUE;
}

BYTE* CMediaType::AllocFormatBuffer(ULONG length) {
  // A block of the right size is reused with its old bytes still in it.
  if (cbFormat == length && pbFormat != nullptr) return pbFormat;
  BYTE* p = (BYTE*)CoTaskMemAlloc(length);
  if (p == nullptr) return nullptr;
  // The old block is freed only once the new one exists, so a failed allocation leaves the type as
  // it was.
  CoTaskMemFree(pbFormat);
  pbFormat = p;
  cbFormat = length;
  return p;
}

BYTE* CMediaType::ReallocFormatBuffer(ULONG length) {
  if (cbFormat == length && pbFormat != nullptr) return pbFormat;
  BYTE* p = (BYTE*)CoTaskMemAlloc(length);
  if (p == nullptr) return nullptr;
  // Growing from 18 to 40 bytes keeps the 18 and leaves the other 22 unset; shrinking from 40 to
  // 18 keeps the first 18.
  if (pbFormat != nullptr) std::memcpy(p, pbFormat, cbFormat < length ? cbFormat : length);
  CoTaskMemFree(pbFormat);
  pbFormat = p;
  cbFormat = length;
  return p;
}

void CMediaType::ResetFormatBuffer() {
  CoTaskMemFree(pbFormat);
  pbFormat = nullptr;
  cbFormat = 0;
}

void CMediaType::InitMediaType() {
  // Overwrites the pointers without freeing them, so owned contents must be released beforehand.
  ZeroMemory(static_cast<AM_MEDIA_TYPE*>(this), sizeof(AM_MEDIA_TYPE));
  lSampleSize = 1;
  bFixedSizeSamples = TRUE;
}

BOOL CMediaType::MatchesPartial(const CMediaType* ppartial) const {
  if (ppartial->majortype != GUID_NULL && majortype != ppartial->majortype) return FALSE;
  if (ppartial->subtype != GUID_NULL && subtype != ppartial->subtype) return FALSE;
  // The format block is compared only when the partial type names a format type.
  if (ppartial->formattype != GUID_NULL) {
    if (formattype != ppartial->formattype) return FALSE;
    if (cbFormat != ppartial->cbFormat) return FALSE;
    if (cbFormat != 0 && std::memcmp(pbFormat, ppartial->pbFormat, cbFormat) != 0) return FALSE;
  }
  return TRUE;
}

BOOL CMediaType::IsPartiallySpecified() const {
  // A null subtype does not count here, although MatchesPartial treats it as a wildcard.
  return majortype == GUID_NULL || formattype == GUID_NULL;
}
