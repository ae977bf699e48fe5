// Saving through a temporary file: what a killed save leaves, what reaches the disk
// before the rename, and why a folder that may not be written to is refused.

#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <climits>
#include <condition_variable>
#include <exception>
#include <filesystem>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "my_streams.h"
#include "test_support.h"

namespace fs = std::filesystem;

namespace {

std::mutex GSyncedMutex;
std::vector<std::string> *GSynced = nullptr;  // while set, the paths fsync is called on

}  // namespace

// Stands in for the C library's fsync in this test program, noting what is synced.
extern "C" int fsync(int fd) {
  {
    std::lock_guard<std::mutex> lock(GSyncedMutex);
    if (GSynced) {
      char path[PATH_MAX];
      const std::string link = "/proc/self/fd/" + std::to_string(fd);
      const ssize_t n = readlink(link.c_str(), path, sizeof path);
      GSynced->push_back(n > 0 ? std::string(path, static_cast<std::size_t>(n)) : "?");
    }
  }
  return static_cast<int>(syscall(SYS_fsync, fd));
}

namespace {

void WriteText(TStream &s, const std::string &text) {
  s.WriteBuffer(text.data(), static_cast<std::int64_t>(text.size()));
}

// One end of a pipe each way between this process and a child.
struct TPipe {
  int fd[2] = {-1, -1};
  TPipe() { EXPECT_EQ(pipe(fd), 0); }
  ~TPipe() {
    for (int f : fd)
      if (f >= 0) close(f);
  }
  void Send(const std::string &text) const {
    EXPECT_EQ(write(fd[1], text.data(), text.size()), static_cast<ssize_t>(text.size()));
  }
  std::string Receive(std::size_t count) const {
    std::string text(count, '\0');
    std::size_t got = 0;
    while (got < count) {
      const ssize_t n = read(fd[0], text.data() + got, count - got);
      if (n <= 0) break;
      got += static_cast<std::size_t>(n);
    }
    text.resize(got);
    return text;
  }
};

// Runs body in a child process, which ends with it whatever happens.
pid_t Spawn(const std::function<void()> &body) {
  const pid_t pid = fork();
  if (pid == 0) {
    try {
      body();
    } catch (...) {
    }
    _exit(0);
  }
  return pid;
}

// Starts a child that saves text to filename and is killed in the middle of it.
void SaveAndDie(const std::string &filename) {
  const pid_t pid = Spawn([&] {
    SaveFileReplacing(filename, [](TStream &s) {
      WriteText(s, std::string(100000, 'k'));
      raise(SIGKILL);
    });
  });
  ASSERT_GE(pid, 0);
  int status = 0;
  ASSERT_EQ(waitpid(pid, &status, 0), pid);
  ASSERT_TRUE(WIFSIGNALED(status));
}

std::string FileText(const std::string &path) {
  const std::vector<unsigned char> bytes = ReadFileBytes(path);
  return std::string(bytes.begin(), bytes.end());
}

std::vector<std::string> TempNames(const fs::path &folder) {
  std::vector<std::string> temps;
  for (const std::string &name : FolderNames(folder))
    if (name.rfind(".~k", 0) == 0) temps.push_back(name);
  return temps;
}

}  // namespace

TEST(SaveFileReplacing, ASaveRemovesWhatKilledSavesOfItsTargetLeftButNoLiveSavesFile) {
  TTempDir dir;
  const std::string target = dir.File("sums.sd");
  // A save of the same target under way in another process: its file must survive.
  TPipe ready, go;
  const pid_t live = Spawn([&] {
    close(go.fd[1]);  // so that the save goes on should this process stop early
    SaveFileReplacing(target, [&](TStream &s) {
      WriteText(s, "from the live save");
      ready.Send("r");
      go.Receive(1);
    });
    ready.Send("d");
  });
  ASSERT_GE(live, 0);
  close(std::exchange(ready.fd[1], -1));  // the child's end only: its exit ends the wait
  // Should a check below fail, the child is let go and waited for before the folder goes.
  struct TReap {
    TPipe &go;
    pid_t pid;
    ~TReap() {
      close(std::exchange(go.fd[1], -1));
      waitpid(pid, nullptr, 0);
    }
  } reap{go, live};
  ASSERT_EQ(ready.Receive(1), "r");
  const std::vector<std::string> inuse = TempNames(dir.Path());
  ASSERT_EQ(inuse.size(), 1u);
  SaveAndDie(target);
  SaveAndDie(dir.File("other.sd"));
  const std::vector<std::string> all = TempNames(dir.Path());
  ASSERT_EQ(all.size(), 3u);

  SaveFileReplacing(target, [](TStream &s) { WriteText(s, "from this process"); });
  EXPECT_EQ(FileText(target), "from this process");
  const std::vector<std::string> left = TempNames(dir.Path());
  ASSERT_EQ(left.size(), 2u);
  EXPECT_NE(std::count(left.begin(), left.end(), inuse[0]), 0);

  go.Send("g");
  ASSERT_EQ(ready.Receive(1), "d");
  EXPECT_EQ(FileText(target), "from the live save");
  // The killed save of the other target is left; its own next save removes it.
  EXPECT_EQ(TempNames(dir.Path()).size(), 1u);
  SaveFileReplacing(dir.File("other.sd"), [](TStream &s) { WriteText(s, "x"); });
  EXPECT_EQ(FolderNames(dir.Path()), (std::vector<std::string>{"other.sd", "sums.sd"}));
}

TEST(SaveFileReplacing, TheFileIsOnTheDiskBeforeTheRenameAndTheRenameAfterIt) {
  TTempDir dir;
  const std::string target = dir.File("shot.bmp");
  WriteFileText(target, "old");
  std::vector<std::string> synced;
  {
    std::lock_guard<std::mutex> lock(GSyncedMutex);
    GSynced = &synced;
  }
  SaveFileReplacing(target, [](TStream &s) { WriteText(s, "new"); });
  {
    std::lock_guard<std::mutex> lock(GSyncedMutex);
    GSynced = nullptr;
  }
  // The new file while it still had its temporary name, then the folder.
  ASSERT_EQ(synced.size(), 2u);
  const fs::path temp(synced[0]);
  EXPECT_EQ(temp.parent_path(), fs::canonical(dir.Path()));
  EXPECT_EQ(temp.filename().string().rfind(".~k", 0), 0u) << synced[0];
  EXPECT_EQ(fs::path(synced[1]), fs::canonical(dir.Path()));
  EXPECT_EQ(FolderNames(dir.Path()), std::vector<std::string>{"shot.bmp"});
}

TEST(SaveFileReplacing, AWritableFileInAFolderThatMayNotBeWrittenIsRefusedNamingTheFolder) {
  // The superuser may write anywhere: the save runs in a child that gives up that right.
  TTempDir dir;
  const std::string target = dir.File("shot.jpg");
  WriteFileText(target, "old");
  fs::permissions(target, fs::perms::all & ~fs::perms::owner_exec & ~fs::perms::group_exec &
                              ~fs::perms::others_exec);
  fs::permissions(dir.Path(), fs::perms::owner_read | fs::perms::owner_exec |
                                  fs::perms::group_read | fs::perms::group_exec |
                                  fs::perms::others_read | fs::perms::others_exec);
  TPipe result;
  const pid_t pid = Spawn([&] {
    std::string message;
    if (geteuid() == 0 && (setgid(65534) != 0 || setuid(65534) != 0)) {
      message = "(could not drop the superuser's rights)";
    } else {
      try {
        SaveFileReplacing(target, [](TStream &s) { WriteText(s, "new"); });
        message = "(no error)";
      } catch (const EKorviError &e) {
        message = e.what();
      }
    }
    result.Send(message);
  });
  ASSERT_GE(pid, 0);
  close(result.fd[1]);
  result.fd[1] = -1;
  const std::string message = result.Receive(4096);
  waitpid(pid, nullptr, 0);
  fs::permissions(dir.Path(), fs::perms::owner_all);
  if (message == "(could not drop the superuser's rights)") GTEST_SKIP() << message;
  EXPECT_EQ(message, "Cannot create file \"" + target + "\". The folder \"" + dir.Path().string() +
                         "\" is not writable (Permission denied)");
  EXPECT_EQ(FileText(target), "old");
}

TEST(SaveFileReplacing, ATargetThatIsNoRegularFileIsRefusedByNameAndLeftAlone) {
  // Saving over a FIFO waited for a reader for ever, and the rename would have put a
  // file in the place of a device: neither is a picture or a sum-data file.
  TTempDir dir;
  const std::string fifo = dir.File("pipe.bmp");
  ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
  const std::string link = dir.File("link.bmp");
  fs::create_symlink(fifo, link);
  const std::string folder = dir.File("folder.bmp");
  fs::create_directory(folder);
  struct TCase {
    std::string name, kind;
    fs::file_type type;
  };
  std::vector<TCase> cases = {{fifo, "a FIFO", fs::file_type::fifo},
                              {link, "a FIFO", fs::file_type::fifo},
                              {folder, "a folder", fs::file_type::directory}};
  if (fs::exists("/dev/null"))
    cases.push_back({"/dev/null", "a character device", fs::file_type::character});
  for (const TCase &c : cases) {
    SCOPED_TRACE(c.name);
    std::string message = "(no error)";
    const bool returned = ReturnsWithoutAReader(fifo, [&] {
      try {
        SaveFileReplacing(c.name, [](TStream &s) { WriteText(s, "new"); });
      } catch (const EKorviError &e) {
        message = e.what();
      }
    });
    EXPECT_TRUE(returned) << "the save waited for a reader";
    EXPECT_EQ(message,
              "Cannot create file \"" + c.name + "\". It is " + c.kind + ", not a regular file");
    EXPECT_EQ(fs::status(c.name).type(), c.type);
  }
  EXPECT_TRUE(fs::is_symlink(link));
  // Nothing was written beside them.
  std::vector<std::string> names;
  for (const auto &e : fs::directory_iterator(dir.Path()))
    names.push_back(e.path().filename().string());
  std::sort(names.begin(), names.end());
  EXPECT_EQ(names, (std::vector<std::string>{"folder.bmp", "link.bmp", "pipe.bmp"}));
}
