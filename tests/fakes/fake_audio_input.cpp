/*
 * Plays a FakeMicrophone's samples to the capture code the way an input device would.
 * FakeAudioInput makes a FakeInputDevice on each call, and that device checks the requested config
 * and builds a FakeInputStream. The stream's play() starts a thread that hands one 10 ms block per
 * turn to the data callback, until the stream is destroyed or fails. All of these share one Shared
 * record, guarded by one mutex and one condition variable. The record holds the counters, a
 * pending failure request and, when the capture sets the pace, the audio time that AudioClock
 * moves forward and the number of blocks the stream has handled.
 */
#include "fakes/fake_audio_input.hpp"

#include <cstring>
#include <fstream>
#include <iterator>
#include <stop_token>
#include <thread>
#include <utility>

namespace quillmere {
namespace {

using Clock = std::chrono::steady_clock;
// Length of one block. run() sizes a block as sample_rate / 100 frames, so 16000 Hz gives 160
// frames per block.
constexpr std::chrono::milliseconds block_period{10};

class FakeInputStream final : public InputStream {
 public:
  FakeInputStream(std::shared_ptr<FakeAudioInput::Shared> shared, FakeMicrophone microphone,
                  std::optional<std::string> play_error, InputDataCallback on_data, StreamErrorCallback on_error)
      : shared_(std::move(shared)),
        microphone_(std::move(microphone)),
        play_error_(std::move(play_error)),
        on_data_(std::move(on_data)),
        on_error_(std::move(on_error)) {}

  // A stream that never played has no thread and never touched the shared state. Otherwise the
  // thread is joined before the counters are undone, and stream_live is cleared with a notify so
  // that a clock reading still waiting for this stream's blocks is released.
  ~FakeInputStream() override {
    if (!thread_.joinable()) return;
    thread_.request_stop();
    shared_->changed.notify_all();
    thread_.join();
    const std::lock_guard lock(shared_->mutex);
    --shared_->counters.streams_playing;
    shared_->stream_live = false;
    shared_->changed.notify_all();
  }

  std::expected<void, std::string> play() override {
    if (play_error_) return std::unexpected(*play_error_);
    // Playing twice keeps the one thread running and still succeeds.
    if (thread_.joinable()) return {};
    {
      const std::lock_guard lock(shared_->mutex);
      ++shared_->counters.streams_playing;
      // The capture's clock counts this stream's audio from the audio time at which it started,
      // and blocks count again from 0, so a second stream starts over.
      shared_->stream_start = shared_->audio_time;
      shared_->blocks_done = 0;
      shared_->stream_live = true;
    }
    thread_ = std::jthread([this](std::stop_token stop) { run(stop); });
    return {};
  }

 private:
  void run(std::stop_token stop) {
    const std::size_t channels = microphone_.config.channels;
    // At least one frame per block, even if the sample rate is below 100.
    const std::size_t frames_per_block = std::max<std::size_t>(1, microphone_.config.sample_rate / 100);
    const auto start = Clock::now();
    for (std::size_t block = 0;; ++block) {
      {
        std::unique_lock lock(shared_->mutex);
        // wait_for_turn returns false on a stop, and also, when unpaced, when the due time
        // arrives. Only a stop ends the thread; a time-out means the block is due.
        if (!wait_for_turn(lock, stop, start + block * block_period, block) && stop.stop_requested()) return;
        // Audio already behind this block. Block 30 has 300 ms behind it, so fail_after = 300 ms
        // fails at block 30 without delivering that block.
        const auto delivered_ms = std::chrono::milliseconds(block * 10);
        std::optional<std::string> failure;
        if (shared_->failure_request) {
          // exchange consumes the request, so one fail_stream() fails one stream, whichever
          // stream's thread sees the request first.
          failure = std::exchange(shared_->failure_request, std::nullopt);
        } else if (microphone_.fail_after && delivered_ms >= *microphone_.fail_after) {
          failure = microphone_.failure;
        }
        if (failure) {
          ++shared_->counters.errors_reported;
          shared_->stream_live = false;
          shared_->changed.notify_all();
          // The lock is dropped while the callback runs, so the callback can call into this fake.
          // stream_live is already false, so clock readings no longer wait for blocks.
          lock.unlock();
          on_error_(*failure);
          // A failed stream stays quiet until it is dropped.
          lock.lock();
          shared_->changed.wait(lock, stop, [] { return false; });
          return;
        }
      }
      const bool delivered = std::visit(
          [&](const auto& samples) {
            // Offsets count interleaved samples: with 2 channels and 160 frames per block, block 3
            // starts at sample 960.
            return deliver(samples, block * frames_per_block * channels, frames_per_block * channels);
          },
          microphone_.samples);
      const std::lock_guard lock(shared_->mutex);
      if (delivered) shared_->counters.frames_delivered += frames_per_block;
      // blocks_done moves on even when nothing was delivered. This keeps a capture-paced clock
      // moving after the recording ends with silence_after_samples false.
      shared_->blocks_done = block + 1;
      shared_->changed.notify_all();
    }
  }

  // Until block `block` is due (by the wall clock, or by the capture's clock when paced by it)
  // or a failure is requested; false when `stop` ended the wait first.
  bool wait_for_turn(std::unique_lock<std::mutex>& lock, std::stop_token stop, Clock::time_point wall_due,
                     std::size_t block) {
    // Unpaced, block n is due n × 10 ms after the thread started, by the steady clock.
    if (!microphone_.paced_by_capture) {
      return shared_->changed.wait_until(lock, stop, wall_due, [&] { return shared_->failure_request.has_value(); });
    }
    // Paced, block n is due once the audio time since stream_start reaches n × 10 ms. Block 0 is
    // due at once, and only a stop makes this return false.
    return shared_->changed.wait(lock, stop, [&] {
      return shared_->failure_request.has_value() ||
             shared_->audio_time - shared_->stream_start >= block * block_period;
    });
  }

  // One block from `offset`, padded with silence past the end of the recording.
  template <class T>
  bool deliver(const std::vector<T>& samples, std::size_t offset, std::size_t count) {
    // Past the end with no trailing silence, the callback is not called and the caller adds no
    // frames.
    if (offset >= samples.size() && !microphone_.silence_after_samples) return false;
    T silence{};
    // Unsigned 16-bit samples centre on 32768, so that value is their silence; for the other
    // formats, zero is silence.
    if constexpr (std::is_same_v<T, std::uint16_t>) silence = 32768;
    std::vector<T> block(count, silence);
    if (offset < samples.size()) {
      // With 250 samples and 160 per block, block 1 copies 90 samples and pads 70; block 2 is all
      // silence.
      const std::size_t n = std::min(count, samples.size() - offset);
      std::copy_n(samples.begin() + static_cast<std::ptrdiff_t>(offset), n, block.begin());
    }
    on_data_(SampleBlock(std::span<const T>(block)));
    return true;
  }

  std::shared_ptr<FakeAudioInput::Shared> shared_;
  FakeMicrophone microphone_;
  std::optional<std::string> play_error_;
  InputDataCallback on_data_;
  StreamErrorCallback on_error_;
  std::jthread thread_;
};

// The errors a device's steps return, copied from FakeAudioInput when the device is made.
struct FakeFailures {
  std::optional<std::string> config;
  std::optional<std::string> build;
  std::optional<std::string> play;
};

class FakeInputDevice final : public InputDevice {
 public:
  FakeInputDevice(std::shared_ptr<FakeAudioInput::Shared> shared, FakeMicrophone microphone, FakeFailures failures)
      : shared_(std::move(shared)), microphone_(std::move(microphone)), failures_(std::move(failures)) {}

  std::expected<InputConfig, std::string> default_input_config() override {
    if (failures_.config) return std::unexpected(*failures_.config);
    return microphone_.config;
  }

  std::expected<std::unique_ptr<InputStream>, std::string> build_input_stream(const InputConfig& config,
                                                                              InputDataCallback on_data,
                                                                              StreamErrorCallback on_error) override {
    if (failures_.build) return std::unexpected(*failures_.build);
    // A stream is built only for exactly the microphone's own config, which is what
    // default_input_config returns.
    if (config != microphone_.config) return std::unexpected("the fake microphone has another config");
    {
      const std::lock_guard lock(shared_->mutex);
      ++shared_->counters.streams_built;
    }
    // The play error travels with the stream, so play() can fail even after the build succeeded.
    return std::make_unique<FakeInputStream>(shared_, microphone_, failures_.play, std::move(on_data),
                                             std::move(on_error));
  }

 private:
  std::shared_ptr<FakeAudioInput::Shared> shared_;
  FakeMicrophone microphone_;
  FakeFailures failures_;
};

// Reads `bytes` bytes at `at` as a little-endian unsigned number: bytes 0x10, 0x27 read as 2 give
// 0x2710.
std::uint32_t le(const std::vector<char>& b, std::size_t at, int bytes) {
  std::uint32_t v = 0;
  for (int i = bytes - 1; i >= 0; --i) v = v << 8 | static_cast<unsigned char>(b[at + static_cast<std::size_t>(i)]);
  return v;
}

template <class T>
std::vector<T> samples_of(const std::vector<char>& bytes, std::size_t at, std::size_t size) {
  // A trailing partial sample is dropped: 7 bytes of int16 make 3 samples. The bytes are copied as
  // they are.
  std::vector<T> out(size / sizeof(T));
  std::memcpy(out.data(), bytes.data() + at, out.size() * sizeof(T));
  return out;
}

}  // namespace

std::expected<FakeMicrophone, std::string> fake_microphone_from_wav(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return std::unexpected("cannot open " + path.string());
  const std::vector<char> b{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
  // A RIFF header is 12 bytes: the RIFF tag, a size this code does not read, and the WAVE form.
  if (b.size() < 12 || std::memcmp(b.data(), "RIFF", 4) != 0 || std::memcmp(b.data() + 8, "WAVE", 4) != 0) {
    return std::unexpected(path.string() + " is not a WAV file");
  }
  FakeMicrophone microphone;
  // Stays Unsupported until a fmt chunk names a supported format. So a data chunk that comes
  // before fmt, or after a fmt of another format, is rejected.
  microphone.config.sample_format = SampleFormat::Unsupported;
  for (std::size_t at = 12; at + 8 <= b.size();) {
    // Each chunk starts with an 8-byte header: id, then little-endian size. A size that runs past
    // the file is cut to what remains, so a truncated data chunk yields the samples that are
    // present.
    const std::size_t size = std::min<std::size_t>(le(b, at + 4, 4), b.size() - at - 8);
    const std::size_t body = at + 8;
    // Within fmt, the format tag is at 0, channels at 2, sample rate at 4 and bits per sample at
    // 14. Tag 1 is integer PCM and tag 3 is IEEE float.
    if (std::memcmp(b.data() + at, "fmt ", 4) == 0 && size >= 16) {
      const auto tag = le(b, body, 2), bits = le(b, body + 14, 2);
      microphone.config.channels = static_cast<std::uint16_t>(le(b, body + 2, 2));
      microphone.config.sample_rate = le(b, body + 4, 4);
      if (tag == 1 && bits == 16) microphone.config.sample_format = SampleFormat::I16;
      if (tag == 3 && bits == 32) microphone.config.sample_format = SampleFormat::F32;
    } else if (std::memcmp(b.data() + at, "data", 4) == 0) {
      if (microphone.config.sample_format == SampleFormat::I16) {
        microphone.samples = samples_of<std::int16_t>(b, body, size);
      } else if (microphone.config.sample_format == SampleFormat::F32) {
        microphone.samples = samples_of<float>(b, body, size);
      } else {
        return std::unexpected(path.string() + " is neither 16-bit PCM nor 32-bit float");
      }
      // The first data chunk ends the scan; later chunks are never read.
      return microphone;
    }
    // Chunk bodies are padded to an even length: after a 5-byte body, the next header starts 6
    // bytes past that body's start.
    at = body + size + (size & 1);
  }
  return std::unexpected(path.string() + " has no data chunk");
}

class FakeAudioInput::AudioClock final : public CaptureClock {
 public:
  explicit AudioClock(std::shared_ptr<Shared> shared) : shared_(std::move(shared)) {}

  time_point now() override {
    std::unique_lock lock(shared_->mutex);
    // A reading first lets the playing stream deliver every block due by the audio time, so the
    // audio the capture reads about has already arrived.
    wait_for_due_blocks(lock);
    return time_point{} + shared_->audio_time;
  }

  // A stop ends the wait at once, held or not, and lets no more audio in, as it ends the wall
  // clock's sleep.
  void sleep_for(duration wait, std::stop_token stop) override {
    std::unique_lock lock(shared_->mutex);
    Shared& s = *shared_;
    // Lasts `wait` in wall time first; only a stop ends it early.
    s.changed.wait_for(lock, stop, wait, [] { return false; });
    // Example: with a hold at 300 ms and 290 ms of this stream's audio, a 20 ms wait would pass
    // the hold and is held. A 10 ms wait reaches exactly 300 ms and goes on.
    const auto beyond_hold = [&] { return s.hold_at && s.audio_time - s.stream_start + wait > *s.hold_at; };
    if (!stop.stop_requested() && beyond_hold()) {
      s.held = true;
      s.changed.notify_all();
      // Ends when release_clock() clears the hold, a later hold_clock_at() moves it, or a new
      // stream resets stream_start.
      s.changed.wait(lock, stop, [&] { return !beyond_hold(); });
      s.held = false;
    }
    if (stop.stop_requested()) return;
    // Moving the audio time and notifying lets a paced stream's thread deliver the blocks now due.
    s.audio_time += wait;
    s.changed.notify_all();
    wait_for_due_blocks(lock);
  }

 private:
  // Every block of the playing stream up to the audio time has been delivered (or the stream
  // has failed or gone).
  void wait_for_due_blocks(std::unique_lock<std::mutex>& lock) {
    Shared& s = *shared_;
    // Example: 30 ms into the stream needs blocks_done of at least 4, meaning blocks 0 to 3, the
    // last of which is due at 30 ms. With no live stream (none played, failed or destroyed), it
    // returns at once.
    s.changed.wait(lock,
                   [&] { return !s.stream_live || s.blocks_done * block_period > s.audio_time - s.stream_start; });
  }

  std::shared_ptr<Shared> shared_;
};

// clock_ is built from shared_, which the class declares before clock_ and so initializes first.
FakeAudioInput::FakeAudioInput(FakeMicrophone microphone)
    : microphone_(std::move(microphone)), clock_(std::make_shared<AudioClock>(shared_)) {}

CaptureClock& FakeAudioInput::capture_clock() {
  // Unpaced, the capture gets AudioInput's own clock, and the streams pace themselves by the
  // steady clock.
  return microphone_.paced_by_capture ? *clock_ : AudioInput::capture_clock();
}

void FakeAudioInput::hold_clock_at(std::chrono::milliseconds audio) {
  const std::lock_guard lock(shared_->mutex);
  shared_->hold_at = audio;
  // The notify makes a sleep that is already held check again against the new point.
  shared_->changed.notify_all();
}

bool FakeAudioInput::wait_until_held(std::chrono::milliseconds timeout) const {
  std::unique_lock lock(shared_->mutex);
  // held is set by an AudioClock sleep once it waits at the hold, and cleared when that wait ends.
  return shared_->changed.wait_for(lock, timeout, [&] { return shared_->held; });
}

void FakeAudioInput::release_clock() {
  const std::lock_guard lock(shared_->mutex);
  shared_->hold_at.reset();
  shared_->changed.notify_all();
}

std::unique_ptr<InputDevice> FakeAudioInput::default_input_device() {
  if (!has_device) return nullptr;
  // Each call makes a new device with copies of the microphone and of the error settings as they
  // are now. Changing those later does not reach devices already made.
  return std::make_unique<FakeInputDevice>(shared_, microphone_, FakeFailures{config_error, build_error, play_error});
}

void FakeAudioInput::fail_stream(std::string text) {
  const std::lock_guard lock(shared_->mutex);
  // The stream thread takes the request at its next turn. With no stream playing, the request
  // waits for the next one that plays.
  shared_->failure_request = std::move(text);
  shared_->changed.notify_all();
}

FakeAudioInput::Counters FakeAudioInput::counters() const {
  const std::lock_guard lock(shared_->mutex);
  return shared_->counters;
}

bool FakeAudioInput::wait_for_frames(std::size_t frames, std::chrono::milliseconds timeout) const {
  std::unique_lock lock(shared_->mutex);
  // Counts frames from every stream since construction, not only the current stream.
  return shared_->changed.wait_for(lock, timeout, [&] { return shared_->counters.frames_delivered >= frames; });
}

}  // namespace quillmere
