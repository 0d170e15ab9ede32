// kvaacdec as a user meets it: standard input and output, leading junk,
// format changes, output names and overwriting, write errors, RF64, help
// and usage errors, the progress line on a terminal, and flat memory.
#include <gtest/gtest.h>
#include <fcntl.h>
#include <poll.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <csignal>
#include <cstdlib>
#include <cstring>

#include "kvaacdec_cli.h"
#include "pcm_sink.h"

namespace {

using namespace kvaacdec_test;

const Bytes& ExampleBytes() {
  static const Bytes b = ReadBytes(Example());
  return b;
}

// The example's frames as raw access units (4-byte sizes), configuration 1210.
Bytes ExampleAsRawUnits() {
  const Bytes& f = ExampleBytes();
  Bytes au;
  for (size_t pos = 0; pos + 7 <= f.size();) {
    const size_t len = ((size_t)(f[pos + 3] & 3) << 11) | ((size_t)f[pos + 4] << 3) | (f[pos + 5] >> 5);
    const uint32_t n = (uint32_t)len - 7;
    for (int k = 0; k < 4; ++k) au.push_back((uint8_t)(n >> (8 * k)));
    au.insert(au.end(), f.begin() + (long)pos + 7, f.begin() + (long)(pos + len));
    pos += len;
  }
  return au;
}

TEST(KvaacdecStreaming, PipeDecodeEqualsFileDecode) {
  WriteFile(Tmp("example.au"), ExampleAsRawUnits());
  struct Case {
    std::string input, options;
  } cases[] = {{Example(), ""}, {Tmp("example.au"), " --asc-hex 1210"}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.input);
    const CliRun file = Cli("decode " + Quote(c.input) + c.options + " -o -");
    const CliRun pipe = Cli("decode -" + c.options + " -o - < " + Quote(c.input));
    const CliRun cat = Cli("decode -" + c.options + " -o - --wav < " + Quote(c.input));
    ASSERT_EQ(file.status, 0) << file.err;
    ASSERT_EQ(pipe.status, 0) << pipe.err;
    EXPECT_EQ(file.out.size(), 131u * 4096);
    EXPECT_EQ(pipe.out, file.out);
    EXPECT_EQ(pipe.err, "");
    // WAV on a pipe: the sizes stay "unknown" for streaming readers.
    ASSERT_EQ(cat.status, 0);
    const Bytes wav(cat.out.begin(), cat.out.end());
    ASSERT_EQ(wav.size(), 44 + file.out.size());
    EXPECT_EQ(Le32(wav, 4), 0xFFFFFFFFu);
    EXPECT_EQ(Le32(wav, 40), 0xFFFFFFFFu);
    EXPECT_EQ(Bytes(wav.begin() + 44, wav.end()), Bytes(file.out.begin(), file.out.end()));
  }
  // Through cat as the issue shows it.
  const CliRun cat = Cli("decode - -o - < /dev/null");
  EXPECT_EQ(cat.status, 1);
  std::string out;
  const std::string cmd = "cat " + Quote(Example()) + " | " + KVAAC_CLI_PATH + " decode - -o - | cmp - " + Quote(Tmp("file.raw"));
  ASSERT_EQ(Cli("decode -y " + Quote(Example()) + " -o " + Quote(Tmp("file.raw"))).status, 0);
  EXPECT_EQ(kvaac_test::RunCommand(cmd, &out), 0) << out;
}

TEST(KvaacdecStreaming, Id3TagsAndJunkBeforeTheFirstFrame) {
  const Bytes& ex = ExampleBytes();
  ASSERT_EQ(Cli("decode -y " + Quote(Example()) + " -o " + Quote(Tmp("plain.raw"))).status, 0);
  const Bytes want = ReadBytes(Tmp("plain.raw"));
  auto id3 = [](size_t body, uint8_t flags) {
    Bytes t = {'I', 'D', '3', 4, 0, flags, (uint8_t)(body >> 21 & 0x7F), (uint8_t)(body >> 14 & 0x7F),
               (uint8_t)(body >> 7 & 0x7F), (uint8_t)(body & 0x7F)};
    for (size_t i = 0; i < body; ++i) t.push_back((uint8_t)(i * 7));  // any bytes, syncwords too
    if (flags & 0x10) t.insert(t.end(), {'3', 'D', 'I', 4, 0, flags, 0, 0, 0, 0});
    return t;
  };
  Bytes junk(300);
  for (size_t i = 0; i < junk.size(); ++i) junk[i] = (uint8_t)(i % 2 ? 0xFF : 0xF1 + i % 3);  // false syncwords
  struct Case {
    std::string name;
    Bytes prefix;
  } cases[] = {
      {"one zero byte", {0}},
      {"ID3v2 tag", id3(3000, 0)},
      {"ID3v2 tag with footer and a second tag", [&] {
         Bytes b = id3(500, 0x10), c = id3(70000, 0);
         b.insert(b.end(), c.begin(), c.end());
         return b;
       }()},
      {"junk with false syncwords", junk},
      {"ID3v2 tag, then junk", [&] {
         Bytes b = id3(100, 0);
         b.insert(b.end(), junk.begin(), junk.end());
         return b;
       }()},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Bytes file = c.prefix;
    file.insert(file.end(), ex.begin(), ex.end());
    WriteFile(Tmp("tagged.aac"), file);
    const CliRun r = Cli("decode -y " + Quote(Tmp("tagged.aac")) + " -o " + Quote(Tmp("tagged.raw")));
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(ReadBytes(Tmp("tagged.raw")), want);
    const CliRun piped = Cli("decode - -o - < " + Quote(Tmp("tagged.aac")));
    EXPECT_EQ(Bytes(piped.out.begin(), piped.out.end()), want);
    EXPECT_EQ(Cli("info " + Quote(Tmp("tagged.aac"))).status, 0);
  }
}

TEST(KvaacdecStreaming, FormatChangeMidStream) {
  const Bytes stereo22 = ReadBytes(Fixture("lc_22050_s.aac")), mono22 = ReadBytes(Fixture("lc_22050_m.aac"));
  ASSERT_FALSE(stereo22.empty() || mono22.empty());
  ASSERT_EQ(Cli("decode -y " + Quote(Example()) + " -o " + Quote(Tmp("first.raw"))).status, 0);
  // 44100 Hz stereo, then 22050 Hz stereo: the output keeps what came
  // before the change; the line names the unit and both formats.
  Bytes file = ExampleBytes();
  file.insert(file.end(), stereo22.begin(), stereo22.end());
  WriteFile(Tmp("change.aac"), file);
  const CliRun r = Cli("decode -y " + Quote(Tmp("change.aac")) + " -o " + Quote(Tmp("change.wav")));
  EXPECT_EQ(r.status, 3);
  EXPECT_NE(r.err.find("change.aac: access unit 131 changes the format from 44100 Hz stereo to 22050 Hz stereo"),
            std::string::npos)
      << r.err;
  const Bytes wavBytes = ReadBytes(Tmp("change.wav"));
  const Wav w = ParseWav(wavBytes);
  EXPECT_EQ(w.rate, 44100);
  EXPECT_EQ(Bytes(wavBytes.begin() + (long)w.dataOffset, wavBytes.end()), ReadBytes(Tmp("first.raw")));
  // Stereo then mono at the same rate: --channels 2 keeps one output
  // format, so the decode goes on through the change.
  file = stereo22;
  file.insert(file.end(), mono22.begin(), mono22.end());
  WriteFile(Tmp("mono.aac"), file);
  const CliRun same = Cli("decode -y --channels 2 " + Quote(Tmp("mono.aac")) + " -o " + Quote(Tmp("mono.raw")));
  EXPECT_EQ(same.status, 0) << same.err;
  EXPECT_EQ(ReadBytes(Tmp("mono.raw")).size(), (14u + 6u) * 4096);
  const CliRun stop = Cli("decode -y " + Quote(Tmp("mono.aac")) + " -o " + Quote(Tmp("mono.raw")));
  EXPECT_EQ(stop.status, 3);
  EXPECT_NE(stop.err.find("from 22050 Hz stereo to 22050 Hz mono"), std::string::npos) << stop.err;
  EXPECT_EQ(ReadBytes(Tmp("mono.raw")).size(), 14u * 4096);
}

TEST(KvaacdecOutput, DefaultNameOverwriteAndOutputIsInput) {
  const std::string dir = Tmp("names");
  std::string out;
  kvaac_test::RunCommand("rm -rf " + Quote(dir) + " && mkdir -p " + Quote(dir), &out);
  const std::string song = dir + "/Song.AAC";
  WriteFile(song, ExampleBytes());
  // INPUT's name with .wav, beside it; a second run refuses to overwrite.
  const CliRun first = Cli("decode " + Quote(song));
  ASSERT_EQ(first.status, 0) << first.err;
  const Wav w = ReadWav(dir + "/Song.wav");
  EXPECT_TRUE(w.ok);
  EXPECT_EQ(w.frames(), 131u * 1024);
  const CliRun again = Cli("decode " + Quote(song));
  EXPECT_EQ(again.status, 1);
  EXPECT_NE(again.err.find("Song.wav: already exists (use -y to overwrite)"), std::string::npos) << again.err;
  EXPECT_EQ(Cli("decode -y " + Quote(song)).status, 0);
  // The output is the input, by name or through another path; even with -y.
  for (const std::string& o : {song, dir + "/./Song.AAC"}) {
    const CliRun same = Cli("decode -y " + Quote(song) + " -o " + Quote(o));
    EXPECT_EQ(same.status, 1) << o;
    EXPECT_NE(same.err.find("the output is the input file"), std::string::npos) << same.err;
  }
  EXPECT_EQ(ReadBytes(song), ExampleBytes());
  // Extensions in any case: .WAV is WAV; devices are written without -y.
  ASSERT_EQ(Cli("decode -y " + Quote(song) + " -o " + Quote(dir + "/UPPER.WAV")).status, 0);
  EXPECT_TRUE(ReadWav(dir + "/UPPER.WAV").ok);
  EXPECT_EQ(Cli("decode " + Quote(song) + " -o /dev/null").status, 0);
  // A file without an extension gets .wav added.
  WriteFile(dir + "/noext", ExampleBytes());
  EXPECT_EQ(Cli("decode " + Quote(dir + "/noext")).status, 0);
  EXPECT_TRUE(ReadWav(dir + "/noext.wav").ok);
}

TEST(KvaacdecOutput, EmptyInputAndRateOnPlainAac) {
  WriteFile(Tmp("empty.aac"), {});
  for (const std::string& args : {Quote(Tmp("empty.aac")), Quote(Tmp("empty.aac")) + " --asc-hex 1210", std::string("- < /dev/null")}) {
    const CliRun r = Cli("decode -y " + args + " -o " + Quote(Tmp("empty.wav")));
    EXPECT_EQ(r.status, 1) << args;
    EXPECT_NE(r.err.find("empty input"), std::string::npos) << r.err;
    EXPECT_EQ(Cli("info " + args).status, 1) << args;
  }
  // The 8/16 kHz converter runs with band replication only: said, not silent.
  const CliRun rate = Cli("decode -y --rate 8000 " + Quote(Example()) + " -o " + Quote(Tmp("rate.wav")));
  EXPECT_EQ(rate.status, 0);
  EXPECT_NE(rate.err.find("--rate 8000 ignored"), std::string::npos) << rate.err;
  EXPECT_EQ(ReadWav(Tmp("rate.wav")).rate, 44100);
}

TEST(KvaacdecOutput, WriteErrorsGiveTheReasonAndLeaveNoPartialFile) {
  const CliRun full = Cli("decode " + Quote(Example()) + " -o /dev/full");
  EXPECT_EQ(full.status, 1);
  EXPECT_NE(full.err.find("/dev/full: write failed: No space left on device"), std::string::npos) << full.err;
  const CliRun info = Cli("info " + Quote(Example()) + " > /dev/full");
  EXPECT_EQ(info.status, 1);
  EXPECT_NE(info.err.find("standard output: write failed: No space left on device"), std::string::npos) << info.err;
  const CliRun raw = Cli("decode " + Quote(Example()) + " -o - > /dev/full");
  EXPECT_EQ(raw.status, 1);
  // A file-size limit stands in for a full disk: the partial file goes.
  std::remove(Tmp("limited.wav").c_str());
  std::string out;
  const int status = kvaac_test::RunCommand("ulimit -f 64; " + std::string(KVAAC_CLI_PATH) + " decode " + Quote(Example()) +
                                                " -o " + Quote(Tmp("limited.wav")) + " 2>&1",
                                            &out);
  EXPECT_EQ(status, 1) << out;
  EXPECT_NE(out.find("write failed: File too large (partial file removed)"), std::string::npos) << out;
  EXPECT_FALSE(kvaac_test::FileExists(Tmp("limited.wav")));
}

TEST(KvaacdecOutput, WavBeyondTheRiffLimitBecomesRf64) {
  // The writer with a lowered limit (the real one is 4 GiB): RF64 with the
  // sizes in its ds64 chunk, the data intact; below the limit plain RIFF.
  std::vector<int16_t> pcm(1000);
  for (size_t i = 0; i < pcm.size(); ++i) pcm[i] = (int16_t)(i * 37 - 9000);
  for (size_t samples : {400u, 1000u}) {
    SCOPED_TRACE(samples);
    kvaacdec::PcmSink sink(1000);
    ASSERT_TRUE(sink.Open(Tmp("rf64.wav"), true, 2, 48000));
    ASSERT_TRUE(sink.Write(pcm.data(), samples / 2));
    ASSERT_TRUE(sink.Write(pcm.data() + samples / 2, samples - samples / 2));
    ASSERT_TRUE(sink.Close());
    const Bytes b = ReadBytes(Tmp("rf64.wav"));
    const Wav w = ParseWav(b);
    const bool big = 36 + samples * 2 > 1000;
    EXPECT_EQ(sink.rf64(), big);
    EXPECT_EQ(w.rf64, big);
    ASSERT_TRUE(w.ok);
    EXPECT_EQ(w.channels, 2);
    EXPECT_EQ(w.rate, 48000);
    EXPECT_EQ(w.dataBytes, samples * 2);
    EXPECT_EQ(b.size(), (big ? 80 : 44) + samples * 2);
    EXPECT_TRUE(std::equal(w.samples.begin(), w.samples.end(), pcm.begin()));
    if (big) {
      EXPECT_EQ(std::string(b.begin() + 12, b.begin() + 16), "ds64");
      EXPECT_EQ(Le64(b, 20), b.size() - 8);                // RIFF size
      EXPECT_EQ(Le64(b, 36), samples / 2);                 // sample frames
    } else {
      EXPECT_EQ(Le32(b, 4), b.size() - 8);
    }
  }
}

TEST(KvaacdecUsage, HelpOnStandardOutput) {
  for (const char* args : {"--help", "-h", "help", "help decode", "help info", "decode --help", "info -h",
                                  "decode x.aac -h"}) {
    const CliRun r = Cli(args);
    EXPECT_EQ(r.status, 0) << args;
    EXPECT_EQ(r.out.rfind("usage: kvaacdec decode", 0), 0u) << args;
    EXPECT_NE(r.out.find("exit status: 0 success, 1"), std::string::npos) << args;
    EXPECT_EQ(r.err, "") << args;
  }
  EXPECT_NE(Cli("help decode").out.find("\n  --no-gapless "), std::string::npos);
  EXPECT_EQ(Cli("help info").out.find("\n  --no-gapless "), std::string::npos);
}

TEST(KvaacdecUsage, UsageErrorsAreOneLineWithAPointerToHelp) {
  const std::string ex = Quote(Example()), out = " -o " + Quote(Tmp("usage.raw"));
  const std::string cases[] = {
      "",
      "frobnicate x",
      "decode",
      "decode -",  // standard input needs -o
      "decode " + ex + " -o",
      "decode " + ex + out + " --drop 5,99999999999999999999",
      "decode " + ex + out + " --drop every:99999999999999999999999",
      "decode " + ex + out + " --drop random:1e999:1",
      "decode " + ex + out + " --drop random:5:99999999999",
      "decode " + ex + out + " --drop +3",
      "decode " + ex + out + " --channels 2x",
      "decode " + ex + out + " --rate 16000.0",
      "decode " + ex + out + " --track -1",
      "decode " + ex + out + " --track 99999999999999999999",
      "info " + ex + " -y",
      "decode " + ex + out + " extra",
  };
  for (const std::string& args : cases) {
    const CliRun r = Cli(args);
    EXPECT_EQ(r.status, 2) << args;
    EXPECT_EQ(r.out, "") << args;
    EXPECT_EQ(std::count(r.err.begin(), r.err.end(), '\n'), 1) << args << ": " << r.err;
    EXPECT_NE(r.err.find("(see kvaacdec --help)"), std::string::npos) << args << ": " << r.err;
  }
}

// Runs a shell command on a pseudo-terminal (its standard output and error)
// and returns what the terminal showed.
std::string OnTerminal(const std::string& command, int* status) {
  const int master = posix_openpt(O_RDWR | O_NOCTTY);
  if (master < 0 || grantpt(master) != 0 || unlockpt(master) != 0) return "";
  const std::string slave = ptsname(master);
  const pid_t pid = fork();
  if (pid == 0) {
    setsid();
    const int s = open(slave.c_str(), O_RDWR);
    dup2(s, 1);
    dup2(s, 2);
    close(master);
    execl("/bin/sh", "sh", "-c", command.c_str(), (char*)nullptr);
    _exit(127);
  }
  std::string shown;
  char buf[4096];
  for (;;) {
    pollfd p = {master, POLLIN, 0};
    if (poll(&p, 1, 20000) <= 0) break;
    const ssize_t n = read(master, buf, sizeof buf);
    if (n <= 0) break;  // EIO once the terminal's last writer is gone
    shown.append(buf, (size_t)n);
  }
  int st = 0;
  waitpid(pid, &st, 0);
  close(master);
  *status = WIFEXITED(st) ? WEXITSTATUS(st) : -1;
  return shown;
}

TEST(KvaacdecProgress, ProgressLineAndSummaryOnATerminalOnly) {
  // The input arrives in two parts a second apart: the line is redrawn in between.
  const std::string ex = Quote(Example());
  const std::string feed = "(cat " + ex + "; sleep 1; cat " + ex + ") | " + KVAAC_CLI_PATH + " decode - -y -o " +
                           Quote(Tmp("progress.raw"));
  int status = -1;
  const std::string shown = OnTerminal(feed, &status);
  EXPECT_EQ(status, 0) << shown;
  // A redrawn line (carriage returns, no new lines), then one summary line.
  EXPECT_NE(shown.find("\rkvaacdec: 0:0"), std::string::npos) << shown;
  EXPECT_NE(shown.find("x real time"), std::string::npos) << shown;
  EXPECT_NE(shown.find("kvaacdec: -: 0:06.1 decoded (44100 Hz stereo) to "), std::string::npos) << shown;
  EXPECT_NE(shown.find(", 262 access units, 0 failed, 0 lost or concealed"), std::string::npos) << shown;
  EXPECT_EQ(std::count(shown.begin(), shown.end(), '\n'), 1) << shown;
  // -q: nothing; a file's decode on a terminal: just the summary.
  EXPECT_EQ(OnTerminal(feed + " -q", &status), "");
  const std::string file = OnTerminal(std::string(KVAAC_CLI_PATH) + " decode -y " + ex + " -o " + Quote(Tmp("p.raw")), &status);
  EXPECT_NE(file.find("0:03.0 decoded"), std::string::npos) << file;
  // Not a terminal: nothing at all (the other tests check that stderr stays empty).
  EXPECT_EQ(Cli("decode -y " + ex + " -o " + Quote(Tmp("p.raw"))).err, "");
}

#if defined(__SANITIZE_ADDRESS__)
#define KVAAC_TEST_SANITIZED 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define KVAAC_TEST_SANITIZED 1
#endif
#endif

// Peak resident memory (KiB) of kvaacdec decoding `copies` concatenated
// copies of the example from a pipe to /dev/null.
long PeakMemoryKib(size_t copies) {
  int fds[2];
  if (pipe(fds) != 0) return -1;
  const pid_t pid = fork();
  if (pid == 0) {
    dup2(fds[0], 0);
    close(fds[0]);
    close(fds[1]);
    const int null = open("/dev/null", O_WRONLY);
    dup2(null, 1);
    const std::string cmd = std::string("exec ") + KVAAC_CLI_PATH + " decode -q - -o -";
    execl("/bin/sh", "sh", "-c", cmd.c_str(), (char*)nullptr);
    _exit(127);
  }
  close(fds[0]);
  signal(SIGPIPE, SIG_IGN);
  const Bytes& ex = ExampleBytes();
  for (size_t i = 0; i < copies; ++i)
    for (size_t done = 0; done < ex.size();) {
      const ssize_t n = write(fds[1], ex.data() + done, ex.size() - done);
      if (n <= 0) break;
      done += (size_t)n;
    }
  close(fds[1]);
  int st = 0;
  rusage ru{};
  if (wait4(pid, &st, 0, &ru) != pid || !WIFEXITED(st) || WEXITSTATUS(st) != 0) return -1;
  return ru.ru_maxrss;
}

TEST(KvaacdecStreaming, PeakMemoryDoesNotGrowWithTheInputsLength) {
#ifdef KVAAC_TEST_SANITIZED
  GTEST_SKIP() << "the sanitizers' own memory use hides the decoder's";
#endif
  if (std::string(KVAAC_CLI_PATH).find(' ') != std::string::npos) GTEST_SKIP() << "kvaacdec runs under an emulator";
  // The example lasts 3.04 s: 20 copies are a minute, 1200 an hour.
  const long minute = PeakMemoryKib(20), hour = PeakMemoryKib(1200);
  std::printf("peak memory: 1-minute input %ld KiB, 60-minute input %ld KiB\n", minute, hour);
  ASSERT_GT(minute, 0);
  ASSERT_GT(hour, 0);
  EXPECT_LT(std::labs(hour - minute), 1024);
}

}  // namespace
