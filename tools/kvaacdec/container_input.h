// Containers through libavformat (MP4/M4A, Matroska/WebM, MPEG-TS, ...):
// the AAC track's description and its packets, as TrackFeed takes them.
// Only the demultiplexer is used; the audio is decoded by our library.
#pragma once

#include <memory>
#include <string>

#include "track_feed.h"

namespace kvaacdec {

class ContainerReader {
 public:
  ContainerReader();
  ~ContainerReader();
  ContainerReader(const ContainerReader&) = delete;
  ContainerReader& operator=(const ContainerReader&) = delete;

  // Opens the file and picks the track: `track` is the container's stream
  // number (as ffprobe numbers them), -1 for the first AAC audio stream.
  // False with a one-line reason (not a container, no AAC audio, ...).
  bool Open(const std::string& path, int track, std::string* error);
  const TrackInfo& info() const;
  std::string formatName() const;  // "mp4", "matroska", "mpegts", ...
  int streamIndex() const;
  // The track's length in seconds as the container states it (-1 unknown).
  double durationSeconds() const;
  // The next packet of the track (valid until the next call); false at the
  // end, with *error set when the file is damaged or ends early.
  bool Next(TrackPacket* packet, std::string* error);
  // After the last packet: whether the file ended early (a packet cut
  // short, or fewer packets than the container declares).
  bool Truncated() const;
  // Fraction of the file read so far (0 when unknown).
  double progress() const;

 private:
  bool OpenPass(const std::string& path, int track, bool ignoreEditList, std::string* error);
  struct State;
  std::unique_ptr<State> s_;
};

}  // namespace kvaacdec
