#include <random>

#include <gtest/gtest.h>

#include "wav_reader.hpp"

namespace quillmere::backend {
namespace {

void put16(std::string& out, std::uint32_t v) {
  out += static_cast<char>(v & 0xff);
  out += static_cast<char>((v >> 8) & 0xff);
}

void put32(std::string& out, std::uint32_t v) {
  put16(out, v & 0xffff);
  put16(out, v >> 16);
}

std::string chunk(std::string_view id, std::string_view body, std::uint32_t declared) {
  std::string out(id);
  put32(out, declared);
  out += body;
  return out;
}

std::string chunk(std::string_view id, std::string_view body) {
  return chunk(id, body, static_cast<std::uint32_t>(body.size()));
}

std::string fmt_body(std::uint16_t tag, std::uint16_t channels, std::uint32_t rate, std::uint16_t bits) {
  std::string body;
  put16(body, tag);
  put16(body, channels);
  put32(body, rate);
  put32(body, rate * channels * bits / 8);
  put16(body, static_cast<std::uint16_t>(channels * bits / 8));
  put16(body, bits);
  return body;
}

std::string riff(std::string_view chunks) {
  std::string out = "RIFF";
  put32(out, static_cast<std::uint32_t>(chunks.size() + 4));
  return out + "WAVE" + std::string(chunks);
}

const std::string speech_fmt = chunk("fmt ", fmt_body(1, 1, 16000, 16));
const std::string three_samples = std::string("\x01\x00\xff\xff\x00\x80", 6);  // 1, -1, -32768

TEST(BackendWavReader, ReadsTheSamplesOfSpeechFormatFiles) {
  struct Case {
    const char* what;
    std::string file;
    std::vector<std::int16_t> samples;
  };
  std::string extensible = fmt_body(0xFFFE, 1, 16000, 16);
  put16(extensible, 22);
  put16(extensible, 16);
  put32(extensible, 4);
  extensible += std::string("\x01\x00\x00\x00\x00\x00\x10\x00\x80\x00\x00\xaa\x00\x38\x9b\x71", 16);
  const Case cases[] = {
      {"plain", riff(speech_fmt + chunk("data", three_samples)), {1, -1, -32768}},
      {"empty data", riff(speech_fmt + chunk("data", "")), {}},
      {"odd LIST chunk before data is skipped with its pad byte",
       riff(speech_fmt + chunk("LIST", "abc") + '\0' + chunk("data", three_samples)),
       {1, -1, -32768}},
      {"data size larger than the file", riff(speech_fmt + chunk("data", three_samples, 0xFFFFFFFF)), {1, -1, -32768}},
      {"last odd byte ignored", riff(speech_fmt + chunk("data", three_samples + "\x05")), {1, -1, -32768}},
      {"extensible PCM", riff(chunk("fmt ", extensible) + chunk("data", three_samples)), {1, -1, -32768}},
  };
  for (const auto& c : cases) {
    auto samples = read_speech_wav(c.file);
    ASSERT_TRUE(samples.has_value()) << c.what << ": " << samples.error();
    EXPECT_EQ(*samples, c.samples) << c.what;
  }
}

TEST(BackendWavReader, RefusesOtherFilesWithAReason) {
  struct Case {
    const char* what;
    std::string file;
    const char* reason;
  };
  const Case cases[] = {
      {"empty", "", "no RIFF/WAVE header"},
      {"text", "hello, this is not audio at all", "no RIFF/WAVE header"},
      {"RIFF but not WAVE",
       "RIFF\x04\x00\x00\x00"
       "AVI ",
       "no RIFF/WAVE header"},
      {"header only", riff(""), "no fmt chunk"},
      {"fmt too short", riff(chunk("fmt ", "\x01\x00\x01\x00") + chunk("data", three_samples)), "fmt chunk too short"},
      {"fmt cut off by the end of the file", riff(chunk("fmt ", fmt_body(1, 1, 16000, 16).substr(0, 10), 16)),
       "fmt chunk too short"},
      {"data before fmt", riff(chunk("data", three_samples) + speech_fmt), "data before fmt"},
      {"no data", riff(speech_fmt + chunk("LIST", "ab")), "no data chunk"},
      {"44.1 kHz", riff(chunk("fmt ", fmt_body(1, 1, 44100, 16)) + chunk("data", three_samples)), "44100 Hz"},
      {"stereo", riff(chunk("fmt ", fmt_body(1, 2, 16000, 16)) + chunk("data", three_samples)), "2 channel(s)"},
      {"8-bit", riff(chunk("fmt ", fmt_body(1, 1, 16000, 8)) + chunk("data", three_samples)), "8-bit"},
      {"float", riff(chunk("fmt ", fmt_body(3, 1, 16000, 32)) + chunk("data", three_samples)), "format tag 3"},
  };
  for (const auto& c : cases) {
    auto samples = read_speech_wav(c.file);
    ASSERT_FALSE(samples.has_value()) << c.what;
    EXPECT_NE(samples.error().find(c.reason), std::string::npos) << c.what << ": " << samples.error();
  }
}

// Damaged copies of a good file and plain noise: any answer is fine, reading out of bounds is not.
TEST(BackendWavReader, SurvivesDamagedAndRandomInput) {
  std::mt19937 random(20260105);
  const std::string good = riff(speech_fmt + chunk("LIST", "info") + chunk("data", std::string(64, '\x10')));
  for (int round = 0; round < 5000; ++round) {
    std::string file = good;
    for (int flips = 1 + round % 8; flips > 0; --flips) {
      file[random() % file.size()] = static_cast<char>(random());
    }
    file.resize(random() % (file.size() + 1));
    auto samples = read_speech_wav(file);
    if (samples) {
      EXPECT_LE(samples->size() * 2, file.size());
    }
    std::string noise(random() % 256, '\0');
    for (auto& byte : noise) byte = static_cast<char>(random());
    static_cast<void>(read_speech_wav(noise));
  }
}

}  // namespace
}  // namespace quillmere::backend
