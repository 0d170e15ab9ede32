/* Kelvra AAC/AAC+ decoder: public calling interface (C99 and C++).
 *
 * Size and create an instance for a capability level, parse the stream's
 * configuration into an AacStreamConfig, configure the instance from it, then
 * decode one access unit per call into interleaved 16-bit PCM. The decoder
 * runs one access unit behind its input: call k outputs access unit k - 1,
 * and a call without data (a lost unit) outputs the pending one. All state
 * lives in the one heap block allocated by Kv_AAC_Dec_Create; decoding
 * allocates nothing. Instances share nothing but constant tables: each may be
 * used from its own thread (one thread at a time per instance).
 *
 * Results: 0 success, -1 failure, -2 allocation failure, -3 configuration
 * change (DecodeFrame), -2002 output buffer too small for one access unit.
 */
#ifndef KVAACDEC_KV_AAC_DEC_H
#define KVAACDEC_KV_AAC_DEC_H

#include <stddef.h>
#include <stdint.h>

/* Version of this interface and library: major.minor.patch. */
#define KVAACDEC_VERSION_MAJOR 1
#define KVAACDEC_VERSION_MINOR 0
#define KVAACDEC_VERSION_PATCH 0
#define KVAACDEC_VERSION ((KVAACDEC_VERSION_MAJOR << 16) | (KVAACDEC_VERSION_MINOR << 8) | KVAACDEC_VERSION_PATCH)

/* The library's exported calls (everything else in it is hidden). */
#if defined(_WIN32) && defined(KVAACDEC_SHARED_BUILD)
#define KVAAC_API __declspec(dllexport)
#elif defined(_WIN32) && defined(KVAACDEC_SHARED)
#define KVAAC_API __declspec(dllimport)
#elif defined(__GNUC__)
#define KVAAC_API __attribute__((visibility("default")))
#else
#define KVAAC_API
#endif

#ifdef __cplusplus
extern "C" {
#endif

// Stream configuration, filled by Kv_AAC_Dec_ParseConfig (zero it first) and
// rewritten by Kv_AAC_Dec_Init with what the instance will produce.
typedef struct AacStreamConfig {
  int32_t outBytes;     // bytes of PCM per access unit
  int32_t frameLength;  // core samples per channel per access unit (1024)
  int32_t sampleRate;   // core sampling rate in Hz
  int32_t channels;     // output channels, 1 or 2 (0 while unknown)
  int32_t profile;      // 1 Low Complexity, 3 Long Term Prediction
  int32_t outRate;      // output sampling rate in Hz
  int32_t sbrMode;      // 0 plain AAC, 5 band replication, 6 band replication + parametric stereo
  int32_t singleRate;   // 1 when band replication runs at the core rate
} AacStreamConfig;

// A decoder instance: one heap block, owned by the caller between
// Kv_AAC_Dec_Create and Kv_AAC_Dec_Delete. Opaque.
typedef struct AacDecInstance AacDecInstance;

// Results.
enum {
  KV_AAC_DEC_OK = 0,
  KV_AAC_DEC_FAIL = -1,
  KV_AAC_DEC_NOMEM = -2,
  KV_AAC_DEC_CONFIG_CHANGED = -3,  // DecodeFrame: an ADTS header announces another sampling rate
  KV_AAC_DEC_BUFFER_TOO_SMALL = -2002,
};

// Capability levels.
enum {
  KV_AAC_DEC_LEVEL_AAC = 0,     // AAC-LC / AAC-LTP
  KV_AAC_DEC_LEVEL_SBR = 1,     // + spectral band replication (HE-AAC)
  KV_AAC_DEC_LEVEL_SBR_PS = 2,  // + parametric stereo (HE-AAC v2)
};

// Bytes of the instance block for a level (0 for an unknown level).
KVAAC_API int32_t Kv_AAC_Dec_GetInstanceSize(int32_t level);

// Allocates and lays out an instance of a level (KV_AAC_DEC_LEVEL_*) into
// *out; the caller owns it until Kv_AAC_Dec_Delete. 0, or -2 when the
// allocation fails, out is missing or the level is unknown (*out is then null).
KVAAC_API int32_t Kv_AAC_Dec_Create(AacDecInstance** out, int32_t level);

// Configures the instance from a parsed configuration and writes back what it
// will produce (outRate, singleRate, outBytes). 0, or -1 for a configuration
// it refuses, which leaves both the instance and *config unchanged. May be
// repeated, also mid-stream (a new stream starts).
KVAAC_API int32_t Kv_AAC_Dec_Init(AacDecInstance* instance, AacStreamConfig* config);

// Decodes one access unit: raw, or an ADTS frame from its first byte (ADIF:
// the units after the header), or data null for a lost unit. *length: bytes
// given, replaced by bytes consumed; *pcmBytes: capacity of pcm in bytes (at
// least outBytes), replaced by bytes written. Output runs one unit behind.
// 0; -1 a unit that failed (the pending frame may still have been written:
// *pcmBytes says); -3 an ADTS header of another sampling rate (nothing
// consumed or written: parse the header, Init, and pass the unit again);
// -2002 pcm too small (nothing done). Missing arguments give -1.
KVAAC_API int32_t Kv_AAC_Dec_DecodeFrame(AacDecInstance* instance, const uint8_t* data, int32_t* length, int16_t* pcm,
                                         int32_t* pcmBytes);

// Dynamic range control: enabled != 0 (the default) applies the gains that
// the stream's payloads carry, 0 ignores them. The setting holds across
// Kv_AAC_Dec_Init. 0, or -1 for a missing instance.
KVAAC_API int32_t Kv_AAC_Dec_SetDrc(AacDecInstance* instance, int32_t enabled);

// Frees the instance (with the release function it was created with); 0, or
// -1 for a missing instance. The pointer is invalid afterwards: deleting it
// again is undefined (set it to null, which Delete answers with -1).
KVAAC_API int32_t Kv_AAC_Dec_Delete(AacDecInstance* instance);

// Parses configuration bytes into *config (zero it first): headerMode 0 a raw
// AudioSpecificConfig, otherwise a buffer starting with an ADIF or ADTS
// header. *length: bytes given, replaced by the bytes the configuration
// occupies (never more than given). 0 or -1. channels stays 0 for an ADTS
// header of channel configuration 0 without a unit behind it. Band
// replication and parametric stereo that the configuration does not announce
// are found only by Kv_AAC_Dec_ParseConfigAndProbe: prefer it.
KVAAC_API int32_t Kv_AAC_Dec_ParseConfig(const uint8_t* data, int32_t* length, AacStreamConfig* config,
                                         int32_t headerMode);

// As Kv_AAC_Dec_ParseConfig, then parses the first access unit for implicitly
// signalled band replication and parametric stereo: with headerMode 0 the unit
// is probeData/probeLength (null: no probe), with a header the bytes after the
// header in data. 0, -1, or -2 when the probe's scratch cannot be allocated.
KVAAC_API int32_t Kv_AAC_Dec_ParseConfigAndProbe(const uint8_t* data, int32_t* length, AacStreamConfig* config,
                                                 int32_t headerMode, const uint8_t* probeData,
                                                 int32_t probeLength);

// Replaces the heap functions used by Kv_AAC_Dec_Create, Kv_AAC_Dec_Delete and
// the first-frame probe (null restores malloc/free). Instances remember the
// release function they were created with. Not thread-safe: set it up before
// decoders are created.
KVAAC_API void Kv_AAC_Dec_SetAllocator(void* (*allocate)(size_t), void (*release)(void*));

// Receives the library's messages, one line per call without its end of line
// (today only the configuration parser's report of an object type it does not
// decode). The default writes each line to standard error; the library writes
// to no other stream. fn null restores the default. Not thread-safe: set it
// up before decoders are used.
KVAAC_API void Kv_AAC_Dec_SetLogFunction(void (*fn)(void* context, const char* line), void* context);

// The library's version, KVAACDEC_VERSION of the header it was built with
// (compare with the header's to detect a mismatched library at run time).
KVAAC_API int32_t Kv_AAC_Dec_GetVersion(void);

#ifdef __cplusplus
}  // extern "C"
#endif

#endif  // KVAACDEC_KV_AAC_DEC_H
