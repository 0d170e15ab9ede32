/*
 * Opens a media file through libavformat, picks one AAC audio stream and hands out its packets one
 * at a time. Open does the setup through OpenPass, and for MP4 and MOV it may run that a second
 * time, because the first pass then serves to learn where the edit list starts. State holds the
 * open input, the current packet and the counters, and the description, progress and truncation
 * calls read what the last pass and Next left there. Open has to succeed before Next, which reads
 * into the packet that OpenPass allocates as its last step.
 */
#include "container_input.h"

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavutil/avutil.h>
}

#include <cstring>

namespace kvaacdec {

// The reader on libavformat.
class LavfReader final : public ContainerSource {
 public:
  LavfReader();
  ~LavfReader() override;
  bool Open(const std::string& path, int track, std::string* error) override;
  const TrackInfo& info() const override;
  std::string formatName() const override;
  int streamIndex() const override;
  double durationSeconds() const override;
  bool Next(TrackPacket* packet, std::string* error) override;
  bool Truncated() const override;
  double progress() const override;

 private:
  // Fills State from one opening of the file. Before running it again the packet must be freed and
  // the input closed, as Open does, since it assigns both pointers anew.
  bool OpenPass(const std::string& path, int track, bool ignoreEditList, std::string* error);
  struct State;
  std::unique_ptr<State> s_;
};

// Owns the input and the packet through raw pointers, which ~LavfReader releases. A stream of -1
// means none is chosen, a duration of -1 means unknown, and packets counts those of the chosen
// stream.
struct LavfReader::State {
  AVFormatContext* fmt = nullptr;
  AVPacket* packet = nullptr;
  int stream = -1;
  TrackInfo info;
  double duration = -1;
  int64_t fileSize = 0;
  int64_t packets = 0;
  bool truncated = false;
};

namespace {

std::string AvError(int code) {
  char text[AV_ERROR_MAX_STRING_SIZE] = {0};
  av_strerror(code, text, sizeof text);
  return text;
}

const char* MediaName(AVMediaType t) {
  const char* n = av_get_media_type_string(t);
  return n != nullptr ? n : "unknown";
}

std::string CodecName(AVCodecID id) {
  const char* n = avcodec_get_name(id);
  std::string s = n != nullptr ? n : "unknown";
  // The cast matters because toupper is undefined for negative char values.
  for (char& c : s) c = (char)std::toupper((unsigned char)c);
  return s;
}

}  // namespace

LavfReader::LavfReader() : s_(new State) {}

LavfReader::~LavfReader() {
  if (s_->packet != nullptr) av_packet_free(&s_->packet);
  if (s_->fmt != nullptr) avformat_close_input(&s_->fmt);
}

bool LavfReader::Open(const std::string& path, int track, std::string* error) {
  // Our own one-line messages replace libavformat's log.
  av_log_set_level(AV_LOG_QUIET);
  if (!OpenPass(path, track, false, error)) return false;
  const std::string name = s_->fmt->iformat->name;
  if (name.find("mp4") == std::string::npos && name.find("mov") == std::string::npos) return true;
  // MP4: libavformat applies the edit list by dropping the packets outside
  // it, but band replication's delay needs the decode to run on past the
  // edit's end. So the edit list's start and length are read here, and the
  // packets again with the edit list ignored: the first packet libavformat
  // keeps (found by its file position) tells where the edit starts.
  TrackPacket first;
  std::string readError;
  // Without a first packet there is no file position to look for, so the first pass stays in place
  // and editSkip keeps its default.
  if (!Next(&first, &readError)) return true;
  // Copied now because the packet and the input they come from are released below. The byte
  // position identifies the packet in both passes, while its timestamp may be shifted by the edit
  // list.
  const int64_t firstPos = s_->packet->pos, skip = first.skipStart;
  const int64_t duration = s_->info.duration;
  const int stream = s_->stream;
  av_packet_free(&s_->packet);
  avformat_close_input(&s_->fmt);
  const double seconds = s_->duration;
  // Clears what the first pass left, since OpenPass sets some fields only when the file provides
  // them. The packet read above must not stay in the count either, or Truncated could miss a lost
  // one.
  s_->info = TrackInfo{};
  s_->packets = 0;
  s_->truncated = false;
  // Passes the stream number already chosen, so both passes describe the same track even when the
  // caller asked for -1.
  if (!OpenPass(path, stream, true, error)) return false;
  AVStream* st = s_->fmt->streams[s_->stream];
  int64_t firstTs = AV_NOPTS_VALUE, editTs = AV_NOPTS_VALUE;
  const int entries = avformat_index_get_entries_count(st);
  for (int i = 0; i < entries; ++i) {
    const AVIndexEntry* e = avformat_index_get_entry(st, i);
    if (e == nullptr) continue;
    if (firstTs == AV_NOPTS_VALUE || e->timestamp < firstTs) firstTs = e->timestamp;
    if (e->pos == firstPos && editTs == AV_NOPTS_VALUE) editTs = e->timestamp;
  }
  // The second pass saw the track without its edit list, so the edited lengths from the first pass
  // are put back.
  s_->info.duration = duration;
  s_->duration = seconds;
  // With a lowest index timestamp of 0, the edit's first packet at 1024 and 1088 to skip inside
  // that packet, editSkip is 1024 - 0 + 1088 = 2112. If no index entry has the packet's position,
  // it keeps its default.
  if (firstTs != AV_NOPTS_VALUE && editTs != AV_NOPTS_VALUE) s_->info.editSkip = editTs - firstTs + skip;
  return true;
}

bool LavfReader::OpenPass(const std::string& path, int track, bool ignoreEditList, std::string* error) {
  AVDictionary* options = nullptr;
  if (ignoreEditList) av_dict_set(&options, "ignore_editlist", "1", 0);
  // Reading the stream parameters may open libavcodec's decoders: no
  // decoder is allowed (the parameters come from the headers and parsers).
  av_dict_set(&options, "codec_whitelist", "none", 0);
  int r = avformat_open_input(&s_->fmt, path.c_str(), nullptr, &options);
  // avformat_open_input leaves the options it did not use in the dictionary, so it is freed on
  // success and failure alike. A failed open also frees the context and nulls fmt.
  av_dict_free(&options);
  if (r < 0) {
    *error = "libavformat cannot read it (" + AvError(r) + ")";
    return false;
  }
  r = avformat_find_stream_info(s_->fmt, nullptr);
  if (r < 0) {
    *error = "cannot read the container's streams (" + AvError(r) + ")";
    return false;
  }
  const unsigned n = s_->fmt->nb_streams;
  if (track >= 0) {
    if ((unsigned)track >= n) {
      *error = "no track " + std::to_string(track) + " (the file has " + std::to_string(n) + " stream" +
               (n == 1 ? "" : "s") + ", numbered from 0)";
      return false;
    }
    const AVCodecParameters* p = s_->fmt->streams[track]->codecpar;
    if (p->codec_type != AVMEDIA_TYPE_AUDIO || p->codec_id != AV_CODEC_ID_AAC) {
      *error = "track " + std::to_string(track) + " is " + CodecName(p->codec_id) + " " + MediaName(p->codec_type) +
               (p->codec_id == AV_CODEC_ID_AAC_LATM ? " (AAC in LATM framing is not supported)" : ", not AAC audio");
      return false;
    }
    s_->stream = track;
  } else {
    // Takes the first AAC stream; firstAudio only serves to name the codec in the error. With
    // video, MP3 and AAC as streams 0, 1 and 2, firstAudio is 1 and stream becomes 2. The check
    // after the loop relies on stream being -1 on entry.
    int firstAudio = -1;
    for (unsigned i = 0; i < n; ++i) {
      const AVCodecParameters* p = s_->fmt->streams[i]->codecpar;
      if (p->codec_type != AVMEDIA_TYPE_AUDIO) continue;
      if (firstAudio < 0) firstAudio = (int)i;
      if (p->codec_id == AV_CODEC_ID_AAC) {
        s_->stream = (int)i;
        break;
      }
    }
    if (s_->stream < 0) {
      if (firstAudio < 0) {
        *error = "no audio stream in this " + formatName() + " file";
      } else {
        const AVCodecParameters* p = s_->fmt->streams[firstAudio]->codecpar;
        *error = "the audio is " + CodecName(p->codec_id) +
                 (p->codec_id == AV_CODEC_ID_AAC_LATM ? " (AAC in LATM framing is not supported)" : ", not AAC") +
                 " (stream " + std::to_string(firstAudio) + ")";
      }
      return false;
    }
  }
  for (unsigned i = 0; i < n; ++i)
    if ((int)i != s_->stream) s_->fmt->streams[i]->discard = AVDISCARD_ALL;

  const AVStream* st = s_->fmt->streams[s_->stream];
  const AVCodecParameters* p = st->codecpar;
  TrackInfo& info = s_->info;
  if (p->extradata != nullptr && p->extradata_size > 0) info.extradata.assign(p->extradata, p->extradata + p->extradata_size);
  info.timeBaseNum = st->time_base.num;
  info.timeBaseDen = st->time_base.den;
  info.sampleRate = p->sample_rate;
  info.channels = p->ch_layout.nb_channels;
  info.initialPadding = p->initial_padding;
  info.frames = st->nb_frames;
  if (st->duration != AV_NOPTS_VALUE && st->duration > 0 && st->time_base.den > 0) {
    // For example, 441000 ticks at a time base of 1/44100 give 10 seconds.
    s_->duration = (double)st->duration * st->time_base.num / st->time_base.den;
    // MP4 states the length in samples of its timescale (after the edit
    // list); other containers' durations are estimates or milliseconds.
    const std::string name = s_->fmt->iformat->name;
    if (name.find("mp4") != std::string::npos || name.find("mov") != std::string::npos) info.duration = st->duration;
  } else if (s_->fmt->duration != AV_NOPTS_VALUE && s_->fmt->duration > 0) {
    // The whole file's length, in microseconds, stands in when the stream states none.
    s_->duration = (double)s_->fmt->duration / AV_TIME_BASE;
  }
  const AVDictionaryEntry* smpb = av_dict_get(st->metadata, "iTunSMPB", nullptr, 0);
  if (smpb == nullptr) smpb = av_dict_get(s_->fmt->metadata, "iTunSMPB", nullptr, 0);
  if (smpb != nullptr && smpb->value != nullptr) info.itunSmpb = smpb->value;
  // avio_size returns a negative code when the size is unknown, and progress then reports 0.
  if (s_->fmt->pb != nullptr) s_->fileSize = avio_size(s_->fmt->pb);
  s_->packet = av_packet_alloc();
  if (s_->packet == nullptr) {
    *error = "out of memory";
    return false;
  }
  return true;
}

const TrackInfo& LavfReader::info() const { return s_->info; }

std::string LavfReader::formatName() const {
  if (s_->fmt == nullptr || s_->fmt->iformat == nullptr) return "?";
  std::string name = s_->fmt->iformat->name;
  // libavformat names a demuxer by a comma-separated list: "mov,mp4,m4a,..." becomes "mp4", and
  // "matroska,webm" is cut to "matroska".
  if (name.find("mp4") != std::string::npos) return "mp4";
  const size_t comma = name.find(',');
  return comma == std::string::npos ? name : name.substr(0, comma);
}

int LavfReader::streamIndex() const { return s_->stream; }

bool LavfReader::Truncated() const {
  // The count is meaningful only after Next has reached the end, as packets is normally still
  // below frames until then. With frames at 0 no count is declared, and the corrupt flag alone
  // decides.
  return s_->truncated || (s_->info.frames > 0 && s_->packets < s_->info.frames);
}

double LavfReader::durationSeconds() const { return s_->duration; }

double LavfReader::progress() const {
  if (s_->fmt == nullptr || s_->fmt->pb == nullptr || s_->fileSize <= 0) return 0;
  // Uses the input's byte position, which buffering can put ahead of the packet last returned.
  const double f = (double)avio_tell(s_->fmt->pb) / (double)s_->fileSize;
  return f < 0 ? 0 : f > 1 ? 1 : f;
}

bool LavfReader::Next(TrackPacket* out, std::string* error) {
  // Lets the caller tell two false results apart: an empty error is the normal end, a text is a
  // read failure.
  error->clear();
  for (;;) {
    // Releases the previous packet's buffers, which the caller's data and newExtradata pointers
    // refer to. It also drops packets of other streams passed over below.
    av_packet_unref(s_->packet);
    const int r = av_read_frame(s_->fmt, s_->packet);
    if (r == AVERROR_EOF) return false;
    if (r < 0) {
      *error = "reading the container failed: " + AvError(r);
      return false;
    }
    if (s_->packet->stream_index != s_->stream) continue;
    ++s_->packets;
    // A packet cut short by the end of the file.
    if (s_->packet->flags & AV_PKT_FLAG_CORRUPT) s_->truncated = true;
    *out = TrackPacket{};
    out->data = s_->packet->data;
    out->size = s_->packet->size > 0 ? (size_t)s_->packet->size : 0;
    size_t size = 0;
    const uint8_t* skip = av_packet_get_side_data(s_->packet, AV_PKT_DATA_SKIP_SAMPLES, &size);
    // The side data begins with two little-endian 32-bit sample counts, for the start and the end.
    // Bytes 40 08 00 00 give 0x0840, or 2112 samples.
    if (skip != nullptr && size >= 8) {
      out->skipStart = (int64_t)((uint32_t)skip[0] | (uint32_t)skip[1] << 8 | (uint32_t)skip[2] << 16 | (uint32_t)skip[3] << 24);
      out->skipEnd = (int64_t)((uint32_t)skip[4] | (uint32_t)skip[5] << 8 | (uint32_t)skip[6] << 16 | (uint32_t)skip[7] << 24);
    }
    const uint8_t* extra = av_packet_get_side_data(s_->packet, AV_PKT_DATA_NEW_EXTRADATA, &size);
    if (extra != nullptr && size > 0) {
      out->newExtradata = extra;
      out->newExtradataSize = size;
    }
    return true;
  }
}

}  // namespace kvaacdec

// The loader finds this function by the string in kContainerModuleEntry, so both names must change
// together. C linkage keeps the symbol unmangled, and the caller owns the returned object.
extern "C" __attribute__((visibility("default"))) kvaacdec::ContainerSource* KvaacdecCreateContainerSource() {
  return new kvaacdec::LavfReader;
}
