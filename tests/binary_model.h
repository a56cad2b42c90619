// The binary copy rule in its plainest forms, for checking the buffered engine.
// BinaryModel walks the whole input once; at each position the first entry in table
// order whose search bytes stand there (all of them, before the end of the input) is
// replaced and its bytes are skipped, otherwise the byte is copied. No buffers, no
// read boundaries. StepModel takes the same steps through the buffers of the design,
// one position per step, with its flushes, refills and an Esc check at every step.
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstring>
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
  // The entries, in table order, by their first byte as compared: only those of the
  // byte that stands at a position can match there. The fuzz target's tables of
  // hundreds of entries over long inputs made the walk over every entry the slowest
  // part of its run.
  const auto first = [&](char c) {
    const auto b = static_cast<uint8_t>(c);
    return ignore_case ? UpCaseChar(b) : b;
  };
  std::vector<std::vector<const ModelEntry*>> by_first(256);
  for (const ModelEntry& entry : table) {
    if (!entry.search.empty()) by_first[first(entry.search[0])].push_back(&entry);
  }
  ModelResult result;
  size_t pos = 0;
  while (pos < input.size()) {
    const ModelEntry* hit = nullptr;
    for (const ModelEntry* entry : by_first[first(input[pos])]) {
      if (ModelMatchesAt(input, pos, entry->search, ignore_case)) {
        hit = entry;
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

struct StepModelResult {
  std::string output;          // what the output file holds at the end
  std::vector<size_t> writes;  // the size of every write, in order
  int64_t replaced = 0;
  int64_t bytes_written = 0;
  bool stopped = false;  // the Esc check ended the copy
  int questions = 0;     // Esc questions asked
  size_t keys_left = 0;  // keys of the script never read
};

// The rule step by step through BufSize-sized buffers. keys are typed before the run
// starts: each step's Esc check consumes one while any is left; an Esc stops at once
// when quiet and otherwise takes keys until one folds to N or Y.
inline StepModelResult StepModel(std::string_view input, const std::vector<ModelEntry>& table,
                                 bool ignore_case, int32_t BufSize, std::string_view keys = {},
                                 bool quiet = false) {
  const int32_t Overlap = 256;
  const int32_t ReadChunk = BufSize + Overlap;
  const int32_t InBufSize = BufSize + 2 * Overlap;
  std::vector<uint8_t> InBuf(static_cast<size_t>(InBufSize));
  std::vector<uint8_t> OutBuf(static_cast<size_t>(ReadChunk));
  int32_t InPos = Overlap, OutPos = 0, LastRead = 0, DataEnd = 0;
  bool InputEnded = false;
  size_t source = 0;
  size_t key = 0;
  StepModelResult result;

  auto read = [&] {
    LastRead = static_cast<int32_t>(std::min<size_t>(ReadChunk, input.size() - source));
    if (LastRead > 0)
      std::memcpy(&InBuf[Overlap], input.data() + source, static_cast<size_t>(LastRead));
    source += static_cast<size_t>(LastRead);
    if (LastRead < ReadChunk) InputEnded = true;
    DataEnd = Overlap + LastRead;
  };
  auto write = [&] {
    result.output.append(reinterpret_cast<const char*>(OutBuf.data()), static_cast<size_t>(OutPos));
    if (OutPos > 0) result.writes.push_back(static_cast<size_t>(OutPos));
    result.bytes_written += OutPos;
    OutPos = 0;
  };
  auto same = [&](uint8_t a, char b) {
    const auto c = static_cast<uint8_t>(b);
    return ignore_case ? UpCaseChar(a) == UpCaseChar(c) : a == c;
  };
  auto esc_stops = [&] {
    if (key == keys.size()) return false;
    if (keys[key++] != 27) return false;
    if (quiet) return true;
    ++result.questions;
    for (; key < keys.size(); ++key) {
      const char answer = UpCaseChar(keys[key]);
      if (answer == 'Y' || answer == 'N') {
        ++key;
        return answer == 'Y';
      }
    }
    return false;  // the script ran out of keys: no answer
  };
  auto end = [&](bool stopped) {
    result.stopped = stopped;
    result.keys_left = keys.size() - key;
    return result;
  };

  read();
  for (;;) {
    const ModelEntry* hit = nullptr;
    for (const ModelEntry& e : table) {
      const auto n = static_cast<int32_t>(e.search.size());
      if (n == 0) continue;
      int32_t k = 0;
      while (k < n && InPos + k < DataEnd && same(InBuf[InPos + k], e.search[k])) ++k;
      if (k == n) {
        hit = &e;
        break;
      }
    }
    if (hit) {
      for (char c : hit->replacement) OutBuf[OutPos++] = static_cast<uint8_t>(c);
      InPos += static_cast<int32_t>(hit->search.size());
      ++result.replaced;
    } else if (InPos < DataEnd) {
      OutBuf[OutPos++] = InBuf[InPos++];
    }
    if (OutPos >= BufSize) write();
    if (!InputEnded && InPos > ReadChunk) {
      std::memmove(&InBuf[InPos - ReadChunk], &InBuf[InPos],
                   static_cast<size_t>(InBufSize - InPos));
      InPos -= ReadChunk;
      read();
    }
    if (esc_stops()) return end(true);
    if (InputEnded && InPos == DataEnd) {
      write();
      return end(false);
    }
  }
}

}  // namespace zantrix::testing
