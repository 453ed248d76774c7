#pragma once
// A private HOME for one test: a fresh folder with code/app/build in it, set
// as HOME for the test's lifetime and removed afterwards. It lives in the
// build tree, not under /tmp, because /tmp is itself a safe root of the
// recursive-delete rules.
#include <cstdlib>
#include <filesystem>
#include <optional>
#include <string>

#include <unistd.h>

class TempHome {
 public:
  TempHome() {
    const std::filesystem::path parent = std::filesystem::path(TIVRA_BINARY_DIR) / "test-homes";
    std::filesystem::create_directories(parent);
    std::string tmpl = (parent / "home-XXXXXX").string();
    root_ = ::mkdtemp(tmpl.data());
    root_ = std::filesystem::canonical(root_);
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
