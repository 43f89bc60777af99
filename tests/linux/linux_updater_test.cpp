// The updater against the real backend service, with releases signed by the minisign command
// under a key pair made for the test, installing over a copy of a program in a temp directory.
#include <map>
#include <mutex>

#include <gtest/gtest.h>

#include "app/state.hpp"
#include "fakes/fake_framework.hpp"
#include "linux/minisign_signer.hpp"
#include "linux/tar_gz.hpp"
#include "platform/linux/curl_http.hpp"
#include "platform/linux/update/linux_updater.hpp"
#include "support/backend_fixture.hpp"
#include "support/command.hpp"
#include "support/signed_release.hpp"
#include "support/stub_https_server.hpp"
#include "support/temp_dir.hpp"
#include "support/test_certificates.hpp"
#include "updater/updater_flow.hpp"

namespace quillmere {
namespace {

namespace fs = std::filesystem;

// The query template the updater fills in. With current version 0.2.9 on x86_64 Linux, the server
// sees current_version=0.2.9 and target=linux-x86_64, with target and arch joined by a hyphen, as
// the request test checks.
const std::string endpoint_path = "/api/v1/update/check?current_version={{current_version}}&target={{target}}-{{arch}}";

// Runs the updater against a real backend process that serves the releases published into
// releases_, signed with keys_.
class LinuxUpdaterAgainstBackend : public testing::Test {
 protected:
  // The installed program is a shell script printing "old", so a test can tell by running it
  // whether an install replaced it.
  void SetUp() override {
    fs::create_directories(releases_);
    fs::create_directories(bin_);
    test::write_file(program_, "#!/bin/sh\necho old\n");
    fs::permissions(program_, static_cast<fs::perms>(0755));
    // The backend starts last, once the releases directory it serves exists.
    backend_.emplace(test::BackendOptions{.releases_dir = releases_});
  }

  // Writes a signed release of this archive for one platform and returns the archive's path; a
  // test can overwrite that file to tamper with it after signing.
  fs::path publish(const std::string& version, const std::string& archive,
                   const std::string& platform = "linux-x86_64") {
    return test::publish_release(
        releases_, {.version = version, .notes = "notes of " + version, .platform = platform, .archive_bytes = archive},
        keys_);
  }

  std::shared_ptr<LinuxUpdater> updater(const std::string& current_version = "0.2.9") {
    return updater_at(backend_->base_url(), current_version);
  }

  std::shared_ptr<LinuxUpdater> updater_at(const std::string& base_url, const std::string& current_version = "0.2.9") {
    // The updater trusts only keys_' public key: the key file's text, base64-encoded as the config
    // expects.
    LinuxUpdaterOptions options{
        .config = {{base_url + endpoint_path}, test::MinisignSigner::base64(test::read_file(keys_.public_key))},
        .current_version = current_version,
        .install_path = program_,
    };
    // HTTPS goes through the backend's own CA file, with a 30-second limit.
    return std::make_shared<LinuxUpdater>(
        std::make_shared<CurlHttp>(CurlHttpOptions{backend_->ca_file(), std::chrono::seconds(30)}), options);
  }

  // The application as the install command sees it: our updater, a framework that records the
  // restart.
  AppHandle app_with(std::shared_ptr<Updater> the_updater) {
    // Only the framework and updater services are set; the framework is the fake whose restarts()
    // the install tests count.
    Services services;
    services.framework = framework_;
    services.updater = std::move(the_updater);
    return AppHandle(std::make_shared<App>(App{std::make_shared<AppState>(), services}));
  }

  std::string run_program() const { return test::run_checked({program_.string()}); }

  // Lists bin_ so tests can show that nothing but the program is left there, neither staging files
  // nor the old runner.
  std::vector<std::string> names_in_bin() const {
    std::vector<std::string> names;
    for (const auto& entry : fs::directory_iterator(bin_)) names.push_back(entry.path().filename().string());
    return names;
  }

  // Declared first: the paths below are built from dir_, and members initialize in declaration
  // order.
  test::TempDir dir_;
  const fs::path releases_ = dir_ / "releases";
  const fs::path bin_ = dir_ / "bin";
  const fs::path program_ = bin_ / "quillmere";
  // A key pair made in this test's temp directory and used to sign every release published here.
  const test::MinisignKeys keys_ = test::make_minisign_keys(dir_.path());
  // Optional so that SetUp can start the backend only after the directories exist.
  std::optional<test::BackendProcess> backend_;
  std::shared_ptr<FakeFramework> framework_ = std::make_shared<FakeFramework>();
};

TEST_F(LinuxUpdaterAgainstBackend, InitChecksTheConfiguration) {
  // A valid configuration passes init with no error.
  EXPECT_EQ(updater()->init(), (std::expected<void, std::string>{}));
  // An empty configuration fails with a fixed message; a null HTTP client is enough, since init
  // returns this error without using it.
  EXPECT_EQ(LinuxUpdater(nullptr, {.config = {}, .current_version = "0.2.9"}).init(),
            std::unexpected(std::string("no update endpoint is configured")));
  // A key text that does not parse as a minisign key fails with the invalid-key prefix.
  auto bad_key = LinuxUpdater(nullptr, {.config = {{"https://h"}, "bm90IGEga2V5"}, .current_version = "0.2.9"}).init();
  ASSERT_FALSE(bad_key);
  EXPECT_TRUE(bad_key.error().starts_with("the updater public key is invalid: ")) << bad_key.error();
}

TEST_F(LinuxUpdaterAgainstBackend, NoReleaseOrNoNewerOneIsNoUpdate) {
  EXPECT_EQ(updater()->check(), std::nullopt);  // 204
  // A release equal to the current version is no update, and neither is one older than the version
  // the updater runs (0.2.9 against 0.3.0).
  publish("0.2.9", test::program_archive("same"));
  EXPECT_EQ(updater()->check(), std::nullopt);
  EXPECT_EQ(updater("0.3.0")->check(), std::nullopt);
}

TEST_F(LinuxUpdaterAgainstBackend, FindsANewerReleaseWithThisPlatformsEntry) {
  publish("0.3.0", test::program_archive("new"));
  auto found = updater()->check();
  // check returns an expected holding an optional: the outer test is for errors, the inner one for
  // an update, and the message prints "none" when there was no update.
  ASSERT_TRUE(found && *found) << (found ? "none" : found.error().message);
  EXPECT_EQ((*found)->version, "0.3.0");
  EXPECT_EQ((*found)->notes, "notes of 0.3.0");
  // The download URL points back at the backend and is built from the version and the platform.
  EXPECT_EQ((*found)->url, backend_->base_url() + "/api/v1/update/download/0.3.0/linux-x86_64.tar.gz");
  // The signature handed over is the base64 of the .minisig file the release was published with.
  EXPECT_EQ(test::MinisignSigner::base64(test::read_file(releases_ / "0.3.0/linux-x86_64.tar.gz.minisig")),
            (*found)->signature);
}

TEST_F(LinuxUpdaterAgainstBackend, ANewerReleaseOnlyForAnotherPlatformIsPassedOver) {
  // Only a darwin-aarch64 entry exists, so for this platform the check reports no update rather
  // than an error.
  publish("0.4.0", test::program_archive("mac"), "darwin-aarch64");
  EXPECT_EQ(updater()->check(), std::nullopt);
  auto app = app_with(updater());
  // The app-level check reports the running version with no newer one, and install refuses with a
  // fixed message.
  EXPECT_EQ(commands::check_for_update_info(app), (UpdateInfo{app_context().version, std::nullopt, false}));
  EXPECT_EQ(commands::install_update(app), std::unexpected(std::string("No update available")));
  // Once a release for this platform appears, the same check finds it.
  publish("0.3.0", test::program_archive("new"));
  auto found = updater()->check();
  ASSERT_TRUE(found && *found) << (found ? "none" : found.error().message);
  EXPECT_EQ((*found)->version, "0.3.0");
}

TEST_F(LinuxUpdaterAgainstBackend, InstallReplacesTheProgramAndRestarts) {
  publish("0.3.0", test::program_archive("new 0.3.0"));
  // A successful install leads to exactly one restart request through the fake framework.
  EXPECT_EQ(commands::install_update(app_with(updater())), (std::expected<void, std::string>{}));
  EXPECT_EQ(framework_->restarts(), 1);
  EXPECT_EQ(run_program(), "new 0.3.0\n");
  // Nothing but the new program is left in bin_ after installing.
  EXPECT_EQ(names_in_bin(), std::vector<std::string>{"quillmere"});
}

// A per-user install (a prefix such as ~/.local) made by an older version: the release carries
// the program and the web-view module in the prefix's lib/; the paste runner that older
// versions put beside the program goes.
TEST_F(LinuxUpdaterAgainstBackend, InstallReplacesTheWebViewModuleAndRemovesTheOldRunner) {
  // The module lives in lib/quillmere under the prefix, which is the parent of bin_.
  const auto module = dir_ / "lib/quillmere/quillmere-webview.so";
  // The old runner beside the program must be removed by the install.
  test::write_file(bin_ / "quillmere-osascript", "old runner");
  fs::create_directories(module.parent_path());
  test::write_file(module, "old module");
  // The archive holds the program and the module at its top level, both mode 0755; after install,
  // each must be found at its own path.
  publish("0.3.0", test::make_tar_gz({{"quillmere", "#!/bin/sh\necho new 0.3.0\n", test::TarEntry::Kind::file, 0755},
                                      {"quillmere-webview.so", "new module", test::TarEntry::Kind::file, 0755}}));
  EXPECT_EQ(commands::install_update(app_with(updater())), (std::expected<void, std::string>{}));
  EXPECT_EQ(framework_->restarts(), 1);
  EXPECT_EQ(run_program(), "new 0.3.0\n");
  EXPECT_EQ(test::read_file(module), "new module");
  EXPECT_EQ(names_in_bin(), std::vector<std::string>{"quillmere"}) << "a staging directory or the runner was left";
}

TEST_F(LinuxUpdaterAgainstBackend, AnArchiveThatDoesNotVerifyReplacesNothing) {
  auto archive = publish("0.3.0", test::program_archive("new"));
  test::write_file(archive, test::program_archive("tampered"));  // after signing
  auto installed = commands::install_update(app_with(updater()));
  ASSERT_FALSE(installed);
  // The error names the install step first and then the signature failure.
  EXPECT_TRUE(installed.error().starts_with("update install failed: the update's signature does not verify: "))
      << installed.error();
  // No restart, and the old script still runs, so a failed verification changes nothing in place.
  EXPECT_EQ(framework_->restarts(), 0);
  EXPECT_EQ(run_program(), "old\n");
  EXPECT_EQ(names_in_bin(), std::vector<std::string>{"quillmere"});
}

TEST_F(LinuxUpdaterAgainstBackend, AReleaseSignedWithAnotherKeyReplacesNothing) {
  test::TempDir other_dir;
  auto other_keys = test::make_minisign_keys(other_dir.path());
  // Published with a second key pair that the updater does not trust.
  test::publish_release(releases_, {.version = "0.3.0", .archive_bytes = test::program_archive("new")}, other_keys);
  auto the_updater = updater();
  auto found = the_updater->check();
  ASSERT_TRUE(found && *found);
  // The check succeeded with the untrusted key, and the refusal comes only here, before anything
  // is replaced.
  auto installed = the_updater->download_and_install(**found);
  ASSERT_FALSE(installed);
  EXPECT_NE(installed.error().find("not by the trusted key"), std::string::npos) << installed.error();
  EXPECT_EQ(run_program(), "old\n");
}

TEST_F(LinuxUpdaterAgainstBackend, ADownloadThatFailsNamesItsStatus) {
  auto archive = publish("0.3.0", test::program_archive("new"));
  auto the_updater = updater();
  auto found = the_updater->check();
  ASSERT_TRUE(found && *found);
  auto gone = **found;
  // Appending to the URL makes the backend answer 404 for the archive.
  gone.url += ".missing";
  EXPECT_EQ(the_updater->download_and_install(gone),
            std::unexpected(std::string("Download request failed with status: 404 Not Found")));
  EXPECT_EQ(run_program(), "old\n");
}

TEST_F(LinuxUpdaterAgainstBackend, AnUnreachableEndpointIsACheckError) {
  // The check is sent to port 1 on loopback, so the request never reaches a server.
  auto found = updater_at("https://127.0.0.1:1")->check();
  ASSERT_FALSE(found);
  // A connection failure must not look like a missing platform entry.
  EXPECT_FALSE(found.error().no_entry_for_platform) << found.error().message;
}

// What the updater sends and how it reads answers the real backend never gives.
class LinuxUpdaterRequests : public testing::Test {
 protected:
  // What one request carried: its path, Accept header and query parameters.
  struct Seen {
    std::string path, accept;
    httplib::Params params;
  };

  // No backend here; each test serves its own answers through serve().
  void SetUp() override {
    fs::create_directories(program_.parent_path());
    test::write_file(program_, "#!/bin/sh\necho old\n");
    fs::permissions(program_, static_cast<fs::perms>(0755));
  }

  // Serves `check` on /check and the signed program archive on /archive, noting each request.
  void serve(std::function<void(httplib::Response&)> check) {
    // The stub is built anew on each call, so a loop can serve a different answer for each case
    // after resetting stub_.
    stub_.emplace([this, check](httplib::Server& server) {
      server.Get("/check", [this, check](const httplib::Request& req, httplib::Response& res) {
        note("check", req);
        check(res);
      });
      server.Get("/archive", [this](const httplib::Request& req, httplib::Response& res) {
        note("archive", req);
        res.set_content(archive_, "application/octet-stream");
      });
    });
  }

  // A well-formed release whose only entry, linux-x86_64, points at the stub's /archive and
  // carries signer_'s prehashed signature of archive_.
  std::string release_json() const {
    const nlohmann::json entry{{"url", stub_->base_url() + "/archive"},
                               {"signature", test::MinisignSigner::base64(signer_.sign(archive_, true).text())}};
    return nlohmann::json{{"version", "0.3.0"},
                          {"notes", "n"},
                          {"pub_date", "2026-01-05T10:00:00Z"},
                          {"platforms", {{"linux-x86_64", entry}}}}
        .dump();
  }

  // The updater trusts signer_'s public key and reaches the stub through the shared test CA.
  LinuxUpdater updater() const {
    LinuxUpdaterOptions options{
        .config = {{stub_->base_url() + "/check?current_version={{current_version}}&target={{target}}-{{arch}}"},
                   test::MinisignSigner::base64(signer_.public_key_text())},
        .current_version = "0.2.9",
        .install_path = program_,
    };
    return LinuxUpdater(
        std::make_shared<CurlHttp>(CurlHttpOptions{test::test_certificates().ca_file, std::chrono::seconds(10)}),
        options);
  }

  // Returns a copy under the lock; a route never requested yields an empty Seen, which operator[]
  // inserts.
  Seen seen(const std::string& route) {
    std::lock_guard lock(mutex_);
    return seen_[route];
  }

  test::TempDir dir_;
  const fs::path program_ = dir_ / "bin" / "quillmere";
  // A fresh key pair for each fixture instance, used both to sign archive_ and as the trusted key.
  const test::MinisignSigner signer_;
  const std::string archive_ = test::program_archive("new 0.3.0");
  std::optional<test::StubHttpsServer> stub_;

 private:
  // Called on the server's threads; keeps only the latest request for each route.
  void note(const std::string& route, const httplib::Request& req) {
    std::lock_guard lock(mutex_);
    seen_[route] = {req.path, req.get_header_value("Accept"), req.params};
  }

  std::mutex mutex_;
  std::map<std::string, Seen> seen_;
};

TEST_F(LinuxUpdaterRequests, AsksForJsonWithTheFilledTemplateAndDownloadsOctetsOfThisPlatform) {
  serve([this](httplib::Response& res) { res.set_content(release_json(), "application/json"); });
  auto the_updater = updater();
  auto found = the_updater.check();
  ASSERT_TRUE(found && *found) << (found ? "none" : found.error().message);
  const Seen check = seen("check");
  EXPECT_EQ(check.accept, "application/json");
  // The filled template must arrive as exactly these two parameters.
  const httplib::Params expected{{"current_version", "0.2.9"}, {"target", "linux-x86_64"}};
  EXPECT_EQ(check.params, expected);

  ASSERT_EQ(the_updater.download_and_install(**found), (std::expected<void, std::string>{}));
  // The archive request asks for raw bytes.
  EXPECT_EQ(seen("archive").accept, "application/octet-stream");
  EXPECT_EQ(test::run_checked({program_.string()}), "new 0.3.0\n");
}

TEST_F(LinuxUpdaterRequests, ANewerReleaseWithoutThisPlatformIsAnErrorSayingSo) {
  serve([this](httplib::Response& res) {
    auto release = nlohmann::json::parse(release_json());
    // The same release with its entry moved under darwin-aarch64, leaving no linux-x86_64 key.
    release["platforms"] = {{"darwin-aarch64", release["platforms"]["linux-x86_64"]}};
    res.set_content(release.dump(), "application/json");
  });
  auto found = updater().check();
  ASSERT_FALSE(found);
  // A newer release lacking this platform is an error flagged as a missing entry, not a plain "no
  // update".
  EXPECT_TRUE(found.error().no_entry_for_platform) << found.error().message;
}

TEST_F(LinuxUpdaterRequests, AnswersThatAreNeitherNoUpdateNorAReleaseAreCheckErrors) {
  struct Case {
    const char* name;
    int status;
    std::string body;
    std::string error_part;
  };
  // Each expected error part shows where the failure was caught: a bad HTTP status shows its code,
  // a body that is no release says so, and an entry without a url names both required fields.
  const Case cases[] = {
      {"server error", 500, "", "500"},
      {"not found", 404, "", "404"},
      {"not JSON", 200, "<html>", "did not answer with a release"},
      {"no version", 200, R"({"platforms":{}})", "did not answer with a release"},
      {"entry without url", 200, R"({"version":"0.3.0","platforms":{"linux-x86_64":{"signature":"c2ln"}}})",
       "url and signature"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Captures c by reference, which holds because the stub is reset before the loop moves on.
    serve([&c](httplib::Response& res) {
      res.status = c.status;
      res.set_content(c.body, "application/json");
    });
    auto found = updater().check();
    ASSERT_FALSE(found);
    EXPECT_NE(found.error().message.find(c.error_part), std::string::npos) << found.error().message;
    // Only a missing entry for this platform may read as "no update for this platform".
    EXPECT_FALSE(found.error().no_entry_for_platform) << found.error().message;
    // Stops this case's server before the next serve() starts another.
    stub_.reset();
  }
}

}  // namespace
}  // namespace quillmere
