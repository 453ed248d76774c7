#include <sys/stat.h>
#include <unistd.h>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>

#include "fake_claude/fake_claude.hpp"
#include "platform/user_temp_dir.hpp"
#include "rpc_engine/uploads/uploads.hpp"
#include "tivra_test/temp_dir.hpp"

namespace fs = std::filesystem;
using namespace rpc_engine::uploads;

namespace {

std::string multipart(const std::string& boundary, const std::string& disposition, const std::string& content) {
  return "--" + boundary + "\r\nContent-Disposition: " + disposition + "\r\nContent-Type: application/octet-stream\r\n\r\n" +
         content + "\r\n--" + boundary + "--\r\n";
}

std::size_t files_in(const fs::path& d) {
  std::size_t n = 0;
  for ([[maybe_unused]] auto& e : fs::directory_iterator(d)) ++n;
  return n;
}

}  // namespace

TEST(Uploads, SavesUnderRandomNameWithLowerCaseExtension) {
  tivra_test::TempDir scratch("up-save");
  auto dir = scratch / "claude_uploads";
  auto body = multipart("XyZ", R"(form-data; name="file"; filename="Report.PDF")", "%PDF-1.4\r\nbody\r\n");
  auto reply = handle_upload_into(dir, "Multipart/Form-Data; Boundary=XyZ", body);
  ASSERT_EQ(reply.status, 200) << reply.body.dump();
  std::string path = reply.body["path"];
  EXPECT_THAT(path, testing::MatchesRegex(".*/claude_uploads/[0-9a-f]{32}[.]pdf"));
  EXPECT_EQ(reply.body["filename"], "Report.PDF");
  EXPECT_EQ(reply.body["attachment"]["kind"], "file");
  EXPECT_EQ(reply.body["attachment"]["bytes"], 16);  // only the CR LF before the delimiter is dropped
  EXPECT_EQ(reply.body["attachment"]["id"], fs::path(path).stem().string());
  std::string keys;
  for (auto& [k, v] : reply.body.items()) keys += k + ",";
  EXPECT_EQ(keys, "path,filename,attachment,");
  EXPECT_TRUE(is_upload_path(path));
  struct stat st {};
  ASSERT_EQ(::stat(dir.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0700u);
  EXPECT_EQ(files_in(dir), 1u);  // no temporary file left beside it
}

TEST(Uploads, ParsingCasesAndRefusals) {
  tivra_test::TempDir scratch("up-cases");
  auto dir = scratch / "claude_uploads";
  struct Case {
    const char* name;
    std::string content_type;
    std::string body;
    int status;
    std::string error;  // or, for 200, the expected extension
  } cases[] = {
      {"not multipart", "application/json", "{}", 400, "No file provided"},
      {"no boundary", "multipart/form-data", "x", 400, "No file provided"},
      {"quoted boundary", "multipart/form-data; boundary=\"b1\"", multipart("b1", R"(form-data; name="file"; filename="a.png")", "P"), 200, ".png"},
      {"no extension", "multipart/form-data; boundary=b", multipart("b", R"(form-data; name="file"; filename="photo")", "J"), 200, ".jpg"},
      {"empty name", "multipart/form-data; boundary=b", multipart("b", R"(form-data; name="file"; filename="  ")", "x"), 400, "Empty filename"},
      {"double ext", "multipart/form-data; boundary=b", multipart("b", R"(form-data; name="file"; filename="archive.tar.gz")", "x"), 400, "Unsupported file type: .gz"},
      {"trailing dot", "multipart/form-data; boundary=b", multipart("b", R"(form-data; name="file"; filename="x.")", "x"), 400, "Unsupported file type: ."},
      {"blank after ext", "multipart/form-data; boundary=b", multipart("b", R"(form-data; name="file"; filename="photo.png ")", "x"), 400, "Unsupported file type: .png "},
      {"extended name only", "multipart/form-data; boundary=b", multipart("b", R"(form-data; name="file"; filename*=UTF-8''a.png)", "x"), 400, "No file provided"},
      {"closing first", "multipart/form-data; boundary=b", "--b--\r\n", 400, "No file provided"},
      {"traversal name", "multipart/form-data; boundary=b", multipart("b", R"(form-data; name="file"; filename="../../../../etc/passwd.txt")", "x"), 200, ".txt"},
  };
  for (const auto& c : cases) {
    auto reply = handle_upload_into(dir, c.content_type, c.body);
    ASSERT_EQ(reply.status, c.status) << c.name << " " << reply.body.dump();
    if (c.status == 200) {
      fs::path saved = std::string(reply.body["path"]);
      EXPECT_EQ(saved.extension(), c.error) << c.name;
      EXPECT_EQ(saved.parent_path(), dir) << c.name;  // never outside the folder
    } else {
      EXPECT_EQ(reply.body, tivra_base::Json({{"error", c.error}})) << c.name;
    }
  }
  EXPECT_FALSE(fs::exists(dir.parent_path().parent_path() / "etc"));
}

TEST(Uploads, SecondFilePartWinsWhenFirstHasNoName) {
  tivra_test::TempDir scratch("up-second");
  auto dir = scratch / "claude_uploads";
  std::string body = "--b\r\nContent-Disposition: form-data; name=\"file\"\r\n\r\nfirst\r\n"
                     "--b\r\nContent-Disposition: form-data; name=\"file\"; filename=\"b.txt\"\r\n\r\nX\r\n--b--\r\n";
  auto reply = handle_upload_into(dir, "multipart/form-data; boundary=b", body);
  ASSERT_EQ(reply.status, 200);
  EXPECT_EQ(reply.body["filename"], "b.txt");
  EXPECT_EQ(reply.body["attachment"]["bytes"], 1);  // one byte of content stays whole
}

TEST(Uploads, FolderIsNeverShared) {
  tivra_test::TempDir scratch("up-folder");
  const fs::path& base = scratch.path();
  fake_claude::ScopedEnv tmpdir("TMPDIR", base.string());
  auto folder = upload_folder();
  ASSERT_TRUE(folder.has_value()) << folder.error();
  EXPECT_EQ(*folder, base / "claude_uploads");
  // A symbolic link planted in place of the folder is refused.
  tivra_test::TempDir planted("up-planted");
  const fs::path& other = planted.path();
  fs::remove(*folder);
  fs::create_directory_symlink(other, *folder);
  EXPECT_FALSE(upload_folder().has_value());
  auto body = multipart("b", R"(form-data; name="file"; filename="a.png")", "P");
  auto reply = handle_upload("multipart/form-data; boundary=b", body);
  EXPECT_EQ(reply.status, 500);
  EXPECT_EQ(files_in(other), 0u);
  // Without TMPDIR: a per-user folder, never /tmp/claude_uploads itself.
  // What the call makes there is removed again; what was there stays.
  ::unsetenv("TMPDIR");
  const fs::path parent =
      platform::user_temp_dir().value_or(fs::path("/tmp") / ("tivra-" + std::to_string(::geteuid())));
  std::error_code ec;
  const bool had_parent = fs::exists(parent, ec), had_uploads = fs::exists(parent / "claude_uploads", ec);
  auto fallback = upload_folder();
  ASSERT_TRUE(fallback.has_value()) << fallback.error();
  EXPECT_EQ(*fallback, parent / "claude_uploads");
  EXPECT_NE(*fallback, fs::path("/tmp/claude_uploads"));
  // Only empty folders go: nothing a real Tivra put there meanwhile.
  if (!had_uploads) fs::remove(parent / "claude_uploads", ec);
  if (!had_parent) fs::remove(parent, ec);
}

TEST(Uploads, NamesAndTerminalRewrite) {
  EXPECT_EQ(ext_of("a/b.PNG"), ".PNG");
  EXPECT_EQ(ext_of("archive.tar.gz"), ".gz");
  EXPECT_EQ(ext_of(".bashrc"), "");
  EXPECT_EQ(ext_of("x."), ".");
  EXPECT_EQ(ext_of("dir.d/name"), "");
  EXPECT_EQ(attachment_kind("x.HEIC"), "image");
  EXPECT_EQ(attachment_kind("x.pdf"), "file");
  std::string p = "/tmp/u/claude_uploads/0123456789abcdef0123456789abcdef.heic";
  EXPECT_EQ(rewrite_upload_path_text("  " + p + "\n"), "[Vek sent an image: " + p + "]");
  EXPECT_EQ(rewrite_upload_path_text("/t/claude_uploads/a.pdf"), "[Vek sent a file: /t/claude_uploads/a.pdf]");
  for (std::string unchanged : {std::string("/t/claude_uploads/sub/a.png"), std::string("/t/claude_uploads/a b.png"),
                                "see " + p, std::string("/t/claude_uploads/")}) {
    EXPECT_EQ(rewrite_upload_path_text(unchanged), unchanged);
  }
}
