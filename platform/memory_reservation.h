// A share of the memory budget held for as long as the object lives.
#pragma once

#include <cstddef>

#include "platform/platform.h"

namespace zantrix {

class MemoryReservation {
 public:
  // Reserves bytes from the platform's budget; ok() tells whether that worked.
  MemoryReservation(Platform& platform, size_t bytes) : platform_(platform), bytes_(bytes) {
    reserved_ = platform_.Reserve(bytes_);
  }
  ~MemoryReservation() {
    if (reserved_) platform_.Release(bytes_);
  }
  MemoryReservation(const MemoryReservation&) = delete;
  MemoryReservation& operator=(const MemoryReservation&) = delete;

  bool ok() const { return reserved_; }

 private:
  Platform& platform_;
  size_t bytes_;
  bool reserved_ = false;
};

}  // namespace zantrix
