#include <gtest/gtest.h>

#include "paste/paste_scripts.hpp"

namespace quillmere {
namespace {

TEST(PasteScripts, ActivateScriptEscapesQuotesAndBackslashesOnly) {
  struct Case {
    std::string_view name;
    std::string_view script;
  };
  const Case cases[] = {
      {"Safari", R"(tell application "Safari" to activate)"},
      {R"(My "App")", R"(tell application "My \"App\"" to activate)"},
      {R"(C:\Tools\)", R"(tell application "C:\\Tools\\" to activate)"},
      {"Ünïcode 'x'", R"(tell application "Ünïcode 'x'" to activate)"},
      {"", R"(tell application "" to activate)"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(activate_script(c.name), c.script);
    EXPECT_EQ(activated_app_name(c.script), c.name) << c.script;
  }
}

TEST(PasteScripts, OnlyWellFormedActivateScriptsNameAnApplication) {
  for (std::string_view script : std::initializer_list<std::string_view>{
           R"(tell application "A" B" to activate)", R"(tell application "A\" to activate)",
           R"(tell application "A\n" to activate)", R"(tell application " to activate)",
           R"(tell application "A" to quit)", frontmost_app_script, paste_script}) {
    EXPECT_EQ(activated_app_name(script), std::nullopt) << script;
  }
}

TEST(PasteScripts, PasteScriptIsTheEightLinesWithoutATrailingLineFeed) {
  EXPECT_EQ(std::count(paste_script.begin(), paste_script.end(), '\n'), 7);
  EXPECT_TRUE(paste_script.starts_with("tell application \"System Events\"\nkey up command\n"));
  EXPECT_TRUE(paste_script.ends_with("delay 0.03\nkey code 9 using {command down}\nend tell"));
}

}  // namespace
}  // namespace quillmere
