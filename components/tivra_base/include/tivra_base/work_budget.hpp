#pragma once
// The work one judgement of a tool call may do, counted in steps of work
// done (bytes read or searched, commands and words collected, files looked
// up, git runs), never in time: the same call gets the same answer on a
// loaded machine as on an idle one, and every answer comes within a bound
// however the line is built. What is past the bound is not read: the
// readers that count it give their "not read in full" answer from then
// on, and the judgement leaves the call to its owner, unless what was read
// holds a catastrophe.
#include <cstdint>

namespace tivra_base {

// While one lives on this thread, the work counted on it is charged to it.
// The first of nested ones counts for them all, so a judge called inside
// another's judgement shares its bound.
class WorkBudget {
 public:
  explicit WorkBudget(std::uint64_t steps);
  ~WorkBudget();
  WorkBudget(const WorkBudget&) = delete;
  WorkBudget& operator=(const WorkBudget&) = delete;

  // Whether the work charged so far passed the bound.
  bool spent() const;

 private:
  friend bool spend_work(std::uint64_t steps);
  friend bool work_budget_spent();
  struct Count {
    std::uint64_t left = 0;
    bool spent = false;
  };
  Count own_;
  Count* count_ = nullptr;
};

// Charges `steps` of work to the budget living on this thread: false once
// the work passed its bound (this charge or an earlier one), and the
// caller stops. Always true where no budget lives.
bool spend_work(std::uint64_t steps);

// Whether the budget living on this thread is spent (false where none lives).
bool work_budget_spent();

}  // namespace tivra_base
