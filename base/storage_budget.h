// StorageBudget: the narrow view of the run's memory budget that a holder of its own
// storage needs, to record what it takes and give it back. The Platform keeps the
// budget and is one; a test may hand in its own.
#pragma once

#include <cstddef>

namespace zantrix {

class StorageBudget {
 public:
  // Records that the run takes n more bytes of its own storage. False when the memory
  // cannot be had; nothing is recorded then.
  virtual bool Reserve(size_t n) = 0;
  // Gives back n bytes recorded by Reserve.
  virtual void Release(size_t n) = 0;

 protected:
  // Not deleted through this view: whoever owns the budget ends it.
  ~StorageBudget() = default;
};

}  // namespace zantrix
