// The binary copy rule in its plainest form, for checking the buffered engine: walk
// the whole input once; at each position the first entry in table order whose search
// bytes stand there (all of them, before the end of the input) is replaced and its
// bytes are skipped, otherwise the byte is copied. No buffers, no read boundaries.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "console/case_fold.h"

namespace zantrix::testing {

struct ModelEntry {
  std::string search;
  std::string replacement;
};

struct ModelResult {
  std::string output;
  int64_t replaced = 0;
};

inline bool ModelMatchesAt(std::string_view input, size_t pos, std::string_view search,
                           bool ignore_case) {
  if (search.empty() || search.size() > input.size() - pos) return false;
  for (size_t k = 0; k < search.size(); ++k) {
    const auto a = static_cast<uint8_t>(input[pos + k]);
    const auto b = static_cast<uint8_t>(search[k]);
    if (ignore_case ? UpCaseChar(a) != UpCaseChar(b) : a != b) return false;
  }
  return true;
}

inline ModelResult BinaryModel(std::string_view input, const std::vector<ModelEntry>& table,
                               bool ignore_case) {
  ModelResult result;
  size_t pos = 0;
  while (pos < input.size()) {
    const ModelEntry* hit = nullptr;
    for (const ModelEntry& entry : table) {
      if (ModelMatchesAt(input, pos, entry.search, ignore_case)) {
        hit = &entry;
        break;
      }
    }
    if (hit) {
      result.output += hit->replacement;
      pos += hit->search.size();
      ++result.replaced;
    } else {
      result.output += input[pos++];
    }
  }
  return result;
}

}  // namespace zantrix::testing
