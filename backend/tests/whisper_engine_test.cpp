// The real service with whisper.cpp and the models that scripts/setup writes: the languages each
// model can do, the detection with the request's language as a hint, the prompt, and the same
// words for the same audio whatever else the decoders did.
#include <httplib.h>

#include <filesystem>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "support/backend_fixture.hpp"
#include "support/command.hpp"
#include "support/speech.hpp"
#include "support/temp_dir.hpp"

namespace quillmere::backend {
namespace {

struct Answer {
  int status = 0;
  nlohmann::json body;
};

Answer post(const test::BackendProcess& backend, const std::string& wav, const std::string& language,
            std::optional<bool> strict = std::nullopt, const std::string& prompt = "") {
  httplib::SSLClient client("localhost", backend.port());
  client.set_ca_cert_path(backend.ca_file().c_str());
  client.enable_server_certificate_verification(true);
  client.set_read_timeout(std::chrono::seconds(300));
  httplib::MultipartFormDataItems form{{"audio_file", wav, "audio.wav", "audio/wav"}, {"language", language, "", ""}};
  if (strict) form.push_back({"strict_language", *strict ? "true" : "false", "", ""});
  if (!prompt.empty()) form.push_back({"initial_prompt", prompt, "", ""});
  auto response = client.Post("/api/v1/asr/transcribe", form);
  if (!response) return {0, httplib::to_string(response.error())};
  return {response->status, nlohmann::json::parse(response->body, nullptr, false)};
}

class WhisperEngine : public ::testing::Test {
 protected:
  static std::filesystem::path model(const char* name) {
    auto file = test::whisper_model(name);
    if (!std::filesystem::exists(file)) ADD_FAILURE() << "no Whisper model " << file << ": run scripts/setup";
    return file;
  }

  std::string spoken(const std::string& text, const std::string& voice) {
    auto wav = dir_ / ("phrase" + std::to_string(phrases_++) + ".wav");
    test::speak_to_wav(text, wav, voice);
    return test::read_file(wav);
  }

  test::TempDir dir_;
  int phrases_ = 0;
};

TEST_F(WhisperEngine, NamesItsEngineAndModelWhenHealthy) {
  test::BackendProcess backend({.whisper_model = model("base")});
  httplib::SSLClient client("localhost", backend.port());
  client.set_ca_cert_path(backend.ca_file().c_str());
  auto health = client.Get("/healthz");
  ASSERT_TRUE(health);
  auto body = nlohmann::json::parse(health->body);
  EXPECT_EQ(body.value("model", ""), "ggml-whisper-base.bin");
  EXPECT_TRUE(body.value("engine", "").starts_with("whisper.cpp ")) << health->body;
  EXPECT_NE(backend.log().find("whisper.cpp"), std::string::npos) << backend.log();
}

TEST_F(WhisperEngine, DetectsTheLanguageWithTheRequestsAsAHint) {
  test::BackendProcess backend({.whisper_model = model("base")});
  const auto german = spoken("Guten Morgen, wie geht es dir heute? Das Wetter ist schön.", "de");
  struct Case {
    const char* what;
    const char* language;
    std::optional<bool> strict;
    const char* decoded_as;
  };
  const Case cases[] = {
      {"no language given", "", std::nullopt, "de"},
      {"German asked for", "de-DE", false, "de"},
      {"English asked for, not strict: German is far more likely", "en", false, "de"},
      {"English asked for, strict", "en", true, "en"},
  };
  for (const auto& c : cases) {
    auto answer = post(backend, german, c.language, c.strict);
    ASSERT_EQ(answer.status, 200) << c.what << ": " << answer.body;
    EXPECT_EQ(answer.body.value("language", ""), c.decoded_as) << c.what << ": " << answer.body;
    if (std::string(c.decoded_as) == "de") {
      EXPECT_NE(answer.body.value("text", "").find("Guten Morgen"), std::string::npos) << c.what << ": " << answer.body;
    }
  }
}

TEST_F(WhisperEngine, RefusesTheLanguagesItsModelCannotDo) {
  const auto english = spoken("hello world", "en");
  struct Case {
    const char* model;
    const char* language;
    std::optional<bool> strict;
    int status;
  };
  const Case cases[] = {
      {"tiny.en", "de", true, 422},       {"tiny.en", "de", false, 422}, {"tiny.en", "en-GB", true, 200},
      {"tiny.en", "", std::nullopt, 200}, {"base", "xx", false, 422},    {"base", "pt-BR", true, 200},
  };
  std::optional<test::BackendProcess> backend;
  std::string loaded;
  for (const auto& c : cases) {
    if (loaded != c.model) {
      backend.reset();
      backend.emplace(test::BackendOptions{.whisper_model = model(c.model)});
      loaded = c.model;
    }
    auto answer = post(*backend, english, c.language, c.strict);
    EXPECT_EQ(answer.status, c.status) << c.model << " " << c.language << ": " << answer.body;
    if (c.status == 422) {
      EXPECT_NE(answer.body.value("error", "").find("no speech model for language"), std::string::npos) << answer.body;
    }
  }
}

TEST_F(WhisperEngine, ThePromptReachesTheModel) {
  test::BackendProcess backend({.whisper_model = model("base")});
  // espeak's "finance team" is misheard without a hint.
  const auto wav = spoken("please send the quarterly report to the finance team before the meeting on friday", "en");
  auto plain = post(backend, wav, "en", true);
  auto prompted = post(backend, wav, "en", true, "The finance team meets on Friday.");
  ASSERT_EQ(plain.status, 200) << plain.body;
  ASSERT_EQ(prompted.status, 200) << prompted.body;
  EXPECT_EQ(plain.body.value("text", "").find("finance team"), std::string::npos) << plain.body;
  EXPECT_NE(prompted.body.value("text", "").find("finance team"), std::string::npos) << prompted.body;
}

TEST_F(WhisperEngine, TheSameAudioGetsTheSameWordsWhateverRanBefore) {
  test::BackendProcess backend({.whisper_model = model("base")});
  const std::vector<std::string> phrases{
      spoken("open the door please and turn on the light in the kitchen", "en"),
      spoken("Guten Morgen, wie geht es dir heute?", "de"),
      spoken("the weather will be cold and windy tomorrow morning", "en"),
  };
  std::vector<nlohmann::json> alone;
  for (const auto& wav : phrases) alone.push_back(post(backend, wav, "", false).body);
  // Every phrase twice at once, after each decoder has decoded the others.
  std::vector<std::jthread> clients;
  std::vector<nlohmann::json> answers(phrases.size() * 2);
  for (std::size_t i = 0; i < answers.size(); ++i) {
    clients.emplace_back([&, i] { answers[i] = post(backend, phrases[i % phrases.size()], "", false).body; });
  }
  clients.clear();
  for (std::size_t i = 0; i < answers.size(); ++i) EXPECT_EQ(answers[i], alone[i % phrases.size()]) << i;
}

}  // namespace
}  // namespace quillmere::backend
