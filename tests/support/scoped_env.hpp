#pragma once
// Sets or clears an environment variable until the end of the scope, then puts the old value
// back. Only for tests that run no other thread reading the environment meanwhile.

#include <cstdlib>
#include <optional>
#include <string>

namespace quillmere::test {

class ScopedEnv {
 public:
  // No value clears the variable.
  ScopedEnv(const char* name, std::optional<std::string> value) : name_(name) {
    if (const char* old = std::getenv(name)) old_ = old;
    set(value);
  }
  ~ScopedEnv() { set(old_); }
  ScopedEnv(const ScopedEnv&) = delete;
  ScopedEnv& operator=(const ScopedEnv&) = delete;

 private:
  void set(const std::optional<std::string>& value) {
    if (value) {
      ::setenv(name_, value->c_str(), 1);
    } else {
      ::unsetenv(name_);
    }
  }
  const char* name_;
  std::optional<std::string> old_;
};

}  // namespace quillmere::test
