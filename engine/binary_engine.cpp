// The binary copy loop: the input window and the output buffer, refilled and flushed
// at the points the rule names, the matcher asked for runs of steps between them, and
// the Esc check, which takes one waiting key per step; also the buffer sizing.
#include "engine/binary_engine.h"

#include <cstring>
#include <memory>

#include "console/console.h"
#include "console/messages.h"
#include "engine/binary_matcher.h"
#include "platform/memory_reservation.h"
#include "platform/platform.h"

namespace zantrix {
namespace {

constexpr int32_t Overlap = BufferSizes::kOverlap;
constexpr int32_t MinBufSize = BufferSizes::kMinBufSize;
constexpr int32_t kLargestBufSize = 32768;

// Both buffers together: the input window and the output buffer.
constexpr int64_t BuffersBytes(int64_t buf_size) { return 3 * Overlap + 2 * buf_size; }

// The copy loop's state; the names are those of the design. The window reads
// ReadSize bytes at a time, ReadChunk or more (see BufferSizes::one_start_read): a
// larger window changes no step, since every step still has Overlap bytes ahead of
// it or the end of the input, and the flushes depend on OutPos alone.
// OutBuf is the room the output file lends for each block (OutFile::Room), where a
// file that holds bytes back keeps them, so that a block is not copied again there.
struct BinaryCopy {
  BinaryCopy(const BufferSizes& sizes, int32_t read_size)
      : BufSize(sizes.buf_size),
        ReadSize(read_size),
        InBufSize(read_size + Overlap),
        OutBufRoom(static_cast<size_t>(sizes.read_chunk + BinaryMatcher::kOutSlack)),
        InBuf(new uint8_t[static_cast<size_t>(InBufSize + BinaryMatcher::kInSlack)]()) {}

  const int32_t BufSize;
  const int32_t ReadSize;
  const int32_t InBufSize;
  const size_t OutBufRoom;
  std::unique_ptr<uint8_t[]> InBuf;
  uint8_t* OutBuf = nullptr;
  int32_t InPos = Overlap;
  int32_t OutPos = 0;
  int32_t LastRead = 0;
  int32_t DataEnd = Overlap;
  bool InputEnded = false;
};

void ReadChunkAtOverlap(const BinaryJob& job, BinaryCopy& b) {
  size_t got = 0;
  Status read = job.input.Read(reinterpret_cast<char*>(b.InBuf.get() + Overlap),
                                static_cast<size_t>(b.ReadSize), &got);
  if (!read.ok()) job.console.Fatal(ExitCode::kInputFailed, read.message());
  b.LastRead = static_cast<int32_t>(got);
  if (b.LastRead < b.ReadSize) b.InputEnded = true;
  b.DataEnd = Overlap + b.LastRead;
}

void LendOutBuf(const BinaryJob& job, BinaryCopy& b) {
  b.OutBuf = reinterpret_cast<uint8_t*>(job.output.Room(b.OutBufRoom));
}

void WriteOutBuf(const BinaryJob& job, BinaryCopy& b) {
  if (b.OutPos == 0) return;  // the final remainder may be nothing
  Status written = job.output.Commit(static_cast<size_t>(b.OutPos));
  if (!written.ok()) job.console.Fatal(ExitCode::kOutputFailed, written.message());
  job.counters.bytes_written += b.OutPos;
  b.OutPos = 0;
  LendOutBuf(job, b);
}

// The unprocessed tail (fewer than Overlap bytes) moves down to end at Overlap, right
// in front of the next chunk, so that matching goes on without a gap.
void Refill(const BinaryJob& job, BinaryCopy& b) {
  std::memmove(b.InBuf.get() + (b.InPos - b.ReadSize), b.InBuf.get() + b.InPos,
               static_cast<size_t>(b.InBufSize - b.InPos));
  b.InPos -= b.ReadSize;
  ReadChunkAtOverlap(job, b);
}

// The copy rule, step by step: match or copy, flush, refill, Esc check, finish. The
// loop keeps the rule's flushes, matches and counters exactly (its refills are those
// of its window, ReadSize bytes a read), but takes its steps in bulk runs wherever
// nothing can be told apart from it: a run ends exactly where the rule would flush
// (OutPos reaching BufSize), where the window refills (InPos passing ReadSize) or
// where the copy finishes, and the keyboard is polled once at each such point, as the
// Esc check of the run's last step. Whenever a key is waiting there (or before the
// first step), the loop goes step by step, one Esc check per step, as the rule does,
// until a poll finds no key; then bulk runs again. So every key typed ahead is
// consumed one per step, and an Esc stops the copy at the very step the rule stops
// it, leaving exactly the blocks flushed so far. A key that arrives during a run is
// seen at its end, which no one can tell from the same key pressed a moment later.
OutcomeCode CopyBytes(const BinaryJob& job, BinaryCopy& b, const BinaryMatcher& matcher) {
  bool key_waiting = job.console.KeyAvailable();
  for (;;) {
    CopyWindow w{b.InBuf.get(), b.DataEnd, b.InPos, b.OutBuf, b.OutPos};
    if (key_waiting) {
      job.counters.replaced += matcher.Step(w);
    } else {
      job.counters.replaced +=
          matcher.Run(w, b.InputEnded ? b.DataEnd : b.ReadSize + 1, b.BufSize);
    }
    b.InPos = w.in_pos;
    b.OutPos = w.out_pos;
    // A fault of the matcher's, which would otherwise never reach the finish.
    if (b.InPos > b.DataEnd)
      job.console.Fatal(ExitCode::kInternalError, "the copy ran past its data");
    if (b.OutPos >= b.BufSize) WriteOutBuf(job, b);
    if (!b.InputEnded && b.InPos > b.ReadSize) Refill(job, b);
    key_waiting = job.console.KeyAvailable();
    if (key_waiting && job.console.EscapeCheck()) return OutcomeCode::kStopped;
    if (b.InputEnded && b.InPos == b.DataEnd) {
      WriteOutBuf(job, b);
      return OutcomeCode::kFinished;
    }
  }
}

}  // namespace

BufferSizes SizeBuffers(Platform& platform, Console& console, bool binary_mode) {
  BufferSizes sizes;
  sizes.buf_size = kLargestBufSize;
  while (platform.MemoryBudget() < BuffersBytes(sizes.buf_size) &&
         sizes.buf_size >= MinBufSize) {
    sizes.buf_size /= 2;
  }
  if (sizes.buf_size < MinBufSize) console.Fatal(ExitCode::kNotEnoughMemory);
  sizes.read_chunk = sizes.buf_size + Overlap;
  sizes.in_buf_size = sizes.buf_size + 2 * Overlap;
  if (binary_mode) {
    ReportFacts facts;
    facts.buf_size = sizes.buf_size;
    Report(console, ReportCode::kBufferSize, facts);
  }
  return sizes;
}

OutcomeCode ProcessBinaryFile(const BinaryJob& job) {
  const BufferSizes& sizes = job.sizes;
  const BinaryMatcher matcher(job.table, job.ignore_case, job.matcher);
  // The two buffers' bytes are taken from the memory budget for the time of the copy;
  // the larger window only where the budget has room for it beside them, which is
  // read without a fallible call, so that the copy fails at the same calls either way.
  int32_t read_size = sizes.read_chunk;
  const int64_t larger = int64_t{sizes.one_start_read} - sizes.read_chunk;
  if (matcher.OneStart() && larger > 0 &&
      job.platform.MemoryBudget() >= BuffersBytes(sizes.buf_size) + larger) {
    read_size = sizes.one_start_read;
  }
  MemoryReservation reservation(
      job.platform, static_cast<size_t>(BuffersBytes(sizes.buf_size) + read_size - sizes.read_chunk));
  if (!reservation.ok()) {
    job.console.Fatal(ExitCode::kOutOfMemory, "out of memory for the copy buffers");
  }
  BinaryCopy copy(sizes, read_size);
  LendOutBuf(job, copy);
  ReadChunkAtOverlap(job, copy);
  return CopyBytes(job, copy, matcher);
}

}  // namespace zantrix
