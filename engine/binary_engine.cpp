#include "engine/binary_engine.h"

#include <algorithm>
#include <array>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "config/pair_table.h"
#include "console/case_fold.h"
#include "console/keyboard.h"
#include "console/messages.h"
#include "platform/platform.h"
#include "run/run_context.h"

namespace zantrix {
namespace {

constexpr int32_t Overlap = BufferSizes::kOverlap;
constexpr int32_t MinBufSize = BufferSizes::kMinBufSize;
constexpr int32_t kLargestBufSize = 32768;

// Both buffers together: the input window and the output buffer.
constexpr int64_t BuffersBytes(int64_t buf_size) { return 3 * Overlap + 2 * buf_size; }

// One entry that can win somewhere, as the copy loop looks at it.
struct Candidate {
  const uint8_t* search;  // folded when case is ignored
  const char* replacement;
  int32_t search_len;
  int32_t replacement_len;
};

// The table arranged for the copy loop. Only entries that can start at a byte are
// looked at there, so most input bytes are copied without touching the table at all;
// and at a byte that can start one, only the entries that share its first two bytes
// are tried, in table order. A one-byte entry ends the list of its first byte: it
// matches wherever that byte stands, so no later entry with that first byte can win.
class EntryIndex {
 public:
  EntryIndex(const PairTable& table, bool ignore_case);
  // The candidates point into the index's own strings.
  EntryIndex(const EntryIndex&) = delete;
  EntryIndex& operator=(const EntryIndex&) = delete;

  // The first position in [p, end) holding a byte that can start an entry, or end.
  int32_t FindStart(const uint8_t* buf, int32_t p, int32_t end) const {
    if (single_start_ >= 0) {
      const void* hit = std::memchr(buf + p, single_start_, static_cast<size_t>(end - p));
      return hit ? static_cast<int32_t>(static_cast<const uint8_t*>(hit) - buf) : end;
    }
    while (end - p >= 4 &&
           !(start_[buf[p]] | start_[buf[p + 1]] | start_[buf[p + 2]] | start_[buf[p + 3]])) {
      p += 4;
    }
    while (p < end && !start_[buf[p]]) ++p;
    return p;
  }

  // The first entry in table order whose search bytes stand at p (none may run past
  // data_end), or nullptr.
  const Candidate* Match(const uint8_t* buf, int32_t p, int32_t data_end) const {
    const uint8_t b0 = buf[p];
    if (p + 1 < data_end) {
      const uint8_t b1 = buf[p + 1];
      const unsigned raw = static_cast<unsigned>(b0) << 8 | b1;
      if (pair_bits_[raw >> 6] >> (raw & 63) & 1) {
        const unsigned key = static_cast<unsigned>(fold_[b0]) << 8 | fold_[b1];
        const Candidate* first = entries_.data() + pair_first_[key];
        const Candidate* last = entries_.data() + pair_first_[key + 1];
        for (const Candidate* c = first; c != last; ++c) {
          if (c->search_len <= data_end - p && Rest(buf + p, *c)) return c;
        }
      }
    }
    return lone_[b0];
  }

 private:
  // Bytes 2 and on; the first two are known to match.
  bool Rest(const uint8_t* at, const Candidate& c) const {
    if (!ignore_case_) return std::memcmp(at + 2, c.search + 2, static_cast<size_t>(c.search_len - 2)) == 0;
    for (int32_t k = 2; k < c.search_len; ++k) {
      if (fold_[at[k]] != c.search[k]) return false;
    }
    return true;
  }

  static Candidate MakeCandidate(const std::string& search, const ReplacementPair& pair) {
    return Candidate{reinterpret_cast<const uint8_t*>(search.data()), pair.replacement.data(),
                     static_cast<int32_t>(search.size()),
                     static_cast<int32_t>(pair.replacement.size())};
  }
  void MarkPair(uint8_t f0, uint8_t f1);

  bool ignore_case_;
  std::array<uint8_t, 256> fold_;    // UpCaseChar when case is ignored, else the byte itself
  std::vector<std::string> folded_;  // the search strings as compared
  std::vector<Candidate> singles_;   // one-byte entries
  std::vector<Candidate> entries_;   // longer entries, by folded first two bytes, then table order
  std::vector<uint16_t> pair_first_;  // folded pair -> its range in entries_
  std::vector<uint64_t> pair_bits_;   // raw pair -> some entry starts with it
  const Candidate* lone_[256] = {};   // raw byte -> its first one-byte entry
  bool start_[256] = {};              // raw byte -> some entry starts with it
  int single_start_ = -1;             // the only start byte, when there is just one
};

EntryIndex::EntryIndex(const PairTable& table, bool ignore_case)
    : ignore_case_(ignore_case), pair_first_(65537, 0), pair_bits_(1024, 0) {
  for (int b = 0; b < 256; ++b) {
    const auto raw = static_cast<uint8_t>(b);
    fold_[static_cast<size_t>(b)] = ignore_case ? UpCaseChar(raw) : raw;
  }
  const int count = table.PairCount();
  folded_.reserve(static_cast<size_t>(count));
  for (int i = 0; i < count; ++i) {
    const std::string& search = table.Pair(i).search;
    folded_.push_back(ignore_case ? UpCaseStr(search) : search);
  }
  // Folded first byte -> table index of its first one-byte entry (count: none).
  std::vector<int> lone_index(256, count);
  for (int i = 0; i < count; ++i) {
    const std::string& s = folded_[static_cast<size_t>(i)];
    if (s.size() == 1 && lone_index[static_cast<uint8_t>(s[0])] == count) {
      lone_index[static_cast<uint8_t>(s[0])] = i;
    }
  }
  singles_.reserve(256);
  std::vector<int> single_of(256, -1);  // folded byte -> its place in singles_
  for (int f = 0; f < 256; ++f) {
    const int i = lone_index[static_cast<size_t>(f)];
    if (i == count) continue;
    single_of[static_cast<size_t>(f)] = static_cast<int>(singles_.size());
    singles_.push_back(MakeCandidate(folded_[static_cast<size_t>(i)], table.Pair(i)));
  }
  // The longer entries that no one-byte entry shadows, grouped by their first two
  // bytes; a stable sort keeps table order inside each group.
  std::vector<std::pair<unsigned, int>> keyed;
  for (int i = 0; i < count; ++i) {
    const std::string& s = folded_[static_cast<size_t>(i)];
    if (s.size() < 2) continue;
    const auto f0 = static_cast<uint8_t>(s[0]);
    if (lone_index[f0] < i) continue;
    keyed.emplace_back(static_cast<unsigned>(f0) << 8 | static_cast<uint8_t>(s[1]), i);
  }
  std::stable_sort(keyed.begin(), keyed.end(),
                   [](const auto& a, const auto& b) { return a.first < b.first; });
  entries_.reserve(keyed.size());
  for (const auto& [key, i] : keyed) {
    entries_.push_back(MakeCandidate(folded_[static_cast<size_t>(i)], table.Pair(i)));
    ++pair_first_[key + 1];
    MarkPair(static_cast<uint8_t>(key >> 8), static_cast<uint8_t>(key & 255));
  }
  for (size_t k = 1; k < pair_first_.size(); ++k) pair_first_[k] += pair_first_[k - 1];
  // Raw bytes: a byte starts an entry when its folded form does.
  int starts = 0;
  for (int b = 0; b < 256; ++b) {
    const int single = single_of[fold_[static_cast<size_t>(b)]];
    if (single >= 0) lone_[b] = &singles_[static_cast<size_t>(single)];
    start_[b] = start_[b] || lone_[b] != nullptr;
    if (start_[b]) {
      ++starts;
      single_start_ = b;
    }
  }
  if (starts != 1) single_start_ = -1;
}

// Marks every raw pair whose folded form is (f0, f1), and their first bytes as starts.
void EntryIndex::MarkPair(uint8_t f0, uint8_t f1) {
  for (int b0 = 0; b0 < 256; ++b0) {
    if (fold_[static_cast<size_t>(b0)] != f0) continue;
    start_[b0] = true;
    for (int b1 = 0; b1 < 256; ++b1) {
      if (fold_[static_cast<size_t>(b1)] != f1) continue;
      const unsigned raw = static_cast<unsigned>(b0) << 8 | static_cast<unsigned>(b1);
      pair_bits_[raw >> 6] |= uint64_t{1} << (raw & 63);
    }
  }
}

// Takes the two buffers' bytes from the memory budget for the time of the copy.
class BufferReservation {
 public:
  BufferReservation(Platform& platform, size_t bytes) : platform_(platform), bytes_(bytes) {
    reserved_ = platform_.Reserve(bytes_);
  }
  ~BufferReservation() {
    if (reserved_) platform_.Release(bytes_);
  }
  BufferReservation(const BufferReservation&) = delete;
  BufferReservation& operator=(const BufferReservation&) = delete;
  bool ok() const { return reserved_; }

 private:
  Platform& platform_;
  size_t bytes_;
  bool reserved_ = false;
};

// The copy loop's state; the names are those of the design.
struct BinaryCopy {
  explicit BinaryCopy(const BufferSizes& sizes)
      : BufSize(sizes.buf_size),
        ReadChunk(sizes.read_chunk),
        InBufSize(sizes.in_buf_size),
        InBuf(new uint8_t[static_cast<size_t>(sizes.in_buf_size)]),
        OutBuf(new uint8_t[static_cast<size_t>(sizes.read_chunk)]) {}

  const int32_t BufSize;
  const int32_t ReadChunk;
  const int32_t InBufSize;
  std::unique_ptr<uint8_t[]> InBuf;
  std::unique_ptr<uint8_t[]> OutBuf;
  int32_t InPos = Overlap;
  int32_t OutPos = 0;
  int32_t LastRead = 0;
  int32_t DataEnd = Overlap;
  bool InputEnded = false;
};

void ReadChunkAtOverlap(RunContext& ctx, BinaryCopy& b) {
  size_t got = 0;
  Status read = ctx.input->Read(reinterpret_cast<char*>(b.InBuf.get() + Overlap),
                                static_cast<size_t>(b.ReadChunk), &got);
  if (!read.ok()) Fatal(ctx, ExitCode::kInputFailed, read.message());
  b.LastRead = static_cast<int32_t>(got);
  if (b.LastRead < b.ReadChunk) b.InputEnded = true;
  b.DataEnd = Overlap + b.LastRead;
}

void WriteOutBuf(RunContext& ctx, BinaryCopy& b) {
  if (b.OutPos == 0) return;  // the final remainder may be nothing
  Status written = ctx.output->Write(reinterpret_cast<const char*>(b.OutBuf.get()),
                                     static_cast<size_t>(b.OutPos));
  if (!written.ok()) Fatal(ctx, ExitCode::kOutputFailed, written.message());
  ctx.counters.bytes_written += b.OutPos;
  b.OutPos = 0;
}

// The unprocessed tail (fewer than Overlap bytes) moves down to end at Overlap, right
// in front of the next chunk, so that matching goes on without a gap.
void Refill(RunContext& ctx, BinaryCopy& b) {
  std::memmove(b.InBuf.get() + (b.InPos - b.ReadChunk), b.InBuf.get() + b.InPos,
               static_cast<size_t>(b.InBufSize - b.InPos));
  b.InPos -= b.ReadChunk;
  ReadChunkAtOverlap(ctx, b);
}

// The hot loop, kept in one piece for speed (bench/binary_bench.sh measures it).
// Each pass is either one replacement, preceded by the run of bytes copied before it,
// or a run of copied bytes alone. A run stops exactly where copying byte by byte
// would flush (OutPos reaching BufSize), refill (InPos passing ReadChunk) or finish,
// so the output blocks, the refills and the state seen by the Esc poll are those of
// the byte-at-a-time rule. The poll runs once per pass.
OutcomeCode CopyBytes(RunContext& ctx, BinaryCopy& b, const EntryIndex& index) {
  uint8_t* const in = b.InBuf.get();
  uint8_t* const out = b.OutBuf.get();
  for (;;) {
    const int32_t in_limit = b.InputEnded ? b.DataEnd : b.ReadChunk + 1;
    const int32_t end = b.InPos + std::min(in_limit - b.InPos, b.BufSize - b.OutPos);
    int32_t p = b.InPos;
    const Candidate* hit = nullptr;
    while ((p = index.FindStart(in, p, end)) < end) {
      hit = index.Match(in, p, b.DataEnd);
      if (hit) break;
      ++p;
    }
    std::memcpy(out + b.OutPos, in + b.InPos, static_cast<size_t>(p - b.InPos));
    b.OutPos += p - b.InPos;
    b.InPos = p;
    if (hit) {
      std::memcpy(out + b.OutPos, hit->replacement, static_cast<size_t>(hit->replacement_len));
      b.OutPos += hit->replacement_len;
      b.InPos += hit->search_len;
      ++ctx.counters.replaced;
    }
    if (b.OutPos >= b.BufSize) WriteOutBuf(ctx, b);
    if (!b.InputEnded && b.InPos > b.ReadChunk) Refill(ctx, b);
    if (EscapeCheck(ctx)) return OutcomeCode::kStopped;
    if (b.InputEnded && b.InPos == b.DataEnd) {
      WriteOutBuf(ctx, b);
      return OutcomeCode::kFinished;
    }
  }
}

void OpenFiles(RunContext& ctx) {
  Status opened = ctx.platform.OpenReadWrite(ctx.input_open_name, &ctx.input);
  if (!opened.ok()) Fatal(ctx, ExitCode::kInputFailed, opened.message());
  Status created = ctx.platform.Create(ctx.output_open_name, &ctx.output);
  if (!created.ok()) Fatal(ctx, ExitCode::kOutputFailed, created.message());
}

}  // namespace

void SizeBuffers(RunContext& ctx) {
  BufferSizes& sizes = ctx.sizes;
  sizes.buf_size = kLargestBufSize;
  while (ctx.platform.MemoryBudget() < BuffersBytes(sizes.buf_size) &&
         sizes.buf_size >= MinBufSize) {
    sizes.buf_size /= 2;
  }
  if (sizes.buf_size < MinBufSize) Fatal(ctx, ExitCode::kNotEnoughMemory);
  sizes.read_chunk = sizes.buf_size + Overlap;
  sizes.in_buf_size = sizes.buf_size + 2 * Overlap;
  if (ctx.settings.binary_mode) Report(ctx, ReportCode::kBufferSize);
}

OutcomeCode ProcessBinaryFile(RunContext& ctx) {
  OpenFiles(ctx);
  const BufferSizes& sizes = ctx.sizes;
  BufferReservation reservation(ctx.platform,
                                static_cast<size_t>(BuffersBytes(sizes.buf_size)));
  if (!reservation.ok()) Fatal(ctx, ExitCode::kOutOfMemory, "out of memory for the copy buffers");
  BinaryCopy copy(sizes);
  const EntryIndex index(ctx.table, ctx.settings.ignore_case);
  ReadChunkAtOverlap(ctx, copy);
  return CopyBytes(ctx, copy, index);
}

}  // namespace zantrix
