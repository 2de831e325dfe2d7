// What decoding one property list has cost so far, against its limits. Both readers count
// every value they make, so a binary list's shared objects count each time they are used.
#pragma once

#include <fmt/format.h>

#include "base/error.h"
#include "importer/plist.h"

namespace brume::importer {

class PlistBudget {
 public:
  explicit PlistBudget(const PlistLimits& limits) : limits_(limits) {}

  // A container opened at `depth` (the root is at 1).
  Result<void> Enter(int depth) const {
    if (depth > limits_.max_depth) {
      return Failf("the property list is nested more than {} levels deep", limits_.max_depth);
    }
    return {};
  }

  // One more value holding `bytes` bytes of text.
  Result<void> Spend(size_t bytes) {
    if (++values_ > limits_.max_values) {
      return Failf("the property list expands to more than {} values", limits_.max_values);
    }
    bytes_ += sizeof(PlistValue) + bytes;
    if (bytes_ > limits_.max_bytes) {
      return Failf("the property list expands to more than {} MB", limits_.max_bytes >> 20);
    }
    return {};
  }

 private:
  const PlistLimits& limits_;
  size_t values_ = 0;
  size_t bytes_ = 0;
};

}  // namespace brume::importer
