// minisign signatures: ours made with libsodium for each case, and the minisign command's own.
#include <functional>

#include <gtest/gtest.h>

#include "linux/minisign_signer.hpp"
#include "platform/linux/update/minisign.hpp"
#include "support/command.hpp"
#include "support/signed_release.hpp"
#include "support/temp_dir.hpp"

namespace quillmere {
namespace {

// A text line followed by 1000 bytes of 0x01, so the verified message is not plain text.
const std::string archive = "the update archive\n" + std::string(1000, '\x01');

// Parses the signer's key or throws, so a parse failure stops the test loudly instead of being
// compared.
MinisignPublicKey key_of(const test::MinisignSigner& signer) {
  auto key = parse_minisign_public_key(signer.public_key_text());
  if (!key) throw std::runtime_error(key.error());
  return *key;
}

TEST(Minisign, PrehashedAndLegacySignaturesVerifyAndGiveTheirTrustedComment) {
  test::MinisignSigner signer;
  // Both the prehashed and the legacy form must verify and return the trusted comment unchanged.
  for (bool prehashed : {true, false}) {
    auto text = signer.sign(archive, prehashed, "quillmere 0.3.0 linux-x86_64").text();
    EXPECT_EQ(verify_minisign(key_of(signer), archive, text), "quillmere 0.3.0 linux-x86_64") << text;
  }
}

TEST(Minisign, SignaturesOfTheMinisignCommandVerify) {
  test::TempDir dir;
  auto keys = test::make_minisign_keys(dir.path());
  auto key = parse_minisign_public_key(test::read_file(keys.public_key));
  ASSERT_TRUE(key) << key.error();
  test::write_file(dir / "archive", archive);
  // The minisign command signs prehashed by default and in legacy form with -l; both write
  // archive.minisig.
  for (bool legacy : {false, true}) {
    std::vector<std::string> argv{"minisign", "-S",
                                  "-s",       keys.secret_key.string(),
                                  "-m",       (dir / "archive").string(),
                                  "-t",       "quillmere 0.3.0 linux-x86_64"};
    if (legacy) argv.push_back("-l");
    // Each run overwrites archive.minisig, so the read below sees this iteration's signature.
    test::run_checked(argv);
    EXPECT_EQ(verify_minisign(*key, archive, test::read_file(dir / "archive.minisig")), "quillmere 0.3.0 linux-x86_64")
        << "legacy " << legacy;
  }
}

TEST(Minisign, AChangedFileAnotherKeyOrAChangedTrustedCommentFail) {
  test::MinisignSigner signer;
  test::MinisignSigner other;
  using Signed = test::MinisignSigner::Signed;
  struct Case {
    const char* name;
    std::function<std::string(Signed&)> change;  // returns the message to verify
    std::string error;
  };
  const Case cases[] = {
      {"changed file", [](Signed&) { return archive + "x"; }, "the signature does not match the file"},
      {"other key's id",
       [&](Signed& s) {
         s.key_id = other.key_id();
         return archive;
       },
       "the signature was made by key"},
      {"other key with our id",
       [&](Signed& s) {
         s = other.sign(archive, true);
         s.key_id = signer.key_id();
         return archive;
       },
       "the signature does not match the file"},
      {"changed trusted comment",
       [](Signed& s) {
         s.trusted_comment += "!";
         return archive;
       },
       "the global signature does not match the trusted comment"},
      {"global signature of another key",
       [&](Signed& s) {
         // Another key's global signature fails the same check, even over the same comment.
         s.global_signature = other.sign(archive, true).global_signature;
         return archive;
       },
       "the global signature does not match the trusted comment"},
      {"unknown algorithm",
       [](Signed& s) {
         // EX is neither Ed nor ED.
         s.algorithm = "EX";
         return archive;
       },
       "unknown signature algorithm"},
  };
  for (const auto& c : cases) {
    for (bool prehashed : {true, false}) {
      SCOPED_TRACE(std::string(c.name) + (prehashed ? " (ED)" : " (Ed)"));
      // A fresh signature for each case and form, so one case's change never carries over to the
      // next.
      Signed signature = signer.sign(archive, prehashed);
      const std::string message = c.change(signature);
      auto verified = verify_minisign(key_of(signer), message, signature.text());
      ASSERT_FALSE(verified);
      EXPECT_NE(verified.error().find(c.error), std::string::npos) << verified.error();
    }
  }
}

TEST(Minisign, TextsThatAreNoSignatureOrNoKeyAreRefused) {
  test::MinisignSigner signer;
  const std::string good = signer.sign(archive, true).text();
  // Cutting the text after its second line keeps only the untrusted comment and the signature
  // line.
  const auto second_newline = good.find('\n', good.find('\n') + 1);
  // Refused signature texts: an empty one, one cut after the signature line, one with a trusted
  // comment placed before everything, and one whose signature line is not base64.
  for (const std::string& text : {std::string(), good.substr(0, second_newline), "trusted comment: x\n" + good,
                                  std::string("untrusted comment: a\nnot base64!\ntrusted comment: b\nAAAA\n")}) {
    EXPECT_FALSE(verify_minisign(key_of(signer), archive, text)) << text;
  }
  const std::string key_text = signer.public_key_text();
  // Refused key texts: an empty one, the key line without its comment line, a key line far shorter
  // than a key, and one whose first line does not begin with the untrusted comment.
  for (const std::string& text : {std::string(), key_text.substr(key_text.find('\n') + 1),
                                  std::string("untrusted comment: k\nRWQ=\n"), "x" + key_text}) {
    EXPECT_FALSE(parse_minisign_public_key(text)) << text;
  }
}

}  // namespace
}  // namespace quillmere
