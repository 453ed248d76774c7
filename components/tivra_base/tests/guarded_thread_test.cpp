#include <gtest/gtest.h>

#include <chrono>
#include <future>
#include <memory>
#include <stdexcept>
#include <string>

#include "tivra_base/guarded_thread.hpp"

namespace {

// Resolved once the last copy of the exception carrying it is gone, that
// is after the catch that logged it has finished.
struct AfterCatch {
  std::promise<void> done;
  ~AfterCatch() { done.set_value(); }
};

struct Carried : std::runtime_error {
  explicit Carried(std::shared_ptr<AfterCatch> s) : std::runtime_error("boom"), signal(std::move(s)) {}
  std::shared_ptr<AfterCatch> signal;
};

}  // namespace

TEST(GuardedThread, AnExceptionEndsOnlyItsThreadWithALogLine) {
  auto signal = std::make_shared<AfterCatch>();
  auto ended = signal->done.get_future();
  testing::internal::CaptureStderr();
  tivra_base::start_detached_thread("tivra-test-boom", [signal = std::move(signal)]() mutable {
    throw Carried(std::move(signal));
  });
  const bool finished = ended.wait_for(std::chrono::seconds(60)) == std::future_status::ready;
  const std::string log = testing::internal::GetCapturedStderr();
  ASSERT_TRUE(finished);
  EXPECT_EQ(log, "[tivra] tivra-test-boom thread ended by an exception: boom\n");

  // Something that is no std::exception is caught as well, and work that
  // ends normally says nothing.
  testing::internal::CaptureStderr();
  tivra_base::run_guarded("card push", [] { throw 42; });
  tivra_base::run_guarded("card clear", [] {});
  EXPECT_EQ(testing::internal::GetCapturedStderr(),
            "[tivra] card push ended by an exception: an exception of unknown type\n");
}
