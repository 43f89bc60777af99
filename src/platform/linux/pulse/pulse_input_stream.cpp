/*
 * Opens a corked record stream on one source, pinned to the device's format, and feeds its data to
 * the caller's callback from the loop thread. open() connects under the loop lock, play() uncorks
 * and waits for the server's answer, on_read drains each readable fragment into deliver(), and
 * fail() reports the first error once. The connecting_ flag separates a refused connection,
 * returned as an error, from a later failure, which goes to on_error.
 */
#include "platform/linux/pulse/pulse_input_stream.hpp"

#include <cstring>
#include <optional>

namespace quillmere {
namespace {

// 10 ms. For 48000 Hz stereo float, pa_usec_to_bytes gives 480 frames of 8 bytes, a 3840-byte
// fragment.
constexpr pa_usec_t fragment_usec = 10000;

std::optional<pa_sample_format_t> pulse_format(SampleFormat format) {
  switch (format) {
    case SampleFormat::I16: return PA_SAMPLE_S16NE;
    case SampleFormat::F32: return PA_SAMPLE_FLOAT32NE;
    case SampleFormat::U16:  // Pulse has no unsigned 16-bit format
    case SampleFormat::Unsupported: break;
  }
  return std::nullopt;
}

struct CorkResult {
  const PulseConnection* connection;
  bool success = false;
};

void on_cork(pa_stream*, int success, void* result) {
  auto* r = static_cast<CorkResult*>(result);
  r->success = success != 0;
  r->connection->signal();
}

}  // namespace

std::expected<std::unique_ptr<InputStream>, std::string> PulseInputStream::open(
    std::shared_ptr<PulseConnection> connection, const std::string& source, const InputConfig& config,
    InputDataCallback on_data, StreamErrorCallback on_error) {
  // Checked before construction so that connect() can dereference pulse_format without a test.
  if (!pulse_format(config.sample_format)) return std::unexpected("Unsupported audio sample format");
  std::unique_ptr<PulseInputStream> stream(
      new PulseInputStream(std::move(connection), config, std::move(on_data), std::move(on_error)));
  std::expected<void, std::string> connected;
  {
    // connect() waits on the loop, which requires the loop lock.
    const auto held = stream->connection_->lock();
    connected = stream->connect(source);
  }
  if (!connected) return std::unexpected(connected.error());
  return stream;
}

PulseInputStream::PulseInputStream(std::shared_ptr<PulseConnection> connection, const InputConfig& config,
                                   InputDataCallback on_data, StreamErrorCallback on_error)
    : connection_(std::move(connection)),
      config_(config),
      on_data_(std::move(on_data)),
      on_error_(std::move(on_error)) {}

std::expected<void, std::string> PulseInputStream::connect(const std::string& source) {
  const pa_sample_spec spec{*pulse_format(config_.sample_format), config_.sample_rate,
                            static_cast<std::uint8_t>(config_.channels)};
  if (!pa_sample_spec_valid(&spec)) return std::unexpected("invalid sample spec from the audio server");
  stream_ = pa_stream_new(connection_->context(), "Quillmere recording", &spec, nullptr);
  if (!stream_) return std::unexpected(connection_->error());
  // Installed before connect_record so that state changes wake the wait loop below.
  pa_stream_set_state_callback(stream_, &PulseInputStream::on_state, this);
  pa_stream_set_read_callback(stream_, &PulseInputStream::on_read, this);

  // All ones asks the server to choose; only the fragment size is set here.
  constexpr std::uint32_t server_default = static_cast<std::uint32_t>(-1);
  pa_buffer_attr attr{};
  attr.maxlength = server_default;
  attr.tlength = server_default;
  attr.prebuf = server_default;
  attr.minreq = server_default;
  attr.fragsize = static_cast<std::uint32_t>(pa_usec_to_bytes(fragment_usec, &spec));
  // Pinned to the source: a moved stream would change rate or format under the recorder, and
  // a vanished source should end the stream with an error rather than move it elsewhere.
  const auto flags =
      static_cast<pa_stream_flags_t>(PA_STREAM_START_CORKED | PA_STREAM_FIX_FORMAT | PA_STREAM_FIX_RATE |
                                     PA_STREAM_FIX_CHANNELS | PA_STREAM_DONT_MOVE | PA_STREAM_ADJUST_LATENCY);
  const auto refused = [&] { return std::unexpected("cannot record from " + source + ": " + connection_->error()); };
  if (pa_stream_connect_record(stream_, source.c_str(), &attr, flags) < 0) return refused();
  for (;;) {
    const pa_stream_state_t state = pa_stream_get_state(stream_);
    if (state == PA_STREAM_READY) break;
    if (!PA_STREAM_IS_GOOD(state)) return refused();
    connection_->wait();
  }
  // From here on a FAILED state goes to on_error through fail(); before this point, refused()
  // returned it to the caller.
  connecting_ = false;

  const pa_sample_spec* actual = pa_stream_get_sample_spec(stream_);
  // A mismatch means the server's spec for the stream is not the one it was opened with.
  if (!pa_sample_spec_equal(actual, &spec)) {
    char text[PA_SAMPLE_SPEC_SNPRINT_MAX];
    pa_sample_spec_snprint(text, sizeof text, actual);
    return std::unexpected(source + " changed its format to " + std::string(text));
  }
  return {};
}

PulseInputStream::~PulseInputStream() {
  if (!stream_) return;
  const auto held = connection_->lock();
  // The callbacks are cleared first so that none reaches this object while it is being destroyed.
  // Disconnect is called only for a stream still connecting or ready.
  pa_stream_set_state_callback(stream_, nullptr, nullptr);
  pa_stream_set_read_callback(stream_, nullptr, nullptr);
  if (PA_STREAM_IS_GOOD(pa_stream_get_state(stream_))) pa_stream_disconnect(stream_);
  pa_stream_unref(stream_);
}

std::expected<void, std::string> PulseInputStream::play() {
  const auto held = connection_->lock();
  if (failed_) return std::unexpected("cannot start the input stream: it has failed");
  CorkResult result{connection_.get()};
  // Uncorking is asynchronous: finish() waits for on_cork. An operation that could not start and
  // one the server refused both become an error.
  if (!connection_->finish(pa_stream_cork(stream_, 0, &on_cork, &result)) || !result.success) {
    return std::unexpected("cannot start the input stream: " + connection_->error());
  }
  return {};
}

void PulseInputStream::on_state(pa_stream* stream, void* self) {
  auto* s = static_cast<PulseInputStream*>(self);
  // During connect() a failure is left to the wait loop there; the signal wakes that loop in both
  // cases.
  if (!s->connecting_ && pa_stream_get_state(stream) == PA_STREAM_FAILED) s->fail();
  s->connection_->signal();
}

void PulseInputStream::on_read(pa_stream* stream, std::size_t, void* self) {
  auto* s = static_cast<PulseInputStream*>(self);
  // Drains everything readable now, one fragment per peek, and stops after the first failure.
  while (!s->failed_ && pa_stream_readable_size(stream) > 0) {
    const void* data = nullptr;
    std::size_t bytes = 0;
    if (pa_stream_peek(stream, &data, &bytes) < 0) {
      s->fail();
      return;
    }
    if (bytes == 0) return;
    // A hole (no data) is audio the server lost; there are no samples to hand on.
    if (data) s->deliver(data, bytes);
    pa_stream_drop(stream);
  }
}

void PulseInputStream::deliver(const void* data, std::size_t bytes) {
  // A SampleBlock views T samples in place, so misaligned data is first copied into aligned_,
  // whose heap storage suits any fundamental type. 3840 bytes of float become 960 samples.
  const auto hand_on = [&]<class T>(T) {
    if (reinterpret_cast<std::uintptr_t>(data) % alignof(T) != 0) {
      aligned_.resize(bytes);
      std::memcpy(aligned_.data(), data, bytes);
      data = aligned_.data();
    }
    on_data_(SampleBlock(std::span(static_cast<const T*>(data), bytes / sizeof(T))));
  };
  // open() admits only I16 and F32, so every other case here is float.
  if (config_.sample_format == SampleFormat::I16) {
    hand_on(std::int16_t{});
  } else {
    hand_on(float{});
  }
}

void PulseInputStream::fail() {
  if (failed_) return;
  failed_ = true;
  on_error_("the input stream failed: " + connection_->error());
}

}  // namespace quillmere
