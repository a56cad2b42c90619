// The ContextText of a text-mode match: the quoted view of the whole word around the
// match, before and after the replacement, that the question and the "Line #" report
// show. It is built only when a decision reads it.
#pragma once

#include <cstddef>
#include <string_view>

#include "engine/match_decision.h"

namespace zantrix {

class WorkLine;

// The quoted view of the current match, built into the second work line on demand.
class MatchContext final : public ContextSource {
 public:
  // line: the line the matches are found in; out: where the view is built. Both must
  // outlive the context.
  MatchContext(const WorkLine& line, WorkLine* out) : line_(line), out_(out) {}

  // The match at pos of length characters, with the word around it as facts gives it.
  void Set(size_t pos, size_t length, const MatchFacts& facts, std::string_view replacement) {
    pos_ = pos;
    length_ = length;
    prefix_ = facts.prefix;
    suffix_ = facts.suffix;
    replacement_ = replacement;
    built_ = false;
  }

  std::string_view ContextText() override;

 private:
  void Build();
  // Appends what still fits in 255 characters.
  void Append(std::string_view piece);

  const WorkLine& line_;
  WorkLine* out_;
  size_t pos_ = 0;
  size_t length_ = 0;
  size_t prefix_ = 0;
  size_t suffix_ = 0;
  std::string_view replacement_;
  size_t size_ = 0;
  bool built_ = false;
};

}  // namespace zantrix
