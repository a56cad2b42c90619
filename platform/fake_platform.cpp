/*
 * Keeps a whole platform in memory: files are strings in a map, and keys, input lines and random
 * draws are queues consumed from the front. Operations that a test can make fail ask Fails first,
 * which numbers them in call order, so a refused one leaves the stored data untouched. Failures a
 * real system could report come back as a Status, while misuse by the caller, such as reading a
 * closed file, throws std::logic_error. The file objects point back to the platform for its
 * counters and contents, so they must be destroyed before it.
 */
#include "platform/fake_platform.h"

#include <algorithm>
#include <cstring>
#include <stdexcept>

namespace zantrix {
namespace {

// The reason an injected failure gives, as a real device error would.
constexpr std::string_view kIoReason = "Input/output error";
const std::string kIoError = ": " + std::string(kIoReason);

class FakeInFile final : public InFile {
 public:
  FakeInFile(FakePlatform* platform, std::string name, std::string data)
      : platform_(platform), name_(std::move(name)), data_(std::move(data)) {
    ++platform_->open_files;
  }
  // Destruction lowers the count, not Close, so a file that was closed but is still held counts as
  // open.
  ~FakeInFile() override { --platform_->open_files; }

  Status Read(char* buf, size_t n, size_t* got) override {
    *got = 0;
    // Checked before Fails, so misuse throws without using up a number in the failure count.
    if (closed_) throw std::logic_error("FakeInFile: read after close of " + name_);
    if (platform_->Fails("read " + name_)) return Status::Error("cannot read " + name_ + kIoError);
    // pos_ never passes the end, so the subtraction cannot wrap. With 10 bytes and n = 4,
    // successive reads deliver 4, 4, 2 and then 0, each with an ok Status.
    size_t count = std::min(n, data_.size() - pos_);
    if (count > 0) std::memcpy(buf, data_.data() + pos_, count);
    pos_ += count;
    *got = count;
    return Status();
  }
  Status Close() override {
    if (closed_) return Status();
    // Set before the injected failure, so a close that fails still leaves the file closed, and a
    // second call succeeds without being counted.
    closed_ = true;
    if (platform_->Fails("close " + name_))
      return Status::Error("cannot close " + name_ + kIoError);
    return Status();
  }

 private:
  FakePlatform* platform_;
  std::string name_;
  std::string data_;  // a snapshot taken at open, as a reader of a real file sees it
  size_t pos_ = 0;
  bool closed_ = false;
};

class FakeOutFile final : public OutFile {
 public:
  FakeOutFile(FakePlatform* platform, std::string name)
      : platform_(platform), name_(std::move(name)) {
    ++platform_->open_files;
  }
  ~FakeOutFile() override { --platform_->open_files; }

  Status Write(const char* data, size_t n) override {
    if (closed_) throw std::logic_error("FakeOutFile: write after close of " + name_);
    if (platform_->Fails("write " + name_))
      return Status::Error("cannot write " + name_ + kIoError);
    // Bytes reach the map at once, so those of earlier writes stay visible after a later write
    // fails. The lookup by name also makes the entry for a special file that has none yet, since
    // Create adds none.
    platform_->files[name_].append(data, n);
    return Status();
  }
  // A new buffer each time, the last one freed, so that a caller that goes on using
  // a room after the next call of the file is caught (by the sanitizers, or by the
  // output); its bytes are junk until the caller puts its own there.
  char* Room(size_t n) override {
    if (closed_) throw std::logic_error("FakeOutFile: room after close of " + name_);
    // The new buffer is allocated before the old one is freed, so the two never share an address
    // and a stale pointer cannot happen to work.
    room_ = std::make_unique<char[]>(n);
    room_size_ = n;
    std::memset(room_.get(), '?', n);
    return room_.get();
  }
  Status Commit(size_t n) override {
    if (!room_ || n > room_size_) throw std::logic_error("FakeOutFile: commit without room of " + name_);
    // Taking the buffer out of room_ makes a second Commit without a new Room throw, and frees the
    // buffer on return. After Room(8), Commit(3) writes the first 3 bytes through Write, counted
    // as one fallible call.
    const std::unique_ptr<char[]> room = std::move(room_);
    return Write(room.get(), n);
  }
  // Holds nothing back, but can fail as a file that does.
  Status Flush() override {
    if (closed_) throw std::logic_error("FakeOutFile: flush after close of " + name_);
    if (platform_->Fails("flush " + name_))
      return Status::Error("cannot write " + name_ + kIoError);
    return Status();
  }
  Status Close() override {
    if (closed_) return Status();
    closed_ = true;
    if (platform_->Fails("close " + name_))
      return Status::Error("cannot close " + name_ + kIoError);
    return Status();
  }

 private:
  FakePlatform* platform_;
  std::string name_;
  std::unique_ptr<char[]> room_;
  size_t room_size_ = 0;
  bool closed_ = false;
};

}  // namespace

FakePlatform::FakePlatform() = default;
FakePlatform::~FakePlatform() = default;

void FakePlatform::TypeKeys(std::string_view text) {
  // Without the cast, a byte above 127 would turn negative where char is signed, and 0xFF would
  // read as -1, which is kKeyNoKeyboard.
  for (char c : text) keys.push_back({static_cast<unsigned char>(c), 0});
}

void FakePlatform::KeyAfterPolls(int polls_before, int code) {
  keys.push_back({code, polls_before});
}

bool FakePlatform::Fails(const std::string& operation) {
  // Counted before the comparison, so fail_at = 1 hits the first call. The count then moves past
  // fail_at, so just one call fails and later ones go through.
  ++fallible_calls;
  if (fail_at != 0 && fallible_calls == fail_at) {
    failed_operation = operation;
    return true;
  }
  return false;
}

std::string FakePlatform::GetEnv(std::string_view name) {
  auto it = env.find(std::string(name));
  return it == env.end() ? std::string() : it->second;
}

bool FakePlatform::FileExists(const std::string& name) {
  return Inspect(name).kind == FileKind::kRegular;
}

// The first match wins: directory, then special, then regular file. A special file therefore
// reports size 0 even when files holds bytes for it.
FileInfo FakePlatform::Inspect(const std::string& name) {
  FileInfo info;
  if (directories.count(name)) {
    info.kind = FileKind::kDirectory;
  } else if (auto it = special.find(name); it != special.end()) {
    info.kind = it->second;
  } else if (auto file = files.find(name); file != files.end()) {
    info.kind = FileKind::kRegular;
    info.size = file->second.size();
  }
  return info;
}

bool FakePlatform::SameFile(const std::string& a, const std::string& b) {
  if (!FileExists(a) || !FileExists(b)) return false;
  if (a == b) return true;
  // Pairs match in either order but are not chained: a-b and b-c do not make a and c the same.
  // Both names also need their own entries in files, or the check above has already answered
  // false.
  for (const auto& [x, y] : aliases) {
    if ((x == a && y == b) || (x == b && y == a)) return true;
  }
  return false;
}

Status FakePlatform::Open(const std::string& name, bool need_write, const char* what,
                          const char* how, std::unique_ptr<InFile>* file) {
  // Cleared first, so the caller holds no file after any failure.
  file->reset();
  const std::string failure = "cannot open " + name + how + ": ";
  if (Fails(std::string(what) + " " + name)) return Status::Error(failure + std::string(kIoReason));
  if (directories.count(name)) return Status::Error(failure + "Is a directory");
  auto kind = special.find(name);
  // Other special kinds go on to the lookup in files, so a device needs an entry there, even an
  // empty one, to be opened.
  if (kind != special.end() && kind->second == FileKind::kFifo) {
    throw std::logic_error("FakePlatform: " + name + " is a FIFO; opening it would wait");
  }
  auto it = files.find(name);
  if (it == files.end()) return Status::Error(failure + "No such file or directory");
  if (unreadable.count(name) || (need_write && read_only.count(name))) {
    return Status::Error(failure + "Permission denied");
  }
  *file = std::make_unique<FakeInFile>(this, name, it->second);
  return Status();
}

Status FakePlatform::OpenRead(const std::string& name, std::unique_ptr<InFile>* file) {
  return Open(name, false, "open", " for reading", file);
}

Status FakePlatform::OpenReadWrite(const std::string& name, std::unique_ptr<InFile>* file) {
  return Open(name, true, "open for update", " for reading and writing", file);
}

Status FakePlatform::Create(const std::string& name, std::unique_ptr<OutFile>* file) {
  file->reset();
  if (Fails("create " + name)) return Status::Error("cannot create " + name + kIoError);
  if (name.empty() || directories.count(name)) {
    return Status::Error("cannot create " + name + ": Is a directory");
  }
  if (read_only.count(name) || unreadable.count(name)) {
    return Status::Error("cannot create " + name + ": Permission denied");
  }
  // The index operator adds a missing file and clear empties an existing one. Readers already open
  // keep their own copy of the old contents.
  if (!special.count(name)) files[name].clear();
  *file = std::make_unique<FakeOutFile>(this, name);
  return Status();
}

Status FakePlatform::CopyPermissions(const std::string& from, const std::string& to) {
  if (Fails("set permissions " + to)) {
    return Status::Error("cannot set the permissions of " + to + ": Operation not permitted");
  }
  if (!FileExists(from) || !FileExists(to)) {
    throw std::logic_error("FakePlatform: permissions copied from " + from + " to " + to +
                           ", not both files");
  }
  auto it = permissions.find(from);
  const int bits = it == permissions.end() ? kDefaultPermissions : it->second;
  // The mask drops set-id and sticky bits, then the owner's write bit is added: 04555 becomes
  // 0555, then 0755.
  permissions[to] = (bits & 0777) | 0200;
  return Status();
}

Status FakePlatform::Remove(const std::string& name) {
  if (Fails("remove " + name)) return Status::Error("cannot remove " + name);
  if (files.erase(name) == 0) return Status::Error("cannot remove " + name + ": No such file");
  removed.insert(name);
  return Status();
}

Status FakePlatform::WriteOut(std::string_view text) {
  if (Fails("write standard output")) return Status::Error("cannot write standard output");
  out.append(text);
  screen.append(text);
  return Status();
}

Status FakePlatform::FlushOut() { return Status(); }

Status FakePlatform::WriteErr(std::string_view text) {
  err.append(text);
  screen.append(text);
  return Status();
}

Status FakePlatform::ReadInputLine(std::string* line, bool* at_end) {
  line->clear();
  *at_end = false;
  if (Fails("read standard input")) return Status::Error("cannot read standard input");
  // An empty string in the queue is a blank line; only an empty queue is the end of input.
  if (stdin_lines.empty()) {
    *at_end = true;
    return Status();
  }
  *line = stdin_lines.front();
  stdin_lines.pop_front();
  return Status();
}

bool FakePlatform::KeyAvailable() {
  ++key_polls;
  if (!has_keyboard || keys.empty()) return false;
  if (keys.front().polls_before > 0) {
    // Only the front key counts down, so a later key's polls start once those before it are read.
    // With polls_before = 2 the answers are false, false, true.
    --keys.front().polls_before;
    return false;
  }
  return true;
}

int FakePlatform::ReadKey() {
  if (!has_keyboard) return kKeyNoKeyboard;
  // An injected failure leaves the key in the queue.
  if (Fails("read key")) return kKeyNoKeyboard;
  if (keys.empty()) throw std::logic_error("FakePlatform: a key was read but none is scripted");
  // polls_before is ignored here, since a blocking read would wait until the key arrived.
  int code = keys.front().code;
  keys.pop_front();
  return code;
}

int FakePlatform::RandomPercent() {
  if (!random_draws.empty()) {
    int draw = random_draws.front();
    random_draws.pop_front();
    return draw;
  }
  // Both bounds are included, matching the 0..99 of the interface.
  return std::uniform_int_distribution<int>(0, 99)(random_);
}

int64_t FakePlatform::NowMs() {
  const int64_t now = now_ms;
  now_ms += ms_per_clock_read;
  return now;
}

// The cap comes before the subtraction: memory of 3000000000 with 1000 reserved gives 2147482647.
int64_t FakePlatform::MemoryBudget() { return std::min<int64_t>(memory, 2147483647) - reserved; }

bool FakePlatform::Reserve(size_t n) {
  if (Fails("allocate memory")) return false;
  reserved += static_cast<int64_t>(n);
  // Release never lowers the peak, so it still shows the highest total after everything is given
  // back.
  peak_reserved = std::max(peak_reserved, reserved);
  return true;
}

void FakePlatform::Release(size_t n) { reserved -= static_cast<int64_t>(n); }

}  // namespace zantrix
