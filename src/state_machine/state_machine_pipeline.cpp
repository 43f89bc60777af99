#include "state_machine/state_machine_pipeline.hpp"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <memory>
#include <optional>
#include <string_view>

#include <spdlog/spdlog.h>

#include "app/app_config.hpp"
#include "app/config.hpp"
#include "asr/backend_client.hpp"
#include "audio/wav.hpp"
#include "history/history.hpp"
#include "history/history_path.hpp"
#include "notifications/notifications.hpp"
#include "notifications/notifications_text.hpp"
#include "paste/paste.hpp"
#include "platform/framework.hpp"
#include "state_machine/state_machine_flows.hpp"
#include "util/runtime.hpp"

namespace quillmere::state_machine {
namespace {

using namespace std::chrono_literals;

constexpr float speech_threshold = 0.003f;
constexpr std::size_t energy_window = 8000;
constexpr const char* no_paste_target_text =
    "Text copied to clipboard. Paste manually with Ctrl+V: no window to paste into was found.";

std::unexpected<std::string> aborted() { return std::unexpected(std::string(task_aborted_text)); }

// Puts `context` before the run-time's text when a step's job failed to run.
auto failed_as(std::string context) {
  return [context = std::move(context)](std::string failure) { return context + failure; };
}

// Characters, not bytes: what the log says of a text it does not keep.
std::size_t utf8_length(std::string_view text) {
  return static_cast<std::size_t>(std::ranges::count_if(text, [](char c) { return (c & 0xC0) != 0x80; }));
}

TranscriptionEntry history_entry(const std::string& text, const std::string& language) {
  const auto now =
      std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch()).count();
  return TranscriptionEntry{.id = 0,
                            .text = text,
                            .timestamp = std::max<std::int64_t>(now, 0),
                            .duration_ms = 0,
                            .provider_id = "backend",
                            .language = language};
}

// The earlier clipboard goes back only while the counter still holds this paste's number and
// the clipboard still holds the pasted text, so a later delivery or a copy by the user wins.
std::expected<void, std::string> restore_if_still_ours(const AppHandle& app, ClipboardSnapshot snapshot,
                                                       std::uint64_t session, const std::string& text,
                                                       std::stop_token stop) {
  if (!sleep_for(stop, 250ms)) return aborted();
  if (CLIPBOARD_SESSION.load(std::memory_order_acquire) != session) return {};
  const auto ours = blocking(stop, [app, text] { return paste::clipboard_still_ours(app, text); });
  if (stop.stop_requested()) return aborted();
  if (!ours || !*ours) {
    spdlog::debug("clipboard changed since paste, skipping restore");
    return {};
  }
  auto saved = std::make_shared<ClipboardSnapshot>(std::move(snapshot));
  const auto restored = blocking(
      stop, [app, saved] { return paste::restore_clipboard_snapshot(app, std::move(*saved)); },
      failed_as("restore join: "));
  if (stop.stop_requested()) return aborted();
  if (!restored) spdlog::warn("clipboard restore failed (non-fatal): {}", restored.error());
  return {};
}

// Clipboard, then with auto-paste the paste into the target and the guarded restore.
std::expected<void, std::string> deliver(const AppHandle& app, AppState& state, const AppSettings& settings,
                                         const std::string& text, std::stop_token stop) {
  std::optional<ClipboardSnapshot> snapshot;
  std::uint64_t session = 0;
  if (settings.auto_paste) {
    auto captured = blocking(stop, [app] { return paste::capture_clipboard_snapshot(app); });
    if (stop.stop_requested()) return aborted();
    snapshot = captured ? std::move(*captured) : ClipboardSnapshot{};
    session = CLIPBOARD_SESSION.fetch_add(1, std::memory_order_seq_cst) + 1;
  }

  const auto set = blocking(
      stop, [app, text] { return paste::set_clipboard(app, text); }, failed_as("clipboard task failed: "));
  if (stop.stop_requested()) return aborted();
  if (!set) return std::unexpected(set.error());
  if (!settings.auto_paste) return {};

  std::optional<std::string> target;
  if (settings.paste_to_original_window) {
    target = state.get_active_app();
  } else {
    const auto frontmost = blocking(stop, [app] { return paste::get_active_app_name(app); });
    if (stop.stop_requested()) return aborted();
    if (frontmost) target = *frontmost;
  }
  // No target: the text stays on the clipboard, the snapshot is dropped, and the user is told,
  // since nothing was pasted (on Wayland, a native window in front is no target).
  if (!target) {
    spdlog::warn("no window to paste into, the text is on the clipboard");
    notifications::show_notification(app, notifications::product_name, no_paste_target_text);
    return {};
  }

  const auto dismissed = blocking(
      stop, [app] { app.state().events->paste_ahead.publish(); }, failed_as("tray dismiss failed: "));
  if (stop.stop_requested()) return aborted();
  if (!dismissed) return std::unexpected(dismissed.error());
  if (!sleep_for(stop, 100ms)) return aborted();

  spdlog::info("pasting to: {}", *target);
  const auto pasted = blocking(
      stop, [app, name = *target] { return paste::paste_to_active_app(app, name); }, failed_as("paste task failed: "));
  if (stop.stop_requested()) return aborted();
  if (!pasted) return std::unexpected(pasted.error());

  return restore_if_still_ours(app, std::move(*snapshot), session, text, stop);
}

void notify_completion(const AppHandle& app, const std::string& text) {
  try {
    notifications::notify_transcription(app, text);
  } catch (...) {
    spdlog::warn("notification preview panic ignored");
  }
  try {
    notifications::play_completion_sound(app);
  } catch (...) {
    spdlog::warn("completion sound panic ignored");
  }
}

void store_in_history(const AppHandle& app, const TranscriptionEntry& entry, std::uint32_t max_entries) {
  auto history = HistoryManager::open(get_history_db_path(app));
  if (history) static_cast<void>(history->insert_with_limit(entry, max_entries));
}

}  // namespace

float check_audio_energy(const std::filesystem::path& wav_path) {
  const auto samples = read_wav_samples(wav_path);
  const std::size_t count = samples.size();
  float loudest = 0.0f;
  for (std::size_t start = 0; start < count; start += energy_window) {
    const std::size_t end = std::min(count, start + energy_window);
    float sum = 0.0f;
    for (std::size_t i = start; i < end; ++i) {
      const float sample = static_cast<float>(samples[i]) / 32768.0f;
      sum += sample * sample;
    }
    loudest = std::max(loudest, std::sqrt(sum / static_cast<float>(end - start)));
  }
  return loudest;
}

std::expected<void, std::string> run_transcription_pipeline(const AppHandle& app, AppState& state,
                                                            const std::filesystem::path& wav_path,
                                                            std::stop_token stop) {
  const auto settings = ConfigManager::load_or_current(app);
  const std::string language = settings.language;
  const std::string base_url = app_config().backend.url;
  spdlog::debug("settings: language={}, auto_paste={}, initial_prompt={}", language, settings.auto_paste,
                settings.initial_prompt.empty() ? "(none)" : settings.initial_prompt);
  spdlog::debug("sending to backend: {}", base_url);

  const auto energy = blocking(
      stop, [wav_path] { return check_audio_energy(wav_path); }, failed_as("energy check failed: "));
  if (stop.stop_requested()) return aborted();
  if (!energy) return std::unexpected(energy.error());
  if (*energy < speech_threshold) {
    spdlog::warn("audio too quiet (RMS={:.4f}), skipping transcription", *energy);
    return std::unexpected("No speech detected. Try speaking louder or closer to the microphone.");
  }
  spdlog::debug("audio energy: RMS={:.4f}", *energy);

  auto text = asr::transcribe_via_backend(app, wav_path, base_url, language, settings.strict_language,
                                          settings.initial_prompt, stop);
  if (stop.stop_requested()) return aborted();
  if (!text) return std::unexpected(text.error());
  // The log keeps the text only where the user keeps it anyway.
  if (settings.history_enabled) {
    spdlog::info("transcription: {}", *text);
  } else {
    spdlog::info("transcription: {} characters (history is off)", utf8_length(*text));
  }

  if (auto delivered = deliver(app, state, settings, *text, stop); !delivered) return delivered;

  if (settings.completion_notification) notify_completion(app, *text);
  // Stored before the event goes out: the history window reloads on it.
  if (settings.history_enabled) store_in_history(app, history_entry(*text, language), settings.max_history_entries);
  try {
    app.framework().emit("transcription-complete", *text);
  } catch (...) {
    // A failed emit is ignored: the text is delivered already.
  }
  unregister_cancel_hotkey(app);
  apply(state, StateMachineCommand::transcription_complete(*text));
  return {};
}

}  // namespace quillmere::state_machine
