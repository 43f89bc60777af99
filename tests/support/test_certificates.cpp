#include "support/test_certificates.hpp"

#include "support/command.hpp"
#include "support/temp_dir.hpp"

namespace quillmere::test {

namespace {

TestCertificates make_certificates(const std::filesystem::path& dir) {
  TestCertificates made{dir / "ca.pem", dir / "server.pem", dir / "server.key"};
  auto ca_key = (dir / "ca.key").string();
  auto request = (dir / "server.csr").string();
  auto extensions = dir / "server.ext";
  write_file(extensions,
             "basicConstraints = critical, CA:FALSE\n"
             "keyUsage = critical, digitalSignature, keyEncipherment\n"
             "extendedKeyUsage = serverAuth\n"
             "subjectAltName = DNS:localhost, IP:127.0.0.1, IP:::1\n");
  const std::vector<std::string> ec_key{"-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:prime256v1", "-nodes"};
  auto with = [](std::vector<std::string> head, const std::vector<std::string>& tail) {
    head.insert(head.end(), tail.begin(), tail.end());
    return head;
  };
  run_checked(with({"openssl", "req", "-x509", "-days", "2", "-subj", "/CN=Quillmere Test CA", "-addext",
                    "basicConstraints=critical,CA:TRUE", "-addext", "keyUsage=critical,keyCertSign,cRLSign", "-keyout",
                    ca_key, "-out", made.ca_file.string()},
                   ec_key));
  run_checked(
      with({"openssl", "req", "-subj", "/CN=localhost", "-keyout", made.key_file.string(), "-out", request}, ec_key));
  run_checked({"openssl", "x509", "-req", "-in", request, "-CA", made.ca_file.string(), "-CAkey", ca_key,
               "-CAcreateserial", "-days", "2", "-extfile", extensions.string(), "-out", made.cert_file.string()});
  return made;
}

}  // namespace

const TestCertificates& test_certificates() {
  static TempDir dir;
  static const TestCertificates made = make_certificates(dir.path());
  return made;
}

}  // namespace quillmere::test
