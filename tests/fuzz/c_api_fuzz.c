/* The public interface as a C program calls it: configuration (raw
 * AudioSpecificConfig with the probe of the first unit, or an ADTS stream),
 * an instance of a chosen level, Init, the decode loop with lost units, a
 * repeated Init, too small output buffers, the DRC switch, the final flush
 * and Delete.
 *
 * Input: byte 0 flags (bit 0: ADTS stream, bits 1-2: level, bit 3: DRC off,
 * bit 4: every fifth call with too small an output buffer, bit 5: Init again
 * after the fourth unit, bits 6-7: channels asked for, 0 = as configured);
 * raw: byte 1 the ASC's length (at most 64), the ASC, then units as a
 * 2-byte little-endian size and the bytes (size 0: a lost unit); ADTS: the
 * stream. Every buffer is a heap copy of exactly its size. */
#include <kvaacdec/kv_aac_dec.h>

#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#define MAX_CALLS 16  /* keeps one input short: the decoding depth is the decode target's */

static void check(int ok, const char* what) {
  if (!ok) {
    fprintf(stderr, "c_api: %s\n", what);
    abort();
  }
}

static unsigned char* copy(const unsigned char* data, size_t size) {
  unsigned char* p = malloc(size ? size : 1);
  check(p != NULL, "out of memory");
  if (size) memcpy(p, data, size);
  return p;
}

/* One decode call; returns its result after checking what it reported. */
static int32_t decode(AacDecInstance* dec, const unsigned char* unit, int32_t size, int16_t* pcm, int32_t capacity,
                      int32_t* consumed) {
  unsigned char* bytes = unit ? copy(unit, (size_t)size) : NULL;
  int32_t length = size, written = capacity;
  const int32_t r = Kv_AAC_Dec_DecodeFrame(dec, bytes, &length, pcm, &written);
  check(r == KV_AAC_DEC_OK || r == KV_AAC_DEC_FAIL || r == KV_AAC_DEC_CONFIG_CHANGED ||
            r == KV_AAC_DEC_BUFFER_TOO_SMALL,
        "DecodeFrame result");
  if (r == KV_AAC_DEC_OK) {
    check(written >= 0 && written <= capacity, "DecodeFrame writes within the capacity");
    check(length >= 0 && length <= size, "DecodeFrame consumes at most the bytes given");
  }
  if (r == KV_AAC_DEC_BUFFER_TOO_SMALL) check(written == capacity && length == size, "too small leaves the counts");
  if (r == KV_AAC_DEC_CONFIG_CHANGED) check(length == 0, "a configuration change consumes nothing");
  free(bytes);
  *consumed = r == KV_AAC_DEC_OK ? length : 0;
  return r;
}

int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 2) return 0;
  const unsigned flags = data[0];
  const int adts = flags & 1;
  int32_t level = (int32_t)((flags >> 1) & 3);
  if (level > 2) level = 2;
  size_t pos = 1;

  AacStreamConfig config;
  memset(&config, 0, sizeof config);
  int32_t result;
  if (adts) {
    unsigned char* stream = copy(data + pos, size - pos);
    int32_t length = (int32_t)(size - pos);
    result = Kv_AAC_Dec_ParseConfigAndProbe(stream, &length, &config, 1, NULL, 0);
    check(result != 0 || (length >= 0 && length <= (int32_t)(size - pos)), "ParseConfig length");
    free(stream);
  } else {
    const size_t ascLength = data[pos++];
    if (ascLength > 64 || pos + ascLength > size) return 0;
    unsigned char* asc = copy(data + pos, ascLength);
    pos += ascLength;
    /* The first unit, for the probe. */
    unsigned char* first = NULL;
    int32_t firstLength = 0;
    if (pos + 2 <= size) {
      firstLength = data[pos] | data[pos + 1] << 8;
      if (pos + 2 + (size_t)firstLength > size) firstLength = (int32_t)(size - pos - 2);
      first = copy(data + pos + 2, (size_t)firstLength);
    }
    int32_t length = (int32_t)ascLength;
    result = Kv_AAC_Dec_ParseConfigAndProbe(asc, &length, &config, 0, first, firstLength);
    free(asc);
    free(first);
  }
  check(result == 0 || result == -1 || result == -2, "ParseConfigAndProbe result");
  if (result != 0) return 0;
  if (flags >> 6) config.channels = (int32_t)(flags >> 6) > 2 ? 2 : (int32_t)(flags >> 6);

  AacDecInstance* dec = NULL;
  check(Kv_AAC_Dec_Create(&dec, level) == 0 && dec != NULL, "Create");
  AacStreamConfig initial = config;
  if (Kv_AAC_Dec_Init(dec, &config) != 0) {
    check(memcmp(&initial, &config, sizeof config) == 0, "a refused Init leaves the record alone");
    check(Kv_AAC_Dec_Delete(dec) == 0, "Delete");
    return 0;
  }
  check(config.outBytes > 0 && config.outBytes <= 4 * 2048 * 2, "outBytes");
  if (flags & 8) check(Kv_AAC_Dec_SetDrc(dec, 0) == 0, "SetDrc");
  int16_t* pcm = malloc((size_t)config.outBytes);
  check(pcm != NULL, "out of memory");

  int calls = 0, units = 0;
  while (pos < size && calls < MAX_CALLS) {
    const int32_t capacity = (flags & 16) && calls % 5 == 4 ? config.outBytes - 2 : config.outBytes;
    int32_t consumed = 0;
    if (adts) {
      const int32_t r = decode(dec, data + pos, (int32_t)(size - pos), pcm, capacity, &consumed);
      if (r == KV_AAC_DEC_OK && consumed > 0) {
        pos += (size_t)consumed;
      } else if (r == KV_AAC_DEC_CONFIG_CHANGED) {
        /* A new header: configure again from it, as a caller does. */
        AacStreamConfig next;
        memset(&next, 0, sizeof next);
        unsigned char* rest = copy(data + pos, size - pos);
        int32_t length = (int32_t)(size - pos);
        const int ok = Kv_AAC_Dec_ParseConfigAndProbe(rest, &length, &next, 1, NULL, 0) == 0 &&
                       next.outBytes <= config.outBytes && Kv_AAC_Dec_Init(dec, &next) == 0;
        free(rest);
        if (!ok) break;
        config = next;
      } else if (r != KV_AAC_DEC_BUFFER_TOO_SMALL) {
        ++pos; /* damage: the decoder looks for the next syncword from here */
      }
    } else {
      if (pos + 2 > size) break;
      int32_t n = data[pos] | data[pos + 1] << 8;
      pos += 2;
      if (pos + (size_t)n > size) n = (int32_t)(size - pos);
      decode(dec, n > 0 ? data + pos : NULL, n, pcm, capacity, &consumed);
      pos += (size_t)n;
    }
    ++calls;
    if ((flags & 32) && ++units == 4) {
      AacStreamConfig again = initial;
      check(Kv_AAC_Dec_Init(dec, &again) == 0, "the same configuration again");
    }
  }
  int32_t consumed;
  decode(dec, NULL, 0, pcm, config.outBytes, &consumed);
  free(pcm);
  check(Kv_AAC_Dec_Delete(dec) == 0, "Delete");
  return 0;
}
