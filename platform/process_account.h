// What both real platforms keep alike: the run's memory account, set against what
// the process could still take when it started, and the random generator seeded
// once from the clock. The in-memory fake keeps its own, scriptable ones.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <random>

namespace zantrix {

class MemoryAccount {
 public:
  // The budget never reads above the largest signed 32-bit figure, which the memory
  // messages and the buffer sizing were made for.
  static constexpr int64_t kLargestBudget = 2147483647;

  explicit MemoryAccount(int64_t available)
      : available_(available < kLargestBudget ? available : kLargestBudget) {}

  int64_t Budget() const { return available_ - reserved_; }
  // Reservations are bookkeeping only: the storage itself is allocated by the caller,
  // and a failing allocation ends the run where it happens.
  bool Reserve(size_t n) {
    reserved_ += static_cast<int64_t>(n);
    return true;
  }
  void Release(size_t n) { reserved_ -= static_cast<int64_t>(n); }

 private:
  int64_t available_;
  int64_t reserved_ = 0;
};

// Whole numbers 0..99 with equal chances, from a generator seeded once from the clock.
class PercentDraws {
 public:
  PercentDraws()
      : random_(static_cast<uint32_t>(
            std::chrono::high_resolution_clock::now().time_since_epoch().count())) {}
  int Next() { return std::uniform_int_distribution<int>(0, 99)(random_); }

 private:
  std::mt19937 random_;
};

}  // namespace zantrix
