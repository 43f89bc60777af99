/*
 * Queues completion requests and plays the generated chime for each one on a single worker thread,
 * then calls that request's callback with the outcome. Each play opens its own pa_simple stream,
 * writes the samples and drains them before closing.
 */
#include "platform/linux/pulse/pulse_sound.hpp"

#include <pulse/error.h>
#include <pulse/simple.h>

#include "platform/linux/pulse/chime.hpp"

namespace quillmere {
namespace {

std::unexpected<std::string> failed(int error) {
  return std::unexpected(std::string("Failed to play the completion sound: ") + pa_strerror(error));
}

}  // namespace

PulseSound::PulseSound(std::string app_name, std::optional<std::string> server)
    : app_name_(std::move(app_name)),
      server_(std::move(server)),
      chime_(make_chime()),
      player_([this](std::stop_token stop) { play_pending(stop); }) {}

void PulseSound::play_completion_sound(Done done) {
  {
    std::lock_guard lock(mutex_);
    pending_.push_back(std::move(done));
  }
  wake_.notify_one();
}

void PulseSound::play_pending(std::stop_token stop) {
  std::unique_lock lock(mutex_);
  // The wait returns false once stop is requested, which the jthread's destructor does. The mutex
  // is released while playing so that new requests can queue.
  while (wake_.wait(lock, stop, [this] { return !pending_.empty(); }) && !stop.stop_requested()) {
    Done done = std::move(pending_.front());
    pending_.pop_front();
    lock.unlock();
    auto outcome = play_chime();
    if (done) done(outcome);
    lock.lock();
  }
}

std::expected<void, std::string> PulseSound::play_chime() const {
  const pa_sample_spec spec{PA_SAMPLE_S16LE, chime_sample_rate, 1};
  int error = 0;
  pa_simple* stream = pa_simple_new(server_ ? server_->c_str() : nullptr, app_name_.c_str(), PA_STREAM_PLAYBACK,
                                    nullptr, "completion chime", &spec, nullptr, nullptr, &error);
  if (stream == nullptr) return failed(error);
  std::expected<void, std::string> outcome;
  if (pa_simple_write(stream, chime_.data(), chime_.size() * sizeof(std::int16_t), &error) < 0 ||
      pa_simple_drain(stream, &error) < 0) {
    outcome = failed(error);
  }
  pa_simple_free(stream);
  return outcome;
}

}  // namespace quillmere
