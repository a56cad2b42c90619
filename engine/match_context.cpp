// Building the quoted view of a match: "before match after  ==>  before replacement
// after", cut to what a work line holds.
#include "engine/match_context.h"

#include <algorithm>
#include <cstring>

#include "base/work_line.h"

namespace zantrix {
namespace {

constexpr std::string_view kArrowPiece = "\"  ==>  \"";

}  // namespace

std::string_view MatchContext::ContextText() {
  if (!built_) Build();
  built_ = true;
  return out_->view();
}

void MatchContext::Build() {
  const std::string_view line = line_.view();
  const std::string_view before = line.substr(pos_ - prefix_, prefix_);
  const std::string_view after = line.substr(pos_ + length_, suffix_);
  size_ = 0;
  Append("\"");
  Append(before);
  Append(line.substr(pos_, length_));
  Append(after);
  Append(kArrowPiece);
  Append(before);
  Append(replacement_);
  Append(after);
  Append("\"");
  out_->SetSize(size_);
}

void MatchContext::Append(std::string_view piece) {
  const size_t take = std::min(piece.size(), WorkLine::kCapacity - size_);
  std::memcpy(out_->data() + size_, piece.data(), take);
  size_ += take;
}

}  // namespace zantrix
