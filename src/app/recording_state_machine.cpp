/*
 * Implements the three entry points over one shared transition function. Each runs inside the
 * Guarded lock, so reading the kind and writing the next state happen as one step. A poisoned lock
 * becomes a fatal error through or_fatal.
 */
#include "app/recording_state_machine.hpp"

#include <algorithm>

namespace quillmere {

namespace {

constexpr const char* poisoned_text = "state_machine state mutex poisoned";

using Kind = RecordingState::Kind;
using Command = StateMachineCommand::Kind;

// The transition table; pairs it does not list keep the state.
void apply(StateMachineCommand& command, RecordingState& state) {
  const Kind current = state.kind();
  // For example, Toggle from Idle gives Recording, a second Toggle gives Transcribing, and a
  // Toggle while Transcribing or in Error changes nothing.
  switch (command.kind()) {
    case Command::Toggle:
      if (current == Kind::Idle)
        state = RecordingState::recording();
      else if (current == Kind::Recording)
        state = RecordingState::transcribing();
      break;
    case Command::TranscriptionComplete:
      if (current == Kind::Transcribing) state = RecordingState::idle();  // the text is not kept
      break;
    case Command::Failed:
      if (current == Kind::Recording || current == Kind::Transcribing) {
        state = RecordingState::error(command.take_text());
      }
      break;
    case Command::RecordingFinished:
      if (current == Kind::Recording) state = RecordingState::transcribing();
      break;
    // Reset applies from every state and is the only command that leaves Error.
    case Command::Reset: state = RecordingState::idle(); break;
  }
}

}  // namespace

RecordingState RecordingStateMachine::current_state() const {
  return or_fatal(state_.lock([](const RecordingState& state) { return state; }), poisoned_text);
}

RecordingState RecordingStateMachine::handle(StateMachineCommand command) {
  return or_fatal(state_.lock([&](RecordingState& state) {
    apply(command, state);
    return state;
  }),
                  poisoned_text);
}

std::optional<RecordingState> RecordingStateMachine::handle_if(std::initializer_list<Kind> from,
                                                               StateMachineCommand command) {
  return or_fatal(state_.lock([&](RecordingState& state) -> std::optional<RecordingState> {
    // The kind test sits inside the lock, so no other command can slip in between the check and
    // apply.
    if (std::ranges::find(from, state.kind()) == from.end()) return std::nullopt;
    apply(command, state);
    return state;
  }),
                  poisoned_text);
}

}  // namespace quillmere
