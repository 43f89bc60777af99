// Which launches carry a command: the program and exactly one known flag, written in full.

#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "hotkey/hotkey_commands.hpp"

namespace quillmere {
namespace {

using HotkeyManager::find_launch_command;
using HotkeyManager::launch_command_flag;
using HotkeyManager::LaunchCommand;

// args[0] is the program and may be a full path; it is never itself read as a flag.
TEST(LaunchCommand, OnlyTheProgramWithOneKnownFlagIsACommand) {
  struct Case {
    std::vector<std::string> args;
    std::optional<LaunchCommand> command;
  };
  // A command needs exactly one argument after the program, matched in full and case-sensitively.
  // A trailing "=1", an extra argument, a different case or a shorter prefix such as
  // "--push-to-talk" all yield no command.
  const Case cases[] = {
      {{"quillmere", "--toggle"}, LaunchCommand::toggle},
      {{"/usr/bin/quillmere", "--cancel"}, LaunchCommand::cancel},
      {{"quillmere", "--push-to-talk-press"}, LaunchCommand::push_to_talk_press},
      {{"quillmere", "--push-to-talk-release"}, LaunchCommand::push_to_talk_release},
      {{"quillmere"}, std::nullopt},
      {{}, std::nullopt},
      {{"quillmere", "--toggle", "--cancel"}, std::nullopt},
      {{"quillmere", "/tmp", "--toggle"}, std::nullopt},
      {{"quillmere", "--toggle=1"}, std::nullopt},
      {{"quillmere", "--TOGGLE"}, std::nullopt},
      {{"quillmere", "--push-to-talk"}, std::nullopt},
      {{"--toggle"}, std::nullopt},
  };
  for (const auto& c : cases) {
    // Prints the argument list with any failure inside this loop iteration.
    SCOPED_TRACE(testing::PrintToString(c.args));
    EXPECT_EQ(find_launch_command(c.args), c.command);
    if (c.command) {
      // launch_command_flag is the inverse of find_launch_command: it gives back the exact flag
      // spelling that was matched.
      EXPECT_EQ(launch_command_flag(*c.command), c.args[1]);
    }
  }
}

}  // namespace
}  // namespace quillmere
