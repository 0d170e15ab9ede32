// The base classes' CMediaType: an AM_MEDIA_TYPE that owns its
// format block (task-allocator memory) and its format object.
#pragma once

#include "dshow_platform.h"

class CMediaType : public AM_MEDIA_TYPE {
 public:
  CMediaType();
  explicit CMediaType(const GUID* majortype);
  CMediaType(const AM_MEDIA_TYPE& mt, HRESULT* phr = nullptr);
  CMediaType(const CMediaType& mt, HRESULT* phr = nullptr);
  ~CMediaType();

  CMediaType& operator=(const CMediaType& mt);
  CMediaType& operator=(const AM_MEDIA_TYPE& mt);
  BOOL operator==(const CMediaType& mt) const;
  BOOL operator!=(const CMediaType& mt) const { return !(*this == mt); }

  HRESULT Set(const CMediaType& mt);
  HRESULT Set(const AM_MEDIA_TYPE& mt);

  BOOL IsValid() const { return majortype != GUID_NULL; }

  const GUID* Type() const { return &majortype; }
  void SetType(const GUID* ptype) { majortype = *ptype; }
  const GUID* Subtype() const { return &subtype; }
  void SetSubtype(const GUID* ptype) { subtype = *ptype; }
  const GUID* FormatType() const { return &formattype; }
  void SetFormatType(const GUID* pformattype) { formattype = *pformattype; }

  BOOL IsFixedSize() const { return bFixedSizeSamples; }
  BOOL IsTemporalCompressed() const { return bTemporalCompression; }
  ULONG GetSampleSize() const { return IsFixedSize() ? lSampleSize : 0; }
  void SetSampleSize(ULONG sz);
  void SetVariableSize() { bFixedSizeSamples = FALSE; }
  void SetTemporalCompression(BOOL bCompressed) { bTemporalCompression = bCompressed; }

  BYTE* Format() const { return pbFormat; }
  ULONG FormatLength() const { return cbFormat; }
  // Copies length bytes into a format block of that size; FALSE when out of memory.
  BOOL SetFormat(BYTE* pFormat, ULONG length);
  // A format block of length bytes (the old one when it has that size), or
  // nullptr when out of memory. Its contents are not cleared.
  BYTE* AllocFormatBuffer(ULONG length);
  // Keeps the first bytes of the old block; nullptr when out of memory.
  BYTE* ReallocFormatBuffer(ULONG length);
  void ResetFormatBuffer();

  void InitMediaType();
  // Whether this type matches ppartial, whose GUID_NULL fields match anything.
  BOOL MatchesPartial(const CMediaType* ppartial) const;
  BOOL IsPartiallySpecified() const;
};

// Frees the format block and the format object of an AM_MEDIA_TYPE.
void WINAPI FreeMediaType(AM_MEDIA_TYPE& mt);
// Frees an AM_MEDIA_TYPE made by CreateMediaType, with its format block.
void WINAPI DeleteMediaType(AM_MEDIA_TYPE* pmt);
// A task-allocator copy of *pSrc with its own format block, or nullptr.
AM_MEDIA_TYPE* WINAPI CreateMediaType(const AM_MEDIA_TYPE* pSrc);
// Deep copy into *pmtTarget (which must not own a format block); E_OUTOFMEMORY.
HRESULT WINAPI CopyMediaType(AM_MEDIA_TYPE* pmtTarget, const AM_MEDIA_TYPE* pmtSource);
