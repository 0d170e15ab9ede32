// Containers through libavformat (MP4/M4A, Matroska/WebM, MPEG-TS, ...):
// the AAC track's description and its packets, as TrackFeed takes them.
// Only the demultiplexer is used; the audio is decoded by our library.
#pragma once

#include <memory>
#include <string>

#include "track_feed.h"

namespace kvaacdec {

// What the container module (kvaacdec-containers.so, linked with
// libavformat) implements.
class ContainerSource {
 public:
  virtual ~ContainerSource() = default;
  // Opens the file and picks the track: `track` is the container's stream
  // number (as ffprobe numbers them), -1 for the first AAC audio stream.
  // False with a one-line reason (not a container, no AAC audio, ...).
  virtual bool Open(const std::string& path, int track, std::string* error) = 0;
  virtual const TrackInfo& info() const = 0;
  virtual std::string formatName() const = 0;  // "mp4", "matroska", "mpegts", ...
  virtual int streamIndex() const = 0;
  // The track's length in seconds as the container states it (-1 unknown).
  virtual double durationSeconds() const = 0;
  // The next packet of the track (valid until the next call); false at the
  // end, with *error set when the file is damaged or ends early.
  virtual bool Next(TrackPacket* packet, std::string* error) = 0;
  // After the last packet: whether the file ended early (a packet cut
  // short, or fewer packets than the container declares).
  virtual bool Truncated() const = 0;
  // Fraction of the file read so far (0 when unknown).
  virtual double progress() const = 0;
};

// The module's one entry point.
using CreateContainerSourceFunction = ContainerSource* (*)();
constexpr const char* kContainerModuleEntry = "KvaacdecCreateContainerSource";
constexpr const char* kContainerModuleName = "kvaacdec-containers.so";

// A container reader: loads the module on the first Open (so that a decode
// of ADTS, ADIF or raw units never loads libavformat and the libraries it
// pulls in, which costs tens of milliseconds at start-up) and forwards to it.
class ContainerReader {
 public:
  ContainerReader();
  ~ContainerReader();
  ContainerReader(const ContainerReader&) = delete;
  ContainerReader& operator=(const ContainerReader&) = delete;

  // As ContainerSource::Open; also false when the module cannot be loaded.
  bool Open(const std::string& path, int track, std::string* error);
  const TrackInfo& info() const { return source_->info(); }
  std::string formatName() const { return source_->formatName(); }
  int streamIndex() const { return source_->streamIndex(); }
  double durationSeconds() const { return source_->durationSeconds(); }
  bool Next(TrackPacket* packet, std::string* error) { return source_->Next(packet, error); }
  bool Truncated() const { return source_->Truncated(); }
  double progress() const { return source_->progress(); }

 private:
  std::unique_ptr<ContainerSource> source_;
};

}  // namespace kvaacdec
