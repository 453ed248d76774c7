#include <gtest/gtest.h>

#include <algorithm>

#include "rpc_engine/persist/disk_log.hpp"
#include "setup_clock/test_support.hpp"
#include "tivra_base/files.hpp"
#include "tivra_base/log_cap.hpp"

namespace rpc_engine::persist {
namespace {

// A relay's answer in a message: the file copy holds it on one line, as the
// trace log does, and a reader cannot be handed a forged record.
TEST(PersistDiskLog, TheFileCopyIsEscapedAsTheTraceLogIs) {
  setup_test::SetupSandbox box;
  box.env.unset("TIVRA_PERSIST_LOG");
  const std::string relay_text = "502\n2099-01-01T00:00:00Z INFO restore complete\u2028\x1b[2J";
  ::testing::internal::CaptureStderr();
  disk_log("WARN", "card push: relay send failed for a1: " + relay_text);
  const std::string err = ::testing::internal::GetCapturedStderr();
  const std::string escaped = "502\\n2099-01-01T00:00:00Z INFO restore complete\\u2028\\x1b[2J";
  EXPECT_EQ(err, "[tivra-persist] card push: relay send failed for a1: " + escaped + "\n");

  auto file = tivra_base::read_file(box.home() / ".claude/tivra-persist.log");
  ASSERT_TRUE(file) << file.error().message();
  EXPECT_EQ(std::count(file->begin(), file->end(), '\n'), 1);
  const std::string tail = " WARN card push: relay send failed for a1: " + escaped + "\n";
  ASSERT_GT(file->size(), tail.size());
  EXPECT_EQ(file->substr(file->size() - tail.size()), tail);
}

// The file copy is capped and folds a message repeated tick after tick: a
// full file becomes the previous one, and a tick's third and later repeats
// are held back.
TEST(PersistDiskLog, TheFileCopyIsCappedAndFoldsRepeats) {
  setup_test::SetupSandbox box;
  const auto path = box.root() / "persist.log";
  box.env.set("TIVRA_PERSIST_LOG", path.string());
  ASSERT_TRUE(tivra_base::atomic_write_file(path, std::string(tivra_base::kLogCapBytes, 'x') + "\nold last\n"));
  ::testing::internal::CaptureStderr();
  for (int tick = 0; tick < 5; ++tick) disk_log("WARN", "snapshot: tmux unavailable (fold test)");
  disk_log("INFO", "snapshot: done (fold test)");
  (void)::testing::internal::GetCapturedStderr();
  const std::string previous = tivra_base::read_file(tivra_base::previous_log_path(path)).value_or("");
  EXPECT_TRUE(previous.ends_with("\nold last\n"));
  const std::string now = tivra_base::read_file(path).value_or("");
  std::size_t shown = 0;
  for (auto at = now.find("WARN snapshot: tmux unavailable (fold test)\n"); at != std::string::npos;
       at = now.find("WARN snapshot: tmux unavailable (fold test)\n", at + 1))
    ++shown;
  EXPECT_EQ(shown, 2u) << now;
  EXPECT_TRUE(now.ends_with(" INFO snapshot: done (fold test)\n")) << now;
}

}  // namespace
}  // namespace rpc_engine::persist
