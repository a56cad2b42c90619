// The POSIX output file's rooms: what is gathered in the room it lends and committed
// reaches the file, in order with the plain writes and the last write, whether the
// run closes the file or a signal ends it; what stands in a room that was never
// committed does not.
#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "platform/native_platform.h"
#include "tests/temp_dir.h"

namespace zantrix {
namespace {

// A byte that tells where it stands, so that a lost, doubled or moved block shows.
char ByteAt(size_t at) { return static_cast<char>('a' + (at * 7 + at / 251) % 26); }

struct Piece {
  size_t n;
  bool room;          // gathered in a room and committed, or handed to Write
  bool last = false;  // handed to WriteLast instead
};

// In a child process: writes the pieces, leaves junk in one more room and ends by
// close or by the signal. The child's status: 0, or 128 + the signal.
int WriteInChild(const std::string& path, const std::vector<Piece>& pieces, int signal) {
  const pid_t child = fork();
  if (child == 0) {
    const int null = open("/dev/null", O_WRONLY);
    dup2(null, STDERR_FILENO);
    char word[] = "zantrix";
    char* argv[] = {word, nullptr};
    std::unique_ptr<Platform> platform = CreateNativePlatform(1, argv);
    std::unique_ptr<OutFile> file;
    if (!platform->Create(path, &file).ok()) _exit(90);
    size_t at = 0;
    for (const Piece& piece : pieces) {
      std::string bytes(piece.n, '\0');
      for (size_t i = 0; i < piece.n; ++i) bytes[i] = ByteAt(at + i);
      at += piece.n;
      if (piece.last) {
        if (!file->WriteLast(bytes.data(), bytes.size()).ok()) _exit(94);
      } else if (piece.room) {
        char* room = file->Room(piece.n + 300);
        std::memcpy(room, bytes.data(), piece.n);
        std::memset(room + piece.n, '#', 300);  // beyond what is committed
        if (!file->Commit(piece.n).ok()) _exit(91);
      } else if (!file->Write(bytes.data(), bytes.size()).ok()) {
        _exit(92);
      }
    }
    std::memset(file->Room(40000), '#', 40000);  // never committed
    if (signal != 0) raise(signal);
    if (!file->Close().ok()) _exit(93);
    _exit(0);
  }
  int status = 0;
  waitpid(child, &status, 0);
  return WIFEXITED(status) ? WEXITSTATUS(status) : 200;
}

TEST(PosixOutFileTest, CommittedRoomsReachTheFileAtCloseAndOnASignal) {
  const struct {
    const char* name;
    std::vector<Piece> pieces;
  } kCases[] = {
      {"blocks short of a unit", {{33000, true}, {33001, true}, {20000, true}}},
      {"blocks across units", std::vector<Piece>(9, {33003, true})},
      {"a whole unit, then less", {{65536, true}, {65536, true}, {100, true}}},
      {"rooms and writes in turn",
       {{30000, true}, {50000, false}, {33000, true}, {140000, false}, {33000, true}, {7, true}}},
      {"a room larger than the file lends its own", {{70000, true}, {200000, true}, {5, true}}},
      // The last write sends what is held back with it, and nothing is held after it.
      {"a last write behind held-back bytes", {{33000, true}, {50000, false}, {70000, false, true}}},
      {"a last write after whole units", {{131072, false}, {5, false, true}}},
      {"a last write, then a room", {{1000, false, true}, {40000, true}}},
  };
  testing::TempDir dir;
  for (const auto& c : kCases) {
    for (const int signal : {0, SIGTERM}) {
      SCOPED_TRACE(::testing::Message() << c.name << (signal ? ", SIGTERM" : ", closed"));
      const std::string path = dir.path() + "/out";
      ASSERT_EQ(WriteInChild(path, c.pieces, signal), signal ? 128 + signal : 0);
      std::ifstream in(path, std::ios::binary);
      std::stringstream got;
      got << in.rdbuf();
      size_t total = 0;
      for (const Piece& piece : c.pieces) total += piece.n;
      std::string expected(total, '\0');
      for (size_t i = 0; i < total; ++i) expected[i] = ByteAt(i);
      const std::string file = got.str();
      ASSERT_EQ(file.size(), total);
      EXPECT_TRUE(file == expected);
      unlink(path.c_str());
    }
  }
}

}  // namespace
}  // namespace zantrix
