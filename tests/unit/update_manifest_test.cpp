/*
 * Checks the two steps of update handling that come before any download: filling the endpoint
 * template and reading a release answer. fill_update_endpoint replaces every {{current_version}},
 * {{target}} and {{arch}} with a percent-encoded value. parse_update_release takes the body, the
 * running Version and a platform key, and yields a nested result: an error, an empty optional when
 * the release is not newer, or this platform's release fields. no_entry_for_platform is set only
 * when platforms is absent, an empty array, or lacks this platform's key; every malformed answer
 * leaves it false.
 */
#include <gtest/gtest.h>

#include "updater/update_manifest.hpp"

namespace quillmere {
namespace {

const std::string platform = "linux-x86_64";

// Notes and pub_date are fixed, so each case varies only the version and the platforms value,
// which is pasted in as raw JSON.
std::string release_json(const std::string& version, const std::string& platforms) {
  return R"({"version":")" + version + R"(","notes":"Faster","pub_date":"2026-01-05T10:00:00Z","platforms":)" +
         platforms + "}";
}

// The one entry the parser accepts here: keyed by the platform under test, with both url and
// signature non-empty.
const std::string our_entry = R"({"linux-x86_64":{"url":"https://h/a.tar.gz","signature":"c2ln"}})";

TEST(UpdateEndpoint, FillsTheThreeVariablesPercentEncoded) {
  const std::string url_template =
      "https://h:8443/api/v1/update/check?current_version={{current_version}}&target={{target}}-{{arch}}";
  // Only the placeholders change; the literal '-' between target and arch stays, which gives
  // linux-x86_64.
  EXPECT_EQ(fill_update_endpoint(url_template, {"0.2.9", "linux", "x86_64"}),
            "https://h:8443/api/v1/update/check?current_version=0.2.9&target=linux-x86_64");
  // A '+' of build metadata would read as a space in a query.
  EXPECT_EQ(fill_update_endpoint("v={{current_version}}&again={{current_version}}", {"1.0.0+b 1", "", ""}),
            "v=1.0.0%2Bb%201&again=1.0.0%2Bb%201");
}

TEST(UpdateRelease, OnlyANewerReleaseWithAnEntryForThisPlatformIsFound) {
  const Version current = *parse_version("0.2.9");
  EXPECT_EQ(parse_update_release(release_json("0.3.0", our_entry), current, platform),
            (UpdateRelease{"0.3.0", "Faster", "2026-01-05T10:00:00Z", "https://h/a.tar.gz", "c2ln"}));
  // An equal version is not newer, and neither is a pre-release or build-metadata form of the
  // running one, so each gives an empty optional, not an error.
  for (const char* not_newer : {"0.2.9", "0.2.8", "0.2.9-rc.1", "0.2.9+build.7"}) {
    EXPECT_EQ(parse_update_release(release_json(not_newer, our_entry), current, platform), std::nullopt) << not_newer;
  }
  auto minimal = parse_update_release(R"({"version":"1.0.0","platforms":)" + our_entry + "}", current, platform);
  // The outer test is on the expected and the inner one on the optional that holds the release, so
  // notes can be absent and still come back empty.
  ASSERT_TRUE(minimal && *minimal);
  EXPECT_EQ((*minimal)->notes, "");
}

TEST(UpdateRelease, AnswersThatAreNotAUsableReleaseAreErrorsAndOnlyAMissingEntryNamesPlatforms) {
  const Version current = *parse_version("0.2.9");
  struct Case {
    std::string body;
    bool no_entry_for_platform;
  };
  // The first three cases lack this platform's entry. The rest are malformed: not JSON, not an
  // object, no version, a two-part version, no signature, an empty url, an entry that is a string,
  // and notes that are not a string.
  const Case cases[] = {
      {release_json("0.3.0", R"({"darwin-aarch64":{"url":"u","signature":"s"}})"), true},
      {R"({"version":"0.3.0","notes":""})", true},
      {release_json("0.3.0", "[]"), true},
      {"not json", false},
      {"[1]", false},
      {R"({"notes":"no version"})", false},
      {release_json("0.3", our_entry), false},
      {release_json("0.3.0", R"({"linux-x86_64":{"url":"u"}})"), false},
      {release_json("0.3.0", R"({"linux-x86_64":{"url":"","signature":"s"}})"), false},
      {release_json("0.3.0", R"({"linux-x86_64":"u"})"), false},
      {R"({"version":"0.3.0","notes":7,"platforms":)" + our_entry + "}", false},
  };
  for (const auto& c : cases) {
    auto result = parse_update_release(c.body, current, platform);
    ASSERT_FALSE(result) << c.body;
    EXPECT_EQ(result.error().no_entry_for_platform, c.no_entry_for_platform)
        << c.body << " -> " << result.error().message;
  }
}

}  // namespace
}  // namespace quillmere
