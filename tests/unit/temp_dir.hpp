/*
 * Creates a uniquely named directory under gtest's temporary root with mkdtemp and deletes it with
 * all its contents when destroyed. Copying is disabled so that only one object removes it.
 */
#pragma once
// A fresh directory per test, removed afterwards.

#include <stdlib.h>

#include <filesystem>
#include <string>

#include <gtest/gtest.h>

namespace quillmere {

class TempDir {
 public:
  TempDir() {
    std::string pattern = ::testing::TempDir() + "quillmere-test.XXXXXX";
    if (::mkdtemp(pattern.data()) == nullptr) throw std::runtime_error("mkdtemp failed");
    path_ = pattern;
  }
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;
  ~TempDir() {
    std::error_code ec;
    // The error_code overload keeps a failed removal from throwing out of the destructor.
    std::filesystem::remove_all(path_, ec);
  }
  const std::filesystem::path& path() const { return path_; }

 private:
  std::filesystem::path path_;
};

}  // namespace quillmere
