#include "routes.hpp"

#include <algorithm>
#include <cctype>
#include <fstream>
#include <memory>

#include <spdlog/spdlog.h>

#include "head_deadline.hpp"
#include "languages.hpp"
#include "releases.hpp"
#include "version.hpp"
#include "wav_reader.hpp"

namespace quillmere::backend {

namespace {

void reply_json(httplib::Response& res, int status, const nlohmann::json& body) {
  res.status = status;
  res.set_content(body.dump(), "application/json");
}

void reply_error(httplib::Response& res, int status, const std::string& message) {
  reply_json(res, status, {{"error", message}});
}

// Request text in a log line, with control characters (a forged line break) made visible.
std::string printable(std::string_view text) {
  std::string out(text.substr(0, 200));
  std::ranges::replace_if(
      out, [](char c) { return static_cast<unsigned char>(c) < 0x20 || c == 0x7f; }, '?');
  return out;
}

std::string field(const httplib::Request& req, const char* name) {
  return req.has_file(name) ? req.get_file_value(name).content : std::string();
}

// Whisper reads only the last couple of hundred tokens of a prompt; a longer one would only cost
// the tokenizer's time, so its end alone is kept, cut at a character's start.
std::string prompt_of(const httplib::Request& req) {
  constexpr std::size_t kept = 4096;
  auto prompt = field(req, "initial_prompt");
  if (prompt.size() <= kept) return prompt;
  auto start = prompt.size() - kept;
  while (start < prompt.size() && (static_cast<unsigned char>(prompt[start]) & 0xc0) == 0x80) ++start;
  return prompt.substr(start);
}

// The form's fields, or the client error that refuses them.
std::optional<std::string> form_error(const httplib::Request& req) {
  if (!req.is_multipart_form_data() || !req.has_file("audio_file")) {
    return "expected a multipart form with the file field \"audio_file\"";
  }
  if (!is_language_code(field(req, "language"))) return "language must be a language code such as en or en-US";
  if (req.has_file("strict_language") && field(req, "strict_language") != "true" &&
      field(req, "strict_language") != "false") {
    return "strict_language must be true or false";
  }
  return std::nullopt;
}

// Only a client over its own limits is told to wait for its answers; the others may try again,
// here or elsewhere.
void reply_failure(const RecognitionError& error, httplib::Response& res) {
  using Kind = RecognitionError::Kind;
  switch (error.kind) {
    case Kind::unsupported_language: return reply_error(res, 422, error.message);
    case Kind::client_over_limit:
      spdlog::warn("turned a transcription away: {}", error.message);
      return reply_error(res, 429, "too many recordings from this client at once; send the next when one is answered");
    case Kind::full:
      spdlog::warn("turned a transcription away: {}", error.message);
      res.set_header("Retry-After", "5");
      return reply_error(res, 503, "the service has as much audio as it can hold, try again shortly");
    case Kind::stopping:
      res.set_header("Retry-After", "5");
      return reply_error(res, 503, "the service is stopping, try again shortly");
    case Kind::failed:
      spdlog::error("recognition failed: {}", error.message);
      return reply_error(res, 500, "recognition failed: " + error.message);
  }
}

void transcribe(Recognizer& recognizer, const std::string& client, const httplib::Request& req,
                httplib::Response& res) {
  if (auto error = form_error(req)) return reply_error(res, 400, *error);
  SpeechRequest request{field(req, "language"), field(req, "strict_language") == "true", prompt_of(req)};
  auto samples = read_speech_wav(req.get_file_value("audio_file").content);
  if (!samples) return reply_error(res, 400, "audio_file: " + samples.error());
  auto text = recognizer.transcribe(*samples, request, client);
  if (!text) return reply_failure(text.error(), res);
  nlohmann::json answer{{"text", text->text}};
  if (!text->language.empty()) answer["language"] = text->language;
  reply_json(res, 200, answer);
}

std::optional<Version> current_version(const httplib::Request& req, httplib::Response& res) {
  auto version = parse_version(req.get_param_value("current_version"));
  if (!version) reply_error(res, 400, "current_version must be a semantic version such as 1.2.3");
  return version;
}

std::vector<Release> releases_of(const Service& service) {
  return service.releases_dir ? scan_releases(*service.releases_dir) : std::vector<Release>{};
}

void update_check(const Service& service, const httplib::Request& req, httplib::Response& res) {
  auto current = current_version(req, res);
  if (!current) return;
  auto target = req.get_param_value("target");
  if (target.empty()) return reply_error(res, 400, "target must be a platform such as linux-x86_64");
  auto releases = releases_of(service);
  const Release* newest = newest_after(releases, *current, target);
  if (!newest) {
    res.status = 204;
    return;
  }
  reply_json(res, 200, release_manifest(*newest, service.public_url));
}

void changelog(const Service& service, const httplib::Request& req, httplib::Response& res) {
  // The update window fetches this from its own origin.
  res.set_header("Access-Control-Allow-Origin", "*");
  auto current = current_version(req, res);
  if (!current) return;
  reply_json(res, 200, backend::changelog(releases_of(service), *current));
}

void stream_file(httplib::Response& res, const std::filesystem::path& file) {
  auto in = std::make_shared<std::ifstream>(file, std::ios::binary);
  std::error_code error;
  auto size = std::filesystem::file_size(file, error);
  if (!*in || error) return reply_error(res, 500, "cannot read the release file");
  res.set_content_provider(size, "application/octet-stream",
                           [in](std::size_t offset, std::size_t length, httplib::DataSink& sink) {
                             char chunk[64 * 1024];
                             in->seekg(static_cast<std::streamoff>(offset));
                             in->read(chunk, static_cast<std::streamsize>(std::min(length, sizeof chunk)));
                             auto got = in->gcount();
                             // A file cut short while being sent ends the connection.
                             return got > 0 && sink.write(chunk, static_cast<std::size_t>(got));
                           });
}

void download(const Service& service, const httplib::Request& req, httplib::Response& res) {
  auto releases = releases_of(service);
  auto release = std::ranges::find(releases, req.matches[1].str(), &Release::version_text);
  const ReleaseArchive* archive = release != releases.end() ? find_archive(*release, req.matches[2].str()) : nullptr;
  if (!archive) return reply_error(res, 404, "no such release file");
  stream_file(res, archive->file);
}

std::string message_for(int status) {
  switch (status) {
    case 404: return "no such endpoint";
    case 405: return "method not allowed";
    case 411: return "send the body with a Content-Length, not chunked";
    case 415: return "send the body without a Content-Encoding";
    case 413: return "upload too large (at most " + std::to_string(max_upload_bytes >> 20) + " MiB)";
    default: return "bad request";
  }
}

}  // namespace

void add_routes(httplib::Server& server, const Service& service) {
  server.set_payload_max_length(max_upload_bytes);
  // For load balancers' health checks: answers as long as the service takes connections, and
  // touches no decoder, so a check never waits behind transcriptions.
  server.Get("/healthz", [&service](const httplib::Request&, httplib::Response& res) {
    const auto& engine = service.recognizer.engine();
    reply_json(res, 200,
               {{"status", "ok"},
                {"engine", engine.name()},
                {"model", std::filesystem::path(engine.model()).filename().string()}});
  });
  server.Post("/api/v1/asr/transcribe", [&service](const httplib::Request& req, httplib::Response& res) {
    HeadDeadline::body_received();
    transcribe(service.recognizer, service.clients.client_of(req), req, res);
  });
  server.Get("/api/v1/update/check",
             [&service](const httplib::Request& req, httplib::Response& res) { update_check(service, req, res); });
  server.Get("/api/v1/update/changelog",
             [&service](const httplib::Request& req, httplib::Response& res) { changelog(service, req, res); });
  server.Get(R"(/api/v1/update/download/([^/]+)/([^/]+))",
             [&service](const httplib::Request& req, httplib::Response& res) { download(service, req, res); });

  // Answers that the library makes itself (unknown path, bad request line, too large) get JSON too.
  server.set_error_handler([](const httplib::Request&, httplib::Response& res) {
    if (res.body.empty()) reply_error(res, res.status, message_for(res.status));
  });
  server.set_exception_handler([](const httplib::Request& req, httplib::Response& res, std::exception_ptr error) {
    try {
      std::rethrow_exception(error);
    } catch (const std::exception& e) {
      spdlog::error("{} {} failed: {}", req.method, printable(req.path), e.what());
    } catch (...) {
      spdlog::error("{} {} failed", req.method, printable(req.path));
    }
    reply_error(res, 500, "internal error");
  });
  server.set_logger([](const httplib::Request& req, const httplib::Response& res) {
    // A balancer checks every few seconds; only a failed check is worth a line.
    if (req.path == "/healthz" && res.status == 200) return;
    spdlog::info("{} {} {}", printable(req.method), printable(req.path), res.status);
  });
}

}  // namespace quillmere::backend
