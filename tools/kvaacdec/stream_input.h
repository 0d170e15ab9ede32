// Reading the CLI's inputs: ADTS streams, ADIF streams and raw access units
// (each preceded by its size as a 4-byte little-endian integer) with an
// AudioSpecificConfig given beside them.
//
// Two ways: whole files in memory (OpenStream, used by the tests), and the
// streaming readers the CLI decodes from (ByteSource with AdtsReader,
// RawUnitReader), which hold a bounded window of the input whatever its length.
#pragma once

#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

namespace kvaacdec {

enum class Transport { kAdts, kAdif, kRaw };

const char* TransportName(Transport t);

struct AccessUnit {
  size_t offset;  // into StreamInput::bytes
  size_t size;
};

struct StreamInput {
  Transport transport = Transport::kRaw;
  std::vector<uint8_t> bytes;     // the whole input file
  std::vector<uint8_t> asc;       // raw: the AudioSpecificConfig
  std::vector<AccessUnit> units;  // ADTS: whole frames (header included); raw: access units
  size_t adifPayload = 0;         // ADIF: offset of the first raw data block (after the header)
  size_t skippedBytes = 0;        // ADTS: bytes between frames that were not a frame
};

bool ReadFile(const std::string& path, std::vector<uint8_t>* out);

// Parses "12 10" / "1210" / "0x1210" into bytes; false on a malformed string.
bool ParseHex(const std::string& hex, std::vector<uint8_t>* out);

// Opens INPUT: detects ADIF ("ADIF"), ADTS (syncword 0xFFF) or else raw access
// units. On failure returns false with a message in *error.
bool OpenStream(const std::string& path, StreamInput* in, std::string* error);

// Splits an ADTS byte stream into frames by their aac_frame_length, skipping
// bytes that do not start a plausible frame.
void SplitAdts(const std::vector<uint8_t>& bytes, std::vector<AccessUnit>* units, size_t* skipped);

// Splits a raw access-unit file; false when a size runs past the end.
bool SplitRawUnits(const std::vector<uint8_t>& bytes, std::vector<AccessUnit>* units);

// ---------------------------------------------------------------------------
// Streaming input.

// A file or standard input ("-") read through a window that grows only to
// what the caller asks for.
class ByteSource {
 public:
  ByteSource() = default;
  ~ByteSource();
  ByteSource(const ByteSource&) = delete;
  ByteSource& operator=(const ByteSource&) = delete;

  // False with errno set when the file cannot be opened.
  bool Open(const std::string& path);
  // Reads memory instead of a file (tests, fuzz targets).
  void OpenMemory(const uint8_t* data, size_t size);
  // Makes at least n bytes available from the current position (fewer at
  // the end of the input or on a read error); returns what is available.
  size_t Fill(size_t n);
  const uint8_t* data() const { return buffer_.data() + start_; }
  size_t available() const { return end_ - start_; }
  void Skip(size_t n);  // at most available()
  // Bytes consumed since the start.
  uint64_t position() const { return consumed_; }
  bool atEnd() { return Fill(1) == 0; }
  int readError() const { return readErrno_; }  // errno of a failed read, 0 if none
  bool isStdin() const { return stdin_; }
  // Size of a regular file, 0 when unknown (pipes, standard input).
  uint64_t fileSize() const { return fileSize_; }

 private:
  FILE* f_ = nullptr;
  bool stdin_ = false;
  const uint8_t* memory_ = nullptr;
  size_t memorySize_ = 0, memoryPos_ = 0;
  std::vector<uint8_t> buffer_;
  size_t start_ = 0, end_ = 0;
  uint64_t consumed_ = 0, fileSize_ = 0;
  bool eof_ = false;
  int readErrno_ = 0;
};

// The fields of an ADTS header that the readers look at.
struct AdtsHeader {
  int id = 0, layer = 0, protectionAbsent = 1, profile = 0, sfIndex = 0, channelConfig = 0;
  size_t frameLength = 0;  // aac_frame_length, header included
  int blocks = 1;          // number_of_raw_data_blocks_in_frame + 1
  size_t headerLength() const { return protectionAbsent ? 7 : 9; }
};

// Reads the header at p (n >= 7 bytes); false when there is no syncword.
bool ReadAdtsHeader(const uint8_t* p, size_t n, AdtsHeader* h);

// A header that could start a real stream: syncword, layer 0, a table rate
// and a frame length that holds at least the header.
bool AdtsHeaderLooksSound(const AdtsHeader& h);

// Bytes of the ID3v2 tags at the start of p (0 when there is none; a tag
// longer than n counts in full).
size_t Id3v2Length(const uint8_t* p, size_t n);

// What an input is, from its first bytes (ID3v2 tags skipped first).
enum class InputKind { kAdts, kAdif, kRaw, kContainer, kUnknown };
struct Sniffed {
  InputKind kind = InputKind::kUnknown;
  size_t skip = 0;             // bytes before the stream (ID3v2 tags, junk before the first ADTS frame)
  std::string containerName;   // kContainer: what the magic says ("MP4", "Matroska", ...)
  bool rawChainOk = false;     // the unit sizes of the window chain up as raw access units do
};
// head: the first bytes of the input (as many as are available, up to a
// window of 64 KiB plus what the ID3v2 tags take); atEnd: head is the whole input.
Sniffed SniffInput(const uint8_t* head, size_t n, bool atEnd);

// ADTS frames one by one, as SplitAdts finds them: a syncword whose frame
// length holds a header and fits in the input; other bytes are skipped.
class AdtsReader {
 public:
  explicit AdtsReader(ByteSource* src) : src_(src) {}
  // The next frame (valid until the next call), or false at the end.
  bool Next(const uint8_t** frame, size_t* size);
  // The header of the frame after the one Next returned, when it is within
  // reach (false at the end or when those bytes are no header).
  bool PeekFollowing(AdtsHeader* h);
  uint64_t skippedBytes() const { return skipped_; }
  // At the end: whether the input ended inside a frame (its bytes were skipped).
  bool truncated() const { return truncated_; }

 private:
  ByteSource* src_;
  size_t pendingSkip_ = 0;  // bytes of the frame returned last, dropped on the next call
  uint64_t skipped_ = 0;
  bool truncated_ = false;
};

// Raw access units: a 4-byte little-endian size, then the unit.
class RawUnitReader {
 public:
  explicit RawUnitReader(ByteSource* src) : src_(src) {}
  // The next unit, or false at the end; *truncated is set when the input
  // ended inside a size or a unit (the bytes present are dropped).
  bool Next(const uint8_t** unit, size_t* size, bool* truncated);
  // Units larger than this are taken as a damaged size: the rest of the input is dropped.
  static constexpr size_t kMaxUnit = 1u << 20;

 private:
  ByteSource* src_;
  size_t pendingSkip_ = 0;
};

}  // namespace kvaacdec
