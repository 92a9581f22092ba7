// -w on real files: what it refuses to replace, the links it follows, and
// the temporary file beside the target.
#include "app/output_file.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <csignal>
#include <cstring>
#include <string>
#include <vector>

#include "harness.h"
#include "test_util.h"

namespace {

using testutil::Bytes;
using testutil::RunLine;
using testutil::TempFolder;
using Names = std::vector<std::string>;

const std::string kBanner = "\nWAVLIFT v1.0 - sends a WAV sample to an Akai S900/S950 over MIDI\n";

Bytes Wave(std::size_t bytes) {
  Bytes data(bytes);
  for (std::size_t i = 0; i < bytes; ++i) data[i] = static_cast<std::uint8_t>(i * 5 + 3);
  return testutil::PcmWave(data, 22050);
}

// The type bits of what stands at path itself, a link not followed.
mode_t TypeAt(const std::string& path) {
  struct stat st {};
  return lstat(path.c_str(), &st) == 0 ? st.st_mode & S_IFMT : 0;
}

TEST(Write, ATargetThatIsNoRegularFileOrIsAWaveOfTheRunIsRefusedAndNothingIsCreated) {
  TempFolder folder;
  const std::string p = folder.Path() + "/";
  const std::string kick = folder.Write("kick.wav", Wave(480));
  const std::string snare = folder.Write("snare.wav", Wave(720));
  const Bytes snareBytes = folder.Read("snare.wav");
  ASSERT_EQ(mkfifo((p + "fifo.syx").c_str(), 0600), 0);
  ASSERT_EQ(mkdir((p + "sub.syx").c_str(), 0700), 0);
  const int listener = socket(AF_UNIX, SOCK_STREAM, 0);
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  ASSERT_LT((p + "sock.syx").size(), sizeof address.sun_path);
  std::strcpy(address.sun_path, (p + "sock.syx").c_str());
  ASSERT_EQ(bind(listener, reinterpret_cast<const sockaddr*>(&address), sizeof address), 0);
  ASSERT_EQ(symlink("fifo.syx", (p + "tofifo.syx").c_str()), 0);
  ASSERT_EQ(symlink("snare.wav", (p + "tosnare.syx").c_str()), 0);
  ASSERT_EQ(link(snare.c_str(), (p + "hard.syx").c_str()), 0);
  const std::string pipe = " is a pipe, not a regular file";
  const std::string device = " is a device, not a regular file";
  struct Case {
    std::vector<std::string> args;
    std::string typed;  // after -w
    std::string reason;
  };
  std::vector<Case> cases = {
      {{kick}, p + "fifo.syx", p + "fifo.syx" + pipe},
      {{kick}, p + "tofifo.syx", p + "tofifo.syx" + pipe},
      {{kick}, p + "sock.syx", p + "sock.syx is a socket, not a regular file"},
      {{kick}, p + "sub.syx", p + "sub.syx is a folder"},
      {{snare}, snare, snare + " is the wave file " + snare + ": it would be overwritten"},
      {{kick, snare}, snare, snare + " is the wave file " + snare + ": it would be overwritten"},
      {{kick, snare},
       p + "tosnare.syx",
       p + "tosnare.syx is the wave file " + snare + ": it would be overwritten"},
      {{snare, "-n", "4"},
       p + "hard.syx",
       p + "hard.syx is the wave file " + snare + ": it would be overwritten"},
      // Looked at before any wave: the missing one is never loaded.
      {{p + "missing.wav"}, p + "fifo.syx", p + "fifo.syx" + pipe},
  };
  Names made = {"fifo.syx", "hard.syx", "kick.wav",   "snare.wav",
                "sock.syx", "sub.syx",  "tofifo.syx", "tosnare.syx"};
  // Device nodes need root: /dev/full's numbers, and a block device.
  if (geteuid() == 0) {
    ASSERT_EQ(mknod((p + "full").c_str(), S_IFCHR | 0666, makedev(1, 7)), 0);
    ASSERT_EQ(mknod((p + "disk").c_str(), S_IFBLK | 0600, makedev(7, 0)), 0);
    ASSERT_EQ(symlink("full", (p + "tofull.syx").c_str()), 0);
    cases.push_back({{kick}, p + "full", p + "full" + device});
    cases.push_back({{kick}, p + "disk", p + "disk" + device});
    cases.push_back({{kick}, p + "tofull.syx", p + "tofull.syx" + device});
    made.insert(made.end(), {"disk", "full", "tofull.syx"});
    std::sort(made.begin(), made.end());
  }
  for (const Case& c : cases) {
    SCOPED_TRACE(c.typed);
    std::vector<std::string> args = c.args;
    args.insert(args.end(), {"-w", c.typed});
    const testutil::Printed o = RunLine(fake::Script{}, args);
    EXPECT_EQ(o.result, 1);
    EXPECT_EQ(o.out, kBanner + "\nerror: could not open output file " + c.typed + "\n");
    EXPECT_EQ(o.err, "wavlift: " + c.reason + "\n");
    EXPECT_EQ(folder.Names(), made);
  }
  EXPECT_EQ(folder.Read("snare.wav"), snareBytes);
  EXPECT_EQ(TypeAt(p + "fifo.syx"), S_IFIFO);
  EXPECT_EQ(TypeAt(p + "tofifo.syx"), S_IFLNK);
  EXPECT_EQ(TypeAt(p + "tosnare.syx"), S_IFLNK);
  EXPECT_EQ(TypeAt(p + "sock.syx"), S_IFSOCK);
  if (geteuid() == 0) {
    EXPECT_EQ(TypeAt(p + "full"), S_IFCHR);
    EXPECT_EQ(TypeAt(p + "disk"), S_IFBLK);
  }
  close(listener);
}

TEST(Write, StandardOutputOnAPipeIsNoFileToReplace) {
  TempFolder folder;
  const std::string kick = folder.Write("kick.wav", Wave(480));
  // As /dev/stdout is, where the shell has standard output on a pipe.
  const std::string out = folder.Path() + "/stdout.syx";
  ASSERT_EQ(symlink("/proc/self/fd/1", out.c_str()), 0);
  int outs[2], errs[2];
  ASSERT_EQ(pipe(outs), 0);
  ASSERT_EQ(pipe(errs), 0);
  std::fflush(nullptr);
  const pid_t child = fork();
  if (child == 0) {
    dup2(outs[1], 1);
    dup2(errs[1], 2);
    const char* argv[] = {"wavlift", kick.c_str(), "-w", out.c_str()};
    fake::TFakeMidi midi;
    const int code = RunWavlift(4, argv, midi);
    std::fflush(nullptr);
    _exit(code);
  }
  close(outs[1]);
  close(errs[1]);
  int status = 0;
  waitpid(child, &status, 0);  // a few lines: the pipes hold them
  const auto drain = [](int fd) {
    std::string text;
    char buffer[4096];
    for (ssize_t n; (n = read(fd, buffer, sizeof buffer)) > 0;)
      text.append(buffer, static_cast<std::size_t>(n));
    close(fd);
    return text;
  };
  const std::string printed = drain(outs[0]);
  const std::string reason = drain(errs[0]);
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 1);
  EXPECT_EQ(printed, kBanner + "\nerror: could not open output file " + out + "\n");
  EXPECT_EQ(reason, "wavlift: " + out + " is a pipe, not a regular file\n");
  EXPECT_EQ(TypeAt(out), S_IFLNK);
  EXPECT_EQ(folder.Names(), (Names{"kick.wav", "stdout.syx"}));
}

TEST(Write, SymbolicLinksAreFollowedAsTheShellFollowsThem) {
  TempFolder folder;
  const std::string p = folder.Path() + "/";
  const std::string kick = folder.Write("kick.wav", Wave(480));
  ASSERT_EQ(RunLine(fake::Script{}, {kick, "-w", p + "reference.syx"}).result, 0);
  const Bytes stream = folder.Read("reference.syx");
  ASSERT_EQ(stream.size(), 19u + 4 * 122 + 1 + 129);
  folder.Write("out.syx", {1, 2, 3});
  ASSERT_EQ(symlink("out.syx", (p + "link.syx").c_str()), 0);
  ASSERT_EQ(symlink((p + "link.syx").c_str(), (p + "chain.syx").c_str()), 0);
  ASSERT_EQ(mkdir((p + "new").c_str(), 0700), 0);
  ASSERT_EQ(symlink("new/made.syx", (p + "dangling.syx").c_str()), 0);
  ASSERT_EQ(symlink("loop2.syx", (p + "loop1.syx").c_str()), 0);
  ASSERT_EQ(symlink("loop1.syx", (p + "loop2.syx").c_str()), 0);

  // A chain of links, relative and absolute: the file at its end is replaced.
  EXPECT_EQ(RunLine(fake::Script{}, {kick, "-w", p + "chain.syx"}).result, 0);
  EXPECT_EQ(folder.Read("out.syx"), stream);
  EXPECT_EQ(TypeAt(p + "out.syx"), S_IFREG);
  EXPECT_EQ(TypeAt(p + "link.syx"), S_IFLNK);
  EXPECT_EQ(TypeAt(p + "chain.syx"), S_IFLNK);

  // A link to a file not there yet: the file is made where it points.
  EXPECT_EQ(RunLine(fake::Script{}, {kick, "-w", p + "dangling.syx"}).result, 0);
  EXPECT_EQ(folder.Read("new/made.syx"), stream);
  EXPECT_EQ(TypeAt(p + "dangling.syx"), S_IFLNK);
  EXPECT_EQ(testutil::NamesIn(p + "new"), Names{"made.syx"});

  const testutil::Printed loop = RunLine(fake::Script{}, {kick, "-w", p + "loop1.syx"});
  EXPECT_EQ(loop.result, 1);
  EXPECT_EQ(loop.out, kBanner + "\nerror: could not open output file " + p + "loop1.syx\n");
  EXPECT_EQ(loop.err,
            "wavlift: cannot follow the links of " + p + "loop1.syx: Too many levels of symbolic links\n");

  EXPECT_EQ(folder.Names(), (Names{"chain.syx", "dangling.syx", "kick.wav", "link.syx", "loop1.syx",
                                   "loop2.syx", "new", "out.syx", "reference.syx"}));
}

TEST(Write, TheTemporaryFileStandsBesideTheTargetOnItsOwnFileSystem) {
  TempFolder here;
  TempFolder there("/dev/shm");
  struct stat a {
  }, b{};
  if (there.Path().empty() || stat(here.Path().c_str(), &a) != 0 || stat(there.Path().c_str(), &b) != 0 ||
      a.st_dev == b.st_dev)
    GTEST_SKIP() << "needs /dev/shm on a file system of its own";
  const std::string kick = here.Write("kick.wav", Wave(480));
  ASSERT_EQ(symlink((there.Path() + "/out.syx").c_str(), (here.Path() + "/out.syx").c_str()), 0);
  // Beside the link, the rename into the other file system would fail.
  const testutil::Printed o = RunLine(fake::Script{}, {kick, "-w", here.Path() + "/out.syx"});
  EXPECT_EQ(o.result, 0) << o.err;
  EXPECT_EQ(there.Read("out.syx").size(), 19u + 4 * 122 + 1 + 129);
  EXPECT_EQ(there.Names(), Names{"out.syx"});
  EXPECT_EQ(here.Names(), (Names{"kick.wav", "out.syx"}));
  EXPECT_EQ(TypeAt(here.Path() + "/out.syx"), S_IFLNK);
}

// Everything a pipe held once its writer is gone.
std::string Drain(int fd) {
  std::string text;
  char buffer[4096];
  for (ssize_t n; (n = read(fd, buffer, sizeof buffer)) > 0;)
    text.append(buffer, static_cast<std::size_t>(n));
  close(fd);
  return text;
}

// A -w run in a child process of its own that the kernel stops (SIGSTOP,
// through a directory notice) as soon as it creates its temporary file in
// folder: the test then signals it as a terminal or a user would.
class StoppedRun {
 public:
  StoppedRun(const std::string& folder, const std::vector<std::string>& args) {
    if (pipe(out_) != 0 || pipe(err_) != 0) return;
    std::fflush(nullptr);
    pid_ = fork();
    if (pid_ == 0) {
      const int dir = open(folder.c_str(), O_RDONLY | O_DIRECTORY);
      if (dir < 0 || fcntl(dir, F_SETSIG, SIGSTOP) != 0 || fcntl(dir, F_NOTIFY, DN_CREATE) != 0) _exit(99);
      const testutil::Printed o = RunLine(fake::Script{}, args);
      if (write(out_[1], o.out.data(), o.out.size()) < 0 || write(err_[1], o.err.data(), o.err.size()) < 0)
        _exit(98);
      _exit(o.result);
    }
    close(out_[1]);
    close(err_[1]);
    int status = 0;
    stopped_ = pid_ > 0 && waitpid(pid_, &status, WUNTRACED) == pid_ && WIFSTOPPED(status);
    ended_ = !stopped_;  // a child that ended without stopping is reaped already
  }
  ~StoppedRun() {
    if (!ended_) End(SIGKILL);
  }
  StoppedRun(const StoppedRun&) = delete;
  StoppedRun& operator=(const StoppedRun&) = delete;

  bool Stopped() const { return stopped_; }
  pid_t Pid() const { return pid_; }

  struct Ended {
    int code;    // the exit code, or -1
    int signal;  // what killed it, or 0
    std::string out, err;
  };
  // Sends the signal, lets the child go on and waits for its end.
  Ended End(int signal) {
    kill(pid_, signal);
    kill(pid_, SIGCONT);
    int status = 0;
    waitpid(pid_, &status, 0);
    ended_ = true;
    return {WIFEXITED(status) ? WEXITSTATUS(status) : -1, WIFSIGNALED(status) ? WTERMSIG(status) : 0,
            Drain(out_[0]), Drain(err_[0])};
  }

 private:
  int out_[2] = {-1, -1};
  int err_[2] = {-1, -1};
  pid_t pid_ = -1;
  bool stopped_ = false;
  bool ended_ = false;
};

TEST(Write, AHangUpStopsTheRunLikeAnInterruptAndRemovesTheTemporaryFile) {
  for (const int signal : {SIGHUP, SIGTERM}) {
    SCOPED_TRACE(signal);
    TempFolder folder;
    const std::string kick = folder.Write("kick.wav", Wave(120000));  // 1000 packets
    const std::string out = folder.Write("out.syx", {1, 2, 3});
    const testutil::Printed whole = RunLine(fake::Script{}, {kick, "-w", folder.Path() + "/whole.syx"});
    ASSERT_EQ(whole.result, 0);
    std::remove((folder.Path() + "/whole.syx").c_str());

    StoppedRun run(folder.Path(), {kick, "-w", out});
    ASSERT_TRUE(run.Stopped());
    const StoppedRun::Ended ended = run.End(signal);
    EXPECT_EQ(ended.signal, 0) << "ended by the signal itself";
    EXPECT_EQ(ended.code, 128 + signal);
    EXPECT_EQ(ended.err, "wavlift: interrupted by signal " + std::to_string(signal) +
                             "; the transfer stopped between two messages\n");
    const std::string end = "\nerror: interrupted\n";
    ASSERT_GE(ended.out.size(), end.size());
    EXPECT_EQ(ended.out.substr(ended.out.size() - end.size()), end);
    EXPECT_EQ(
        whole.out.compare(0, ended.out.size() - end.size(), ended.out, 0, ended.out.size() - end.size()), 0)
        << "the report and the marks of the packets written";
    EXPECT_EQ(folder.Read("out.syx"), Bytes({1, 2, 3}));
    EXPECT_EQ(folder.Names(), (Names{"kick.wav", "out.syx"}));
  }
}

TEST(Write, TheTemporaryFileOfAKilledRunIsRemovedByALaterOneAndThatOfARunningOneIsNot) {
  TempFolder folder;
  const std::string p = folder.Path() + "/";
  const std::string kick = folder.Write("kick.wav", Wave(12000));
  const std::string out = p + "out.syx";
  StoppedRun killed(folder.Path(), {kick, "-w", out});
  ASSERT_TRUE(killed.Stopped());
  const Names first = folder.Names();
  ASSERT_EQ(first.size(), 2u);
  const std::string mark = "out.syx.wavlift-tmp." + std::to_string(killed.Pid()) + ".";
  const std::string temporary = first[1];
  ASSERT_EQ(temporary.compare(0, mark.size(), mark), 0) << temporary;
  EXPECT_EQ(temporary.find_first_not_of("0123456789", mark.size()), std::string::npos) << temporary;

  // While its process runs, the file is its own.
  ASSERT_EQ(RunLine(fake::Script{}, {kick, "-w", out}).result, 0);
  const Bytes stream = folder.Read("out.syx");
  EXPECT_EQ(folder.Names(), (Names{"kick.wav", "out.syx", temporary}));

  EXPECT_EQ(killed.End(SIGKILL).signal, SIGKILL);
  EXPECT_EQ(folder.Names(), (Names{"kick.wav", "out.syx", temporary}))
      << "a killed run cannot remove its file";
  // No process has this id; the other two are not names of this target's.
  folder.Write("out.syx.wavlift-tmp.999999999.1", {1});
  folder.Write("out.syx.wavlift-tmp.x", {2});
  folder.Write("hat.syx.wavlift-tmp.999999999.1", {3});
  ASSERT_EQ(RunLine(fake::Script{}, {kick, "-w", out}).result, 0);
  EXPECT_EQ(folder.Read("out.syx"), stream);
  EXPECT_EQ(folder.Names(),
            (Names{"hat.syx.wavlift-tmp.999999999.1", "kick.wav", "out.syx", "out.syx.wavlift-tmp.x"}));
}

}  // namespace
