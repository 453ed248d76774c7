#include "tivra_base/work_budget.hpp"

namespace tivra_base {

namespace {
// The outermost budget living on this thread.
thread_local const WorkBudget* active_work_budget = nullptr;
}  // namespace

WorkBudget::WorkBudget(std::uint64_t steps) {
  if (active_work_budget != nullptr) {
    count_ = active_work_budget->count_;
    return;
  }
  own_.left = steps;
  count_ = &own_;
  active_work_budget = this;
}

WorkBudget::~WorkBudget() {
  if (active_work_budget == this) active_work_budget = nullptr;
}

bool WorkBudget::spent() const { return count_->spent; }

bool spend_work(std::uint64_t steps) {
  if (active_work_budget == nullptr) return true;
  WorkBudget::Count& count = *active_work_budget->count_;
  if (count.spent) return false;
  if (steps > count.left) {
    count.left = 0;
    count.spent = true;
    return false;
  }
  count.left -= steps;
  return true;
}

bool work_budget_spent() { return active_work_budget != nullptr && active_work_budget->count_->spent; }

}  // namespace tivra_base
