#include <stdlib.h>

#include <fstream>
#include <sstream>

#include <gtest/gtest.h>

#include "platform/linux/xdg_autostart.hpp"
#include "support/desktop/desktop_peers.hpp"

namespace quillmere {
namespace {

namespace fs = std::filesystem;

// A fresh HOME and XDG_CONFIG_HOME for each test, put back afterwards.
class XdgAutostartTest : public testing::Test {
 protected:
  void SetUp() override {
    root_ = fs::temp_directory_path() / ("quillmere-autostart-" + std::to_string(getpid()));
    fs::remove_all(root_);
    fs::create_directories(root_ / "home");
    for (const char* name : {"HOME", "XDG_CONFIG_HOME"}) {
      if (const char* value = std::getenv(name)) saved_.emplace_back(name, value);
    }
    setenv("HOME", (root_ / "home").c_str(), 1);
    setenv("XDG_CONFIG_HOME", (root_ / "config").c_str(), 1);
  }
  void TearDown() override {
    unsetenv("XDG_CONFIG_HOME");
    for (const auto& [name, value] : saved_) setenv(name.c_str(), value.c_str(), 1);
    fs::remove_all(root_);
  }

  static std::string read(const fs::path& path) {
    std::ifstream in(path);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
  }

  fs::path root_;
  std::vector<std::pair<std::string, std::string>> saved_;
};

TEST_F(XdgAutostartTest, EnableWritesTheEntryAndDisableRemovesIt) {
  XdgAutostart autostart("/opt/Quill mere/bin/quillmere");
  auto entry = root_ / "config" / "autostart" / "quillmere.desktop";
  EXPECT_EQ(autostart.is_enabled(), false);

  ASSERT_TRUE(autostart.enable());
  EXPECT_EQ(autostart.is_enabled(), true);
  EXPECT_EQ(read(entry),
            "[Desktop Entry]\n"
            "Type=Application\n"
            "Name=Quillmere\n"
            "Exec=\"/opt/Quill mere/bin/quillmere\"\n"
            "Terminal=false\n"
            "X-GNOME-Autostart-enabled=true\n");
  ASSERT_TRUE(autostart.enable());  // again: the same one entry
  EXPECT_EQ(std::distance(fs::directory_iterator(entry.parent_path()), fs::directory_iterator()), 1);

  ASSERT_TRUE(autostart.disable());
  EXPECT_FALSE(fs::exists(entry));
  EXPECT_EQ(autostart.is_enabled(), false);
  EXPECT_TRUE(autostart.disable());  // nothing to remove is fine
}

TEST_F(XdgAutostartTest, WithoutXdgConfigHomeTheEntryGoesUnderHome) {
  for (const char* config : {static_cast<const char*>(nullptr), "relative/config"}) {
    config ? setenv("XDG_CONFIG_HOME", config, 1) : unsetenv("XDG_CONFIG_HOME");
    XdgAutostart autostart("/usr/bin/quillmere");
    ASSERT_TRUE(autostart.enable());
    EXPECT_TRUE(fs::exists(root_ / "home" / ".config" / "autostart" / "quillmere.desktop"));
    ASSERT_TRUE(autostart.disable());
  }
}

TEST_F(XdgAutostartTest, FailuresCarryTheReason) {
  std::ofstream(root_ / "config") << "a file where the directory should be";
  XdgAutostart autostart("/usr/bin/quillmere");
  auto enabled = autostart.enable();
  ASSERT_FALSE(enabled);
  EXPECT_TRUE(enabled.error().starts_with("cannot create " + (root_ / "config" / "autostart").string() + ": "))
      << enabled.error();

  unsetenv("XDG_CONFIG_HOME");
  unsetenv("HOME");
  EXPECT_EQ(test::error_of(autostart.disable()), "neither XDG_CONFIG_HOME nor HOME is set");
}

TEST(DesktopEntryExec, QuotesThePathAsOneArgument) {
  struct Case {
    std::string path;
    std::string exec;  // as written in the file
  };
  const Case cases[] = {
      {"/usr/bin/quillmere", R"("/usr/bin/quillmere")"},
      {"/home/a b/quillmere", R"("/home/a b/quillmere")"},
      {R"(/x/"q"/$HOME/`id`)", R"("/x/\\"q\\"/\\$HOME/\\`id\\`")"},
      {R"(/x/back\slash)", R"("/x/back\\\\slash")"},  // four: string rule over quoting rule
      {"/x/100%/%f", R"("/x/100%%/%%f")"},
      {"/x/it's;&|<>*?#()~", R"("/x/it's;&|<>*?#()~")"},
      {"/x/Überprüfung", R"("/x/Überprüfung")"},
  };
  for (const auto& c : cases) EXPECT_EQ(desktop_entry_exec(c.path).value_or("(refused)"), c.exec) << c.path;
}

TEST(DesktopEntryExec, RefusesPathsAnEntryCannotHold) {
  EXPECT_FALSE(desktop_entry_exec("/x/new\nline"));
  EXPECT_FALSE(desktop_entry_exec("/x/\x7f"));
  EXPECT_FALSE(desktop_entry_exec("/x/\xff\xfe"));
}

}  // namespace
}  // namespace quillmere
