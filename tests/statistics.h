// Reads the counts back out of the two statistics lines at the end of a /S run.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace zantrix::testing {

struct Statistics {
  bool found = false;
  int64_t replaced = -1;
  int64_t skipped = -1;
  int64_t written = -1;  // lines in text mode, bytes in binary mode
};

inline int64_t LeadingNumber(std::string_view text) {
  int64_t value = 0;
  size_t i = 0;
  for (; i < text.size() && text[i] >= '0' && text[i] <= '9'; ++i) value = value * 10 + (text[i] - '0');
  return i == 0 ? -1 : value;
}

inline Statistics ParseStatistics(std::string_view out) {
  Statistics s;
  const size_t first = out.rfind("\n* ", out.rfind(" replaced and "));
  if (first == std::string_view::npos) return s;
  std::string_view line = out.substr(first + 3);
  s.replaced = LeadingNumber(line);
  const size_t and_at = line.find(" replaced and ");
  if (and_at == std::string_view::npos) return s;
  s.skipped = LeadingNumber(line.substr(and_at + 14));
  const size_t next = line.find("\n* ");
  if (next == std::string_view::npos) return s;
  s.written = LeadingNumber(line.substr(next + 3));
  s.found = s.replaced >= 0 && s.skipped >= 0 && s.written >= 0;
  return s;
}

}  // namespace zantrix::testing
