/*
 * Tests SecretCredentialStore against a system keyring over D-Bus: storing, reading and replacing
 * secrets, keeping near-identical names apart, refusing names with a NUL, and giving clear errors
 * when there is no Secret Service or the keyring is locked. The cases that need another session
 * bus run this same binary again with a changed environment and only the disabled probe selected.
 * The probe takes the text it must find from QM_PROBE_EXPECT and reports through its exit status.
 * The fixture tests fail at once when the environment sets QM_ENV_KEYRING_ERROR.
 */
#include <sys/stat.h>

#include <cstdlib>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "platform/linux/dbus/secret_credential_store.hpp"
#include "support/processes.hpp"
#include "support/temp_dir.hpp"

namespace quillmere {
namespace {

using testing::HasSubstr;

std::string self_executable() { return std::filesystem::read_symlink("/proc/self/exe").string(); }

// Runs the probe below in a new process, whose session bus is the one `changes` names (the bus
// connection of a process is made once, so another bus needs another process).
int run_probe(test::EnvChanges changes) {
  // gtest skips tests named DISABLED_ unless the flag is given, so the probe runs only in this
  // child and never in the normal pass.
  return test::run(
      {self_executable(), "--gtest_also_run_disabled_tests", "--gtest_filter=DISABLED_SecretCredentialStoreProbe.*"},
      changes);
}

TEST(DISABLED_SecretCredentialStoreProbe, EveryCallFailsWithTheExpectedText) {
  const char* expected = std::getenv("QM_PROBE_EXPECT");
  ASSERT_NE(expected, nullptr);
  SecretCredentialStore store;
  // api_key_probe is the name the locked-keyring case stores, so both a stored and a never-stored
  // item are checked.
  for (const char* name : {"api_key_probe", "api_key_absent"}) {
    auto got = store.get(name);
    ASSERT_FALSE(got) << name << " gave a value";
    EXPECT_THAT(got.error(), HasSubstr(expected));
  }
  auto set = store.set("api_key_probe", "sk-new");
  ASSERT_FALSE(set) << "the key was stored";
  EXPECT_THAT(set.error(), HasSubstr(expected));
}

class SecretCredentialStoreTest : public testing::Test {
 protected:
  void SetUp() override {
    if (const char* reason = std::getenv("QM_ENV_KEYRING_ERROR")) {
      FAIL() << "the test environment has no keyring: " << reason;
    }
  }
  static std::string unique_name(const std::string& base) {
    // The process id and counter keep names apart across cases and across runs sharing one
    // keyring, so the first get finds no item.
    static int counter = 0;
    return base + "-" + std::to_string(::getpid()) + "-" + std::to_string(counter++);
  }
  SecretCredentialStore store_;
};

TEST_F(SecretCredentialStoreTest, SetThenGetAndReplace) {
  struct Case {
    std::string first, second;
  };
  const Case cases[] = {
      {"sk-first", "sk-second"},
      {"", "after-empty"},
      {"clé ünïcode ключ", std::string("with\0nul", 8)},
  };
  for (const auto& c : cases) {
    auto name = unique_name("api_key_test");
    auto before = store_.get(name);
    ASSERT_TRUE(before) << before.error();
    // An absent item is a success holding nullopt, not an error.
    EXPECT_EQ(*before, std::nullopt);
    for (const auto& secret : {c.first, c.second}) {
      auto set = store_.set(name, secret);
      ASSERT_TRUE(set) << set.error();
      auto got = store_.get(name);
      ASSERT_TRUE(got) << got.error();
      EXPECT_EQ(*got, secret);
    }
  }
}

TEST_F(SecretCredentialStoreTest, NamesThatDifferOnlyInCaseOrBlanksAreDifferentItems) {
  auto base = unique_name("api_key_");
  const std::string names[] = {base + "openai", base + "OpenAI", base + " openai"};
  for (const auto& name : names) ASSERT_TRUE(store_.set(name, "secret of " + name));
  for (const auto& name : names) EXPECT_EQ(store_.get(name).value_or("?"), "secret of " + name);
}

TEST_F(SecretCredentialStoreTest, NameWithNulIsRefused) {
  // Length 11 keeps the NUL between a and b; both set and get must return an error.
  std::string name("api_key_a\0b", 11);
  EXPECT_FALSE(store_.set(name, "x"));
  EXPECT_FALSE(store_.get(name));
}

TEST(SecretCredentialStoreWithoutKeyring, NoSecretServiceIsAClearError) {
  quillmere::test::TempDir dir;
  test::PrivateBus bus(dir.path() / "bus");
  struct Case {
    const char* what;
    std::string address;
  };
  // The first address reaches a private bus on which no Secret Service runs; the second names a
  // socket that is never created, so connecting fails.
  const Case cases[] = {
      {"a bus without a Secret Service", bus.address()},
      {"no bus at all", "unix:path=" + (dir.path() / "nothing-here").string()},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(run_probe({{"DBUS_SESSION_BUS_ADDRESS", c.address},
                         {"QM_PROBE_EXPECT", "The system keyring is not available"}}),
              0)
        << c.what;
  }
}

// A keyring daemon of its own, locked after one key was stored in it: reading or storing must
// say so at once instead of waiting on an unlock prompt.
TEST(SecretCredentialStoreWithoutKeyring, LockedKeyringIsAClearError) {
  if (const char* reason = std::getenv("QM_ENV_KEYRING_ERROR")) {
    FAIL() << "the test environment has no keyring: " << reason;
  }
  quillmere::test::TempDir dir;
  test::PrivateBus bus(dir.path() / "bus");
  auto home = dir.path() / "home";
  auto runtime = dir.path() / "run";
  std::filesystem::create_directories(home / ".local/share/keyrings");
  std::filesystem::create_directories(runtime);
  ::chmod(runtime.c_str(), 0700);
  const test::EnvChanges env = {{"DBUS_SESSION_BUS_ADDRESS", bus.address()},
                                {"HOME", home.string()},
                                {"XDG_DATA_HOME", (home / ".local/share").string()},
                                {"XDG_RUNTIME_DIR", runtime.string()}};
  const std::string password = "probe-password";
  // With --unlock the daemon reads the password from stdin for the login keyring in the private
  // home; the Stop guard below stops it when the test ends, failed assertions included.
  pid_t keyring = test::spawn({"gnome-keyring-daemon", "--unlock", "--components=secrets", "--foreground"}, env,
                              {.stdin_text = &password, .quiet = true});
  struct Stop {
    pid_t pid;
    ~Stop() { test::stop(pid); }
  } stop_keyring{keyring};
  // The daemon claims org.freedesktop.secrets some time after starting, so the test polls
  // GetNameOwner on the private bus until the name has an owner.
  ASSERT_TRUE(test::wait_until({"dbus-send", "--session", "--dest=org.freedesktop.DBus", "--print-reply", "/",
                                "org.freedesktop.DBus.GetNameOwner", "string:org.freedesktop.secrets"},
                               env, 10))
      << "the private keyring daemon did not start";

  const std::string secret = "sk-stored";
  ASSERT_EQ(test::wait_exit(test::spawn({"secret-tool", "store", "--label=probe", "xdg:schema", "app.quillmere.ApiKey",
                                         "name", "api_key_probe"},
                                        env, {.stdin_text = &secret})),
            0);
  // Locks the login collection through the Secret Service's Lock method, so the stored item stays
  // but cannot be read without unlocking.
  ASSERT_EQ(test::run({"dbus-send", "--session", "--print-reply", "--dest=org.freedesktop.secrets",
                       "/org/freedesktop/secrets", "org.freedesktop.Secret.Service.Lock",
                       "array:objpath:/org/freedesktop/secrets/collection/login"},
                      env, {.quiet = true}),
            0);

  auto probe_env = env;
  probe_env["QM_PROBE_EXPECT"] = "The system keyring is locked";
  EXPECT_EQ(run_probe(probe_env), 0);
}

}  // namespace
}  // namespace quillmere
