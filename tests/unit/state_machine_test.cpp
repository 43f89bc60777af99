/*
 * Tests the recording state machine. A new machine starts idle, and each command moves it along a
 * fixed table between idle, recording, transcribing and error. Every command is applied as one
 * atomic step even when many threads send them at once, and handle_if applies a command only from
 * the kinds it lists. bring_to reaches each starting kind through the same commands the machine
 * handles in use.
 */
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "app/recording_state_machine.hpp"

namespace quillmere {
namespace {

using Kind = RecordingState::Kind;

// Drives a new machine into `kind` through the commands that lead there.
void bring_to(RecordingStateMachine& machine, Kind kind) {
  if (kind == Kind::Idle) return;
  // Every kind except Idle starts with a toggle into Recording.
  machine.handle(StateMachineCommand::toggle());
  if (kind == Kind::Transcribing) machine.handle(StateMachineCommand::toggle());
  // Error is reached from Recording with the message "first", which the error cases expect to be
  // kept.
  if (kind == Kind::Error) machine.handle(StateMachineCommand::failed("first"));
}

TEST(StateMachine, StartsIdle) { EXPECT_EQ(RecordingStateMachine().current_state(), RecordingState::idle()); }

TEST(StateMachine, TransitionTable) {
  struct Case {
    Kind from;
    StateMachineCommand command;
    RecordingState to;
  };
  const RecordingState idle = RecordingState::idle();
  const RecordingState recording = RecordingState::recording();
  const RecordingState transcribing = RecordingState::transcribing();
  const RecordingState first_error = RecordingState::error("first");
  // Each case uses a fresh machine. Toggle goes from idle to recording and from recording to
  // transcribing. Reset always leads to idle. Error ignores every command except reset and keeps
  // its first message, and a failure while idle changes nothing.
  const Case cases[] = {
      {Kind::Idle, StateMachineCommand::toggle(), recording},
      {Kind::Recording, StateMachineCommand::toggle(), transcribing},
      {Kind::Transcribing, StateMachineCommand::toggle(), transcribing},
      {Kind::Error, StateMachineCommand::toggle(), first_error},

      {Kind::Idle, StateMachineCommand::transcription_complete("text"), idle},
      {Kind::Recording, StateMachineCommand::transcription_complete("text"), recording},
      {Kind::Transcribing, StateMachineCommand::transcription_complete("text"), idle},
      {Kind::Error, StateMachineCommand::transcription_complete("text"), first_error},

      {Kind::Idle, StateMachineCommand::failed("boom"), idle},
      {Kind::Recording, StateMachineCommand::failed("boom"), RecordingState::error("boom")},
      {Kind::Transcribing, StateMachineCommand::failed("boom"), RecordingState::error("boom")},
      {Kind::Error, StateMachineCommand::failed("boom"), first_error},

      {Kind::Idle, StateMachineCommand::recording_finished(), idle},
      {Kind::Recording, StateMachineCommand::recording_finished(), transcribing},
      {Kind::Transcribing, StateMachineCommand::recording_finished(), transcribing},
      {Kind::Error, StateMachineCommand::recording_finished(), first_error},

      {Kind::Idle, StateMachineCommand::reset(), idle},
      {Kind::Recording, StateMachineCommand::reset(), idle},
      {Kind::Transcribing, StateMachineCommand::reset(), idle},
      {Kind::Error, StateMachineCommand::reset(), idle},
  };
  for (const auto& c : cases) {
    RecordingStateMachine machine;
    bring_to(machine, c.from);
    // The trace shows the state that was reached and the command's kind as a number.
    SCOPED_TRACE(to_string(machine.current_state()) + " + command " +
                 std::to_string(static_cast<int>(c.command.kind())));
    // handle returns the new state, and current_state must then report the same state.
    EXPECT_EQ(machine.handle(c.command), c.to);
    EXPECT_EQ(machine.current_state(), c.to);
  }
}

TEST(StateMachine, EachCommandIsOneAtomicStep) {
  // Of many concurrent toggles from Idle exactly one starts the recording and one stops it.
  RecordingStateMachine machine;
  // With 8 threads each toggling once, the first toggle starts recording, the second moves to
  // transcribing, and the other six find transcribing, which toggle leaves unchanged.
  constexpr std::size_t threads = 8;
  std::vector<RecordingState> results(threads);
  {
    // The jthreads join when the vector goes out of scope at the closing brace, so every result is
    // written once the block ends.
    std::vector<std::jthread> workers;
    for (std::size_t i = 0; i < threads; ++i) {
      workers.emplace_back([&, i] { results[i] = machine.handle(StateMachineCommand::toggle()); });
    }
  }
  int recording = 0;
  for (const auto& r : results) recording += r == RecordingState::recording() ? 1 : 0;
  EXPECT_EQ(recording, 1);
  // However the toggles interleave, the machine ends in transcribing.
  EXPECT_EQ(machine.current_state(), RecordingState::transcribing());
}

TEST(StateMachine, HandleIfAppliesOnlyFromTheGivenKinds) {
  RecordingStateMachine machine;
  EXPECT_EQ(machine.handle_if({Kind::Idle}, StateMachineCommand::toggle()), RecordingState::recording());
  // A second start finds Recording and must not stop it.
  EXPECT_EQ(machine.handle_if({Kind::Idle}, StateMachineCommand::toggle()), std::nullopt);
  EXPECT_EQ(machine.current_state(), RecordingState::recording());
  // When the current kind is not listed, handle_if returns nullopt and leaves the state unchanged.
  EXPECT_EQ(machine.handle_if({Kind::Idle, Kind::Error}, StateMachineCommand::reset()), std::nullopt);
  EXPECT_EQ(machine.handle_if({Kind::Recording}, StateMachineCommand::reset()), RecordingState::idle());
}

}  // namespace
}  // namespace quillmere
