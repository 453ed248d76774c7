#include <gtest/gtest.h>

#include <algorithm>

#include "rpc_engine/persist/disk_log.hpp"
#include "setup_clock/test_support.hpp"
#include "tivra_base/files.hpp"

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

}  // namespace
}  // namespace rpc_engine::persist
