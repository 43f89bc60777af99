#pragma once
// A throwaway certificate authority and a server certificate it signed, for "localhost",
// 127.0.0.1 and ::1. Made with the openssl command once per test process.

#include <filesystem>

namespace quillmere::test {

struct TestCertificates {
  std::filesystem::path ca_file;    // give this to the client as its only trusted CA
  std::filesystem::path cert_file;  // the server's certificate (PEM)
  std::filesystem::path key_file;   // its private key (PEM)
};

const TestCertificates& test_certificates();

}  // namespace quillmere::test
