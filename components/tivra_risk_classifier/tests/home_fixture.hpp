#pragma once
// A private HOME for one test: a fresh folder with code/app/build in it, set
// as HOME for the test's lifetime and removed afterwards. It lives in
// /var/tmp, outside every safe root of the recursive-delete rules (/tmp,
// /private/tmp, /var/folders), wherever the checkout and its build folder
// are: a build folder under /tmp would make every path of it safe.
#include <cstdlib>
#include <filesystem>
#include <optional>
#include <string>

#include <unistd.h>

#include "tivra_test/temp_dir.hpp"

class TempHome {
 public:
  TempHome() {
    std::filesystem::create_directories(dir_ / "code" / "app" / "build");
    if (const char* old = std::getenv("HOME")) saved_ = old;
    ::setenv("HOME", dir_.path().c_str(), 1);
  }
  TempHome(const TempHome&) = delete;
  TempHome& operator=(const TempHome&) = delete;
  ~TempHome() {
    if (saved_) ::setenv("HOME", saved_->c_str(), 1);
    else ::unsetenv("HOME");
  }
  const std::filesystem::path& path() const { return dir_.path(); }
  std::string str() const { return dir_.string(); }

 private:
  tivra_test::TempDir dir_{"test-home", "/var/tmp"};
  std::optional<std::string> saved_;
};
