// A judgement's budget of work: counted, shared by the judges nested in
// it, and spent for good once passed.
#include <gtest/gtest.h>

#include "tivra_base/work_budget.hpp"

namespace {

TEST(WorkBudget, OnlyWorkCountedOnALivingBudgetIsBounded) {
  EXPECT_TRUE(tivra_base::spend_work(1'000'000'000));
  EXPECT_FALSE(tivra_base::work_budget_spent());
  {
    const tivra_base::WorkBudget budget(100);
    EXPECT_TRUE(tivra_base::spend_work(60));
    {
      // A judge inside the judgement shares its budget, whatever it asks for.
      const tivra_base::WorkBudget inner(1'000);
      EXPECT_TRUE(tivra_base::spend_work(40));
      EXPECT_FALSE(inner.spent());
      EXPECT_FALSE(tivra_base::spend_work(1));
      EXPECT_TRUE(inner.spent());
    }
    EXPECT_TRUE(budget.spent());
    // Spent for good: no later charge, however small, goes through.
    EXPECT_FALSE(tivra_base::spend_work(0));
    EXPECT_TRUE(tivra_base::work_budget_spent());
  }
  EXPECT_FALSE(tivra_base::work_budget_spent());
  EXPECT_TRUE(tivra_base::spend_work(1'000'000'000));
}

}  // namespace
