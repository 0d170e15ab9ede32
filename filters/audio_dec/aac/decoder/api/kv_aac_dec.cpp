// The public calling interface: argument checks and the entry points.
#include "kvaacdec/kv_aac_dec.h"

#include "aac_instance.h"
#include "log.h"
#include "stream_config.h"

using namespace kvaac;

void Kv_AAC_Dec_SetAllocator(void* (*allocate)(size_t), void (*release)(void*)) {
  SetHeapFunctions(allocate, release);
}

void Kv_AAC_Dec_SetLogFunction(void (*fn)(void* context, const char* line), void* context) {
  SetLogFunction(fn, context);
}

int32_t Kv_AAC_Dec_GetInstanceSize(int32_t level) { return InstanceSize(level); }

int32_t Kv_AAC_Dec_Create(AacDecInstance** out, int32_t level) { return CreateInstance(out, level); }

int32_t Kv_AAC_Dec_Delete(AacDecInstance* instance) {
  if (instance == nullptr) return -1;
  instance->release(instance);
  return 0;
}

int32_t Kv_AAC_Dec_SetDrc(AacDecInstance* instance, int32_t enabled) {
  if (instance == nullptr) return -1;
  // Stored inverted: any nonzero enabled clears drcOff.
  instance->drcOff = enabled ? 0 : 1;
  return 0;
}

int32_t Kv_AAC_Dec_Init(AacDecInstance* instance, AacStreamConfig* config) {
  if (instance == nullptr || config == nullptr) return -1;
  if (config->channels < 1 || config->channels > 2) return -1;
  // configure works on this copy and may change the output rate and singleRate in it; both are
  // copied back to config only on success.
  AacDecInitParams params;
  params.frameLength = config->frameLength;
  params.sampleRate = config->sampleRate;
  params.channels = config->channels;
  params.profile = config->profile;
  params.outRate = config->outRate;
  params.sbrMode = config->sbrMode;
  params.singleRate = config->singleRate != 0 ? 1 : 0;
  const int32_t result = instance->configure(instance, &params);
  // A refused configuration changes neither the instance nor the record.
  if (result != 0) return result;
  config->outRate = params.outRate;
  config->singleRate = params.singleRate;
  // Recomputed from the singleRate that configure left: two channels of 1024 samples give 8192
  // bytes for 0 and 4096 for 1.
  config->outBytes = config->channels * 2 * config->frameLength * (params.singleRate == 0 ? 2 : 1);
  return 0;
}

int32_t Kv_AAC_Dec_DecodeFrame(AacDecInstance* instance, const uint8_t* data, int32_t* length, int16_t* pcm,
                               int32_t* pcmBytes) {
  // data is not checked here, so a null pointer goes on to the instance's decode function.
  if (instance == nullptr || length == nullptr || pcm == nullptr || pcmBytes == nullptr) return -1;
  return instance->decode(instance, data, length, pcm, pcmBytes);
}

// No probe is requested, but in header mode an ADTS header with channel configuration 0 still runs
// it on the bytes behind the header, because the channel count comes from there.
int32_t Kv_AAC_Dec_ParseConfig(const uint8_t* data, int32_t* length, AacStreamConfig* config, int32_t headerMode) {
  return ParseConfig(data, length, config, headerMode, nullptr, 0, false);
}

// With headerMode 0 the probe reads probeData; in header mode it reads the bytes of data behind
// the header and probeData goes unused. It is skipped when sbrMode is already 6.
int32_t Kv_AAC_Dec_ParseConfigAndProbe(const uint8_t* data, int32_t* length, AacStreamConfig* config,
                                       int32_t headerMode, const uint8_t* probeData, int32_t probeLength) {
  return ParseConfig(data, length, config, headerMode, probeData, probeLength, true);
}

int32_t Kv_AAC_Dec_GetVersion(void) { return KVAACDEC_VERSION; }
