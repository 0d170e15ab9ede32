/* The whole calling sequence of the decoder library, in C.
 *
 *   decode INPUT.aac OUTPUT.pcm            ADTS stream
 *   decode INPUT.au  OUTPUT.pcm ASC_HEX    raw access units, each preceded by
 *                                          its size (4 bytes, little-endian),
 *                                          with their AudioSpecificConfig
 *
 * writes interleaved signed 16-bit native-endian PCM. Build against an
 * installed library:
 *
 *   cc -std=c99 decode.c $(pkg-config --cflags --libs kvaacdec) -o decode
 */
#include <kvaacdec/kv_aac_dec.h>

#include <stdio.h>
#include <stdlib.h>
#include <string.h>

static unsigned char* read_file(const char* path, long* size) {
  FILE* f = fopen(path, "rb");
  if (!f) return NULL;
  unsigned char* data = NULL;
  long n = 0;
  if (fseek(f, 0, SEEK_END) == 0 && (n = ftell(f)) >= 0 && fseek(f, 0, SEEK_SET) == 0) {
    data = malloc(n > 0 ? (size_t)n : 1);
    if (data && fread(data, 1, (size_t)n, f) != (size_t)n) {
      free(data);
      data = NULL;
    }
  }
  fclose(f);
  *size = n;
  return data;
}

static int parse_hex(const char* hex, unsigned char* out, int capacity) {
  int n = 0;
  for (; hex[0] && hex[1] && n < capacity; hex += 2) {
    unsigned v;
    if (sscanf(hex, "%2x", &v) != 1) return -1;
    out[n++] = (unsigned char)v;
  }
  return hex[0] ? -1 : n;
}

/* The next access unit of a raw file: its bytes and size, or 0 at the end. */
static int next_raw_unit(const unsigned char* data, long size, long* pos, const unsigned char** unit, int32_t* length) {
  if (*pos + 4 > size) return 0;
  const uint32_t n = data[*pos] | (uint32_t)data[*pos + 1] << 8 | (uint32_t)data[*pos + 2] << 16 |
                     (uint32_t)data[*pos + 3] << 24;
  if (n > (uint32_t)(size - *pos - 4)) return 0;
  *unit = data + *pos + 4;
  *length = (int32_t)n;
  *pos += 4 + (long)n;
  return 1;
}

int main(int argc, char** argv) {
  if (argc != 3 && argc != 4) {
    fprintf(stderr, "usage: decode INPUT OUTPUT.pcm [ASC_HEX]\n");
    return 2;
  }
  const int raw = argc == 4;
  long size = 0;
  unsigned char* data = read_file(argv[1], &size);
  if (!data) {
    fprintf(stderr, "decode: %s: cannot read file\n", argv[1]);
    return 1;
  }
  FILE* out = fopen(argv[2], "wb");
  if (!out) {
    fprintf(stderr, "decode: %s: cannot write file\n", argv[2]);
    free(data);
    return 1;
  }
  if (Kv_AAC_Dec_GetVersion() != KVAACDEC_VERSION) fprintf(stderr, "decode: library and header versions differ\n");

  /* 1. The configuration. An ADTS header, like an AudioSpecificConfig that
   * signals band replication only implicitly, cannot say whether the stream
   * carries band replication or parametric stereo: the first access unit
   * tells, so parse the configuration and probe that unit together. ADTS
   * input is passed from its first byte (the header belongs to the unit). */
  AacStreamConfig config;
  memset(&config, 0, sizeof config);
  long pos = 0;
  int32_t length;
  int32_t result;
  if (raw) {
    unsigned char asc[64];
    const int ascLength = parse_hex(argv[3], asc, (int)sizeof asc);
    const unsigned char* first = NULL;
    int32_t firstLength = 0;
    long peek = 0;
    next_raw_unit(data, size, &peek, &first, &firstLength);
    length = ascLength;
    result = ascLength > 0 ? Kv_AAC_Dec_ParseConfigAndProbe(asc, &length, &config, 0, first, firstLength) : -1;
  } else {
    length = (int32_t)size;
    result = Kv_AAC_Dec_ParseConfigAndProbe(data, &length, &config, 1, NULL, 0);
  }
  if (result != 0) {
    fprintf(stderr, "decode: %s: unsupported or invalid configuration\n", argv[1]);
    fclose(out);
    free(data);
    return 1;
  }

  /* 2. An instance of the level the stream needs, configured from it. Init
   * writes back what the instance will produce: outRate, and outBytes, the
   * PCM bytes of one access unit. */
  const int32_t level = config.sbrMode == 6 ? KV_AAC_DEC_LEVEL_SBR_PS
                        : config.sbrMode == 5 ? KV_AAC_DEC_LEVEL_SBR
                                              : KV_AAC_DEC_LEVEL_AAC;
  AacDecInstance* dec = NULL;
  if (Kv_AAC_Dec_Create(&dec, level) != KV_AAC_DEC_OK) {
    fprintf(stderr, "decode: out of memory\n");
    fclose(out);
    free(data);
    return 1;
  }
  if (Kv_AAC_Dec_Init(dec, &config) != KV_AAC_DEC_OK) {
    fprintf(stderr, "decode: %s: the decoder refuses this configuration\n", argv[1]);
    Kv_AAC_Dec_Delete(dec);
    fclose(out);
    free(data);
    return 1;
  }
  fprintf(stderr, "decode: %d Hz, %d channel(s), band replication %s\n", config.outRate, config.channels,
          config.sbrMode == 6 ? "and parametric stereo" : config.sbrMode == 5 ? "on" : "off");
  int16_t* pcm = malloc((size_t)config.outBytes);
  long units = 0, failed = 0;

  /* 3. One access unit per call. The decoder runs one unit behind: call k
   * writes unit k - 1 (the first call writes nothing). A call without data
   * stands for a lost unit and writes a concealed frame. */
  for (;;) {
    const unsigned char* unit;
    int blocks = 1;
    if (raw) {
      if (!next_raw_unit(data, size, &pos, &unit, &length)) break;
    } else {
      /* An ADTS frame: 13-bit frame length in bytes 3..5, and up to four raw
       * data blocks, one call each. */
      if (pos + 7 > size || data[pos] != 0xFF || (data[pos + 1] & 0xF0) != 0xF0) break;
      const long frame = (long)(data[pos + 3] & 3) << 11 | (long)data[pos + 4] << 3 | data[pos + 5] >> 5;
      if (frame < 7 || pos + frame > size) break;
      unit = data + pos;
      length = (int32_t)frame;
      blocks = (data[pos + 6] & 3) + 1;
      pos += frame;
    }
    /* A block that fails leaves the rest of its frame unlocatable: those
     * blocks are fed as lost, so that the output keeps its length. */
    int32_t done = 0;
    int b = 0, broken = 0;
    for (; b < blocks && (b == 0 || done < length); ++b) {
      int32_t consumed = length - done, bytes = config.outBytes;
      result = Kv_AAC_Dec_DecodeFrame(dec, unit + done, &consumed, pcm, &bytes);
      if (result == KV_AAC_DEC_BUFFER_TOO_SMALL) break; /* cannot happen with outBytes from Init */
      /* -1: the unit failed; the pending frame may still have come out. */
      if (bytes > 0) fwrite(pcm, 1, (size_t)bytes, out);
      if (result != KV_AAC_DEC_OK) {
        ++failed;
        ++b;
        broken = 1;
        break;
      }
      done += consumed;
      ++units;
    }
    for (; broken && b < blocks; ++b) {
      int32_t none = 0, bytes = config.outBytes;
      if (Kv_AAC_Dec_DecodeFrame(dec, NULL, &none, pcm, &bytes) == KV_AAC_DEC_OK) fwrite(pcm, 1, (size_t)bytes, out);
    }
  }

  /* 4. The last unit: one more call without data lets it out. */
  if (units > 0) {
    int32_t none = 0, bytes = config.outBytes;
    if (Kv_AAC_Dec_DecodeFrame(dec, NULL, &none, pcm, &bytes) == KV_AAC_DEC_OK) fwrite(pcm, 1, (size_t)bytes, out);
  }
  fprintf(stderr, "decode: %ld access unit(s), %ld failed\n", units, failed);

  Kv_AAC_Dec_Delete(dec);
  free(pcm);
  free(data);
  return fclose(out) == 0 ? 0 : 1;
}
