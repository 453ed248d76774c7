#pragma once
// A private HOME for one test: a fresh folder with code/app/build in it, set
// as HOME for the test's lifetime and removed afterwards. It lives in
// /var/tmp, outside every safe root of the recursive-delete rules (/tmp,
// /private/tmp, /var/folders), wherever the checkout and its build folder
// are: a build folder under /tmp would make every path of it safe.
#include <cstdlib>
#include <filesystem>
#include <optional>
#include <stdexcept>
#include <string>

#include <unistd.h>

class TempHome {
 public:
  TempHome() {
    std::string tmpl = "/var/tmp/tivra-test-home-XXXXXX";
    if (::mkdtemp(tmpl.data()) == nullptr) throw std::runtime_error("cannot make a folder in /var/tmp");
    root_ = std::filesystem::canonical(tmpl);
    std::filesystem::create_directories(root_ / "code" / "app" / "build");
    if (const char* old = std::getenv("HOME")) saved_ = old;
    ::setenv("HOME", root_.c_str(), 1);
  }
  TempHome(const TempHome&) = delete;
  TempHome& operator=(const TempHome&) = delete;
  ~TempHome() {
    if (saved_) ::setenv("HOME", saved_->c_str(), 1);
    else ::unsetenv("HOME");
    std::error_code ec;
    std::filesystem::remove_all(root_, ec);
  }
  const std::filesystem::path& path() const { return root_; }
  std::string str() const { return root_.string(); }

 private:
  std::filesystem::path root_;
  std::optional<std::string> saved_;
};
