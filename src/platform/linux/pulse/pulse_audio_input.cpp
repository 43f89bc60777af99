/*
 * Finds the server's default source through two chained libpulse queries on the shared connection,
 * and wraps it as an InputDevice with the sample spec the server reports. The queries run under
 * the loop lock, and each callback signals the waiting caller. The device later opens streams on
 * that same connection and source.
 */
#include "platform/linux/pulse/pulse_audio_input.hpp"

#include <optional>

#include <spdlog/spdlog.h>

#include "platform/linux/pulse/pulse_connection.hpp"
#include "platform/linux/pulse/pulse_input_stream.hpp"

namespace quillmere {
namespace {

// Only the native-endian 16-bit integer and 32-bit float formats map; anything else becomes
// Unsupported.
SampleFormat sample_format(pa_sample_format_t format) {
  switch (format) {
    case PA_SAMPLE_S16NE: return SampleFormat::I16;
    case PA_SAMPLE_FLOAT32NE: return SampleFormat::F32;
    default: return SampleFormat::Unsupported;
  }
}

class PulseInputDevice final : public InputDevice {
 public:
  PulseInputDevice(std::shared_ptr<PulseConnection> connection, std::string source, InputConfig config)
      : connection_(std::move(connection)), source_(std::move(source)), config_(config) {}

  std::expected<InputConfig, std::string> default_input_config() override { return config_; }

  std::expected<std::unique_ptr<InputStream>, std::string> build_input_stream(const InputConfig& config,
                                                                              InputDataCallback on_data,
                                                                              StreamErrorCallback on_error) override {
    return PulseInputStream::open(connection_, source_, config, std::move(on_data), std::move(on_error));
  }

 private:
  std::shared_ptr<PulseConnection> connection_;
  std::string source_;
  InputConfig config_;
};

// Shared between the caller and the query callbacks; spec stays empty unless the second query
// finds the source.
struct SourceQuery {
  const PulseConnection* connection;
  std::string name;
  std::optional<pa_sample_spec> spec;
};

void on_server_info(pa_context*, const pa_server_info* info, void* query) {
  auto* q = static_cast<SourceQuery*>(query);
  // A failed query passes a null info, which leaves the name empty, so the source query is
  // skipped.
  if (info && info->default_source_name) q->name = info->default_source_name;
  q->connection->signal();
}

void on_source_info(pa_context*, const pa_source_info* info, int, void* query) {
  auto* q = static_cast<SourceQuery*>(query);
  if (info) q->spec = info->sample_spec;
  q->connection->signal();
}

}  // namespace

std::unique_ptr<InputDevice> PulseAudioInput::default_input_device() {
  auto connection = pulse_->get();
  if (!connection) {
    spdlog::warn("no audio input: {}", connection.error());
    return nullptr;
  }
  const auto& pulse = **connection;
  SourceQuery query{&pulse, {}, std::nullopt};
  {
    const auto held = pulse.lock();
    pulse.finish(pa_context_get_server_info(pulse.context(), &on_server_info, &query));
    if (!query.name.empty()) {
      pulse.finish(pa_context_get_source_info_by_name(pulse.context(), query.name.c_str(), &on_source_info, &query));
    }
  }
  if (!query.spec) {
    spdlog::warn("no audio input: the audio server has no default source");
    return nullptr;
  }
  const InputConfig config{query.spec->rate, query.spec->channels, sample_format(query.spec->format)};
  // An unsupported format still yields a device. A source recording s24le, say, is logged here and
  // then refused when build_input_stream asks PulseInputStream::open for a stream.
  if (config.sample_format == SampleFormat::Unsupported) {
    spdlog::debug("default source {} records {}", query.name, pa_sample_format_to_string(query.spec->format));
  }
  return std::make_unique<PulseInputDevice>(*connection, query.name, config);
}

}  // namespace quillmere
