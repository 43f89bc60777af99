#pragma once
// The one authority over the recording state: commands change it by a fixed transition table.
// Copying the result into AppState and redrawing the tray is the caller's step.

#include <cstdint>
#include <initializer_list>
#include <optional>
#include <string>
#include <utility>

#include "app/types.hpp"
#include "util/guarded.hpp"

namespace quillmere {

class StateMachineCommand {
 public:
  enum class Kind : std::uint8_t { Toggle, TranscriptionComplete, Failed, RecordingFinished, Reset };

  static StateMachineCommand toggle() { return StateMachineCommand(Kind::Toggle); }
  static StateMachineCommand transcription_complete(std::string text) {
    return StateMachineCommand(Kind::TranscriptionComplete, std::move(text));
  }
  static StateMachineCommand failed(std::string message) {
    return StateMachineCommand(Kind::Failed, std::move(message));
  }
  static StateMachineCommand recording_finished() { return StateMachineCommand(Kind::RecordingFinished); }
  static StateMachineCommand reset() { return StateMachineCommand(Kind::Reset); }

  Kind kind() const { return kind_; }
  // The transcribed text or the failure message; empty for the other kinds.
  std::string take_text() { return std::move(text_); }

 private:
  explicit StateMachineCommand(Kind kind, std::string text = {}) : kind_(kind), text_(std::move(text)) {}

  Kind kind_;
  std::string text_;
};

class RecordingStateMachine {
 public:
  RecordingStateMachine() = default;  // Idle

  // A copy of the current state.
  RecordingState current_state() const;

  // Applies one command atomically and returns a copy of the resulting state. Pairs the table
  // does not list leave the state as it is, without an error.
  RecordingState handle(StateMachineCommand command);

  // handle(), but only while the current state is of one of the `from` kinds: the test and the
  // command in one atomic step. Nothing, and no change, when the state is of another kind.
  std::optional<RecordingState> handle_if(std::initializer_list<RecordingState::Kind> from,
                                          StateMachineCommand command);

 private:
  // current_state is const but takes the same exclusive lock as handle.
  mutable Guarded<RecordingState> state_;
};

}  // namespace quillmere
