// -w on real files: what it refuses to replace, the links it follows, and
// the temporary file beside the target.
#include "app/options.h"
#include "app/output_file.h"
#include "app/run.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <csignal>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "harness.h"
#include "test_util.h"

namespace {

using testutil::Bytes;
using testutil::RunLine;
using testutil::TempFolder;
using Names = std::vector<std::string>;

// The text a run prints first. The tests compare whole outputs against it, so a change to the
// program's banner has to be made here as well.
const std::string kBanner = "\nWAVLIFT v1.0 - sends a WAV sample to an Akai S900/S950 over MIDI\n";

// The argument counts bytes of sample data, two to a sample: Wave(10) is 5 samples. Because 5 and
// 256 share no factor, the pattern runs through 256 different byte values before it repeats (i =
// 51 gives 258, stored as 2), so a lost or shifted byte shows when streams are compared.
Bytes Wave(std::size_t bytes) {
  Bytes data(bytes);
  for (std::size_t i = 0; i < bytes; ++i) data[i] = static_cast<std::uint8_t>(i * 5 + 3);
  return testutil::PcmWave(data, 22050);
}

// The type bits of what stands at path itself, a link not followed.
mode_t TypeAt(const std::string& path) {
  struct stat st {};
  // stat would report the type of the file a link points to and hide whether the link itself was
  // replaced. 0 stands for nothing there, as no file type has that value.
  return lstat(path.c_str(), &st) == 0 ? st.st_mode & S_IFMT : 0;
}

// Sets up one target of each refused kind, directly and through links, then runs -w on each. The
// run must end with 1, name the reason, and leave the folder as it was. The check comes before the
// waves are loaded, which the row with missing.wav shows: its complaint is about the pipe, not
// about the absent wave.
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
  // sun_path is a short fixed array, and strcpy also writes the closing zero, so the length must
  // be strictly less than its size. A long temporary folder path would fail here instead of
  // overrunning it.
  ASSERT_LT((p + "sock.syx").size(), sizeof address.sun_path);
  std::strcpy(address.sun_path, (p + "sock.syx").c_str());
  // bind is what creates the socket's entry in the folder; no listening or connecting is needed
  // for the type to show.
  ASSERT_EQ(bind(listener, reinterpret_cast<const sockaddr*>(&address), sizeof address), 0);
  // A relative link is resolved from the folder that holds the link, not from the current one, so
  // the bare name is enough.
  ASSERT_EQ(symlink("fifo.syx", (p + "tofifo.syx").c_str()), 0);
  ASSERT_EQ(symlink("snare.wav", (p + "tosnare.syx").c_str()), 0);
  // A hard link has no link type and shares no text with snare.wav's path. The run can only notice
  // it by the identity of the file, its device and inode.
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
  // Kept in sorted order, since it is compared element by element with what folder.Names()
  // returns.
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
    // The new names were put at the end, and the comparison depends on the order.
    std::sort(made.begin(), made.end());
  }
  for (const Case& c : cases) {
    SCOPED_TRACE(c.typed);
    std::vector<std::string> args = c.args;
    args.insert(args.end(), {"-w", c.typed});
    const testutil::Printed o = RunLine(fake::Script{}, args);
    EXPECT_EQ(o.result, 1);
    // The message on standard output repeats the path as typed after -w, even when the obstacle
    // lies at the end of a link.
    EXPECT_EQ(o.out, kBanner + "\nerror: could not open output file " + c.typed + "\n");
    EXPECT_EQ(o.err, "wavlift: " + c.reason + "\n");
    // Comparing the complete list also catches a temporary file left behind, which a look at the
    // target alone would not.
    EXPECT_EQ(folder.Names(), made);
  }
  EXPECT_EQ(folder.Read("snare.wav"), snareBytes);
  // The entries must still be what they were: a rename onto the path would have turned the pipe or
  // the link into a regular file.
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
  // The kernel resolves this link to the open pipe itself. Its text reads like "pipe:[123]", which
  // is no path, so code that followed links by their text alone would make a file of that name;
  // the list of names at the end would show it.
  ASSERT_EQ(symlink("/proc/self/fd/1", out.c_str()), 0);
  int outs[2], errs[2];
  ASSERT_EQ(pipe(outs), 0);
  ASSERT_EQ(pipe(errs), 0);
  // Text still in the stdio buffers would be copied into the child by fork and printed a second
  // time.
  std::fflush(nullptr);
  const pid_t child = fork();
  if (child == 0) {
    dup2(outs[1], 1);
    dup2(errs[1], 2);
    const char* argv[] = {"wavlift", kick.c_str(), "-w", out.c_str()};
    fake::TFakeMidi midi;
    const int code = RunWavlift(4, argv, midi);
    // _exit does not flush stdio, so without this the child's text would be lost. _exit is needed
    // all the same: a normal return would run the test's destructors and the rest of the test
    // program in the child too.
    std::fflush(nullptr);
    _exit(code);
  }
  // As long as the parent holds a write end open, reading the pipe never meets its end and the
  // drain below would hang.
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

// Covers a chain of links, a link to a file that does not exist yet and a pair of links that point
// at each other. In the first two the stream must land at the far end with the links untouched;
// the third must fail with the system's own text for too many links.
TEST(Write, SymbolicLinksAreFollowedAsTheShellFollowsThem) {
  TempFolder folder;
  const std::string p = folder.Path() + "/";
  const std::string kick = folder.Write("kick.wav", Wave(480));
  ASSERT_EQ(RunLine(fake::Script{}, {kick, "-w", p + "reference.syx"}).result, 0);
  const Bytes stream = folder.Read("reference.syx");
  // Wave(480) makes 4 packets, one for each 120 bytes of sample data, and a packet takes 122 bytes
  // in the stream. The other 149 bytes do not depend on the wave's length, so the total is 637.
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
  // The folder at the far end must hold the finished file alone; a temporary file made there has
  // to be gone.
  EXPECT_EQ(testutil::NamesIn(p + "new"), Names{"made.syx"});

  const testutil::Printed loop = RunLine(fake::Script{}, {kick, "-w", p + "loop1.syx"});
  EXPECT_EQ(loop.result, 1);
  EXPECT_EQ(loop.out, kBanner + "\nerror: could not open output file " + p + "loop1.syx\n");
  EXPECT_EQ(loop.err,
            "wavlift: cannot follow the links of " + p + "loop1.syx: Too many levels of symbolic links\n");

  EXPECT_EQ(folder.Names(), (Names{"chain.syx", "dangling.syx", "kick.wav", "link.syx", "loop1.syx",
                                   "loop2.syx", "new", "out.syx", "reference.syx"}));
}

// The link is in one file system and its target in another. rename cannot move a file between file
// systems, so the run only succeeds if it resolves the link first and makes its temporary file in
// the target's folder.
TEST(Write, TheTemporaryFileStandsBesideTheTargetOnItsOwnFileSystem) {
  TempFolder here;
  TempFolder there("/dev/shm");
  struct stat a {
  }, b{};
  // The empty path is tested first, for a system where no folder could be made under /dev/shm.
  // Equal device numbers mean both folders share a file system, and then the test would prove
  // nothing.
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
  // Reading ends at end of file, which comes only after each copy of the write end is closed, so
  // callers close their own copy first.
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
      // F_SETSIG replaces the notice's usual signal with SIGSTOP, which a process can neither
      // catch nor ignore. DN_CREATE without DN_MULTISHOT reports once, so the child stops at the
      // first file created and not again after it goes on. The descriptor stays open because
      // closing it would cancel the notice. Exit code 99 marks a setup that failed.
      if (dir < 0 || fcntl(dir, F_SETSIG, SIGSTOP) != 0 || fcntl(dir, F_NOTIFY, DN_CREATE) != 0) _exit(99);
      const testutil::Printed o = RunLine(fake::Script{}, args);
      // The run's text is collected in memory and sent only here, after the run, so a child that
      // is killed sends nothing.
      if (write(out_[1], o.out.data(), o.out.size()) < 0 || write(err_[1], o.err.data(), o.err.size()) < 0)
        _exit(98);
      _exit(o.result);
    }
    close(out_[1]);
    close(err_[1]);
    int status = 0;
    // WUNTRACED makes waitpid return for a stopped child as well as for an ended one. Once this
    // succeeds the temporary file exists and the child stands still, so the test needs no delays.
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
    // The order matters: a signal other than SIGKILL stays pending while the child is stopped, so
    // it is already waiting when SIGCONT arrives, and the child gets it before it can finish the
    // transfer.
    kill(pid_, signal);
    kill(pid_, SIGCONT);
    int status = 0;
    waitpid(pid_, &status, 0);
    ended_ = true;
    // The pipes are read only after the child has ended, so its text has to fit into them or the
    // child would block and waitpid with it. The stream is no part of that text; it goes to the
    // file.
    return {WIFEXITED(status) ? WEXITSTATUS(status) : -1, WIFSIGNALED(status) ? WTERMSIG(status) : 0,
            Drain(out_[0]), Drain(err_[0])};
  }

 private:
  int out_[2] = {-1, -1};
  int err_[2] = {-1, -1};
  pid_t pid_ = -1;
  bool stopped_ = false;
  // True once the child has been waited for. From then on its process id may belong to another
  // process and must not be signalled.
  bool ended_ = false;
};

// For both signals the run must end by its own exit code, 128 plus the signal's number: 129 for
// SIGHUP and 143 for SIGTERM. The old target has to survive, which works because the stream goes
// into the temporary file and replaces the target only when complete.
TEST(Write, AHangUpStopsTheRunLikeAnInterruptAndRemovesTheTemporaryFile) {
  for (const int signal : {SIGHUP, SIGTERM}) {
    SCOPED_TRACE(signal);
    TempFolder folder;
    const std::string kick = folder.Write("kick.wav", Wave(120000));  // 1000 packets
    const std::string out = folder.Write("out.syx", {1, 2, 3});
    // An uninterrupted run gives the text to compare with. Its file is removed again so that the
    // folder holds only the wave and the old target when the names are checked.
    const testutil::Printed whole = RunLine(fake::Script{}, {kick, "-w", folder.Path() + "/whole.syx"});
    ASSERT_EQ(whole.result, 0);
    std::remove((folder.Path() + "/whole.syx").c_str());

    StoppedRun run(folder.Path(), {kick, "-w", out});
    ASSERT_TRUE(run.Stopped());
    const StoppedRun::Ended ended = run.End(signal);
    // A signal number here would mean the default action killed the process, leaving no chance to
    // remove the temporary file.
    EXPECT_EQ(ended.signal, 0) << "ended by the signal itself";
    EXPECT_EQ(ended.code, 128 + signal);
    EXPECT_EQ(ended.err, "wavlift: interrupted by signal " + std::to_string(signal) +
                             "; the transfer stopped between two messages\n");
    const std::string end = "\nerror: interrupted\n";
    ASSERT_GE(ended.out.size(), end.size());
    EXPECT_EQ(ended.out.substr(ended.out.size() - end.size()), end);
    // Apart from its closing message, the interrupted run's output must be a prefix of the full
    // run's. How many packets it got through is left open, since that depends on timing.
    EXPECT_EQ(
        whole.out.compare(0, ended.out.size() - end.size(), ended.out, 0, ended.out.size() - end.size()), 0)
        << "the report and the marks of the packets written";
    EXPECT_EQ(folder.Read("out.syx"), Bytes({1, 2, 3}));
    EXPECT_EQ(folder.Names(), (Names{"kick.wav", "out.syx"}));
  }
}

// The temporary files in a folder: what a run or a killed one leaves.
Names Temporaries(const TempFolder& folder) {
  // The 13 compared below is the length of ".wavlift-tmp-"; the two have to change together.
  Names found;
  for (const std::string& name : folder.Names())
    if (name.compare(0, 13, ".wavlift-tmp-") == 0) found.push_back(name);
  return found;
}

// A temporary name carries a hash of the target's name, the process id and a start value. A later
// run for the same target removes a leftover only when the process it names is gone. The test
// holds one run stopped, writes the target with a second, then kills the first and checks what a
// third run removes and what it leaves.
TEST(Write, TheTemporaryFileOfAKilledRunIsRemovedByALaterOneAndThatOfARunningOneIsNot) {
  // The longest name ext4 and tmpfs take: the temporary name must fit as well.
  for (const std::string& target : {std::string("out.syx"), std::string(251, 'o') + ".syx"}) {
    SCOPED_TRACE(target.size());
    TempFolder folder;
    const std::string p = folder.Path() + "/";
    const std::string kick = folder.Write("kick.wav", Wave(12000));
    const std::string out = p + target;
    StoppedRun killed(folder.Path(), {kick, "-w", out});
    ASSERT_TRUE(killed.Stopped());
    const Names first = Temporaries(folder);
    ASSERT_EQ(first.size(), 1u);
    const std::string temporary = first[0];
    // ".wavlift-tmp-", 8 hex digits of the target's name, ".<pid>.<start>".
    const std::string pid = "." + std::to_string(killed.Pid()) + ".";
    // Position 21 is 13 characters of prefix plus 8 hex digits; the first character that is no hex
    // digit must be the dot right after them.
    ASSERT_EQ(temporary.find_first_not_of("0123456789abcdef", 13), 21u) << temporary;
    ASSERT_EQ(temporary.compare(21, pid.size(), pid), 0) << temporary;
    EXPECT_EQ(temporary.find_first_not_of("0123456789", 21 + pid.size()), std::string::npos) << temporary;
    // With a target of 255 characters there is no room to add anything to its name, so the
    // temporary name has to stay short whatever the target is called.
    EXPECT_LE(temporary.size(), 60u);

    // While its process runs, the file is its own.
    ASSERT_EQ(RunLine(fake::Script{}, {kick, "-w", out}).result, 0);
    const Bytes stream = folder.Read(target);
    // 12000 bytes of sample data make 100 packets.
    EXPECT_EQ(stream.size(), 19u + 100 * 122 + 1 + 129);
    // A stopped process still exists, so the second run must leave its temporary file alone while
    // writing the same target.
    EXPECT_EQ(folder.Names(), (Names{temporary, "kick.wav", target}));

    // Another target's leftover, of a process that is gone as well.
    StoppedRun other(folder.Path(), {kick, "-w", p + "hat.syx"});
    ASSERT_TRUE(other.Stopped());
    EXPECT_EQ(other.End(SIGKILL).signal, SIGKILL);
    // End also reaps the child. An ended child that nobody has waited for would still hold its
    // process id and could pass for a running one.
    EXPECT_EQ(killed.End(SIGKILL).signal, SIGKILL);
    const Names left = Temporaries(folder);
    ASSERT_EQ(left.size(), 2u) << "a killed run cannot remove its file";
    const std::string hat = left[0] == temporary ? left[1] : left[0];
    // The first 21 characters, prefix and hash, tie a leftover to its target. They must differ
    // here, or the next run would be right to remove the file for hat.syx too.
    ASSERT_NE(hat.compare(0, 21, temporary, 0, 21), 0) << "the targets' hashes differ";
    // No process has this id; the other is no name of ours.
    const std::string gone = temporary.substr(0, 21) + ".999999999.1";
    folder.Write(gone, {1});
    // It has the right prefix and hash but no process id after them, so the cleaning must not take
    // it for a leftover.
    folder.Write(temporary.substr(0, 21) + ".x", {2});
    // Through another spelling of the same path.
    ASSERT_EQ(RunLine(fake::Script{}, {kick, "-w", p + "./" + target}).result, 0);
    EXPECT_EQ(folder.Read(target), stream);
    // The leftover of the stopped run and the made-up one with the unused id are gone. The file
    // for hat.syx stays although its process has ended, because it belongs to another target.
    Names expected = {temporary.substr(0, 21) + ".x", hat, "kick.wav", target};
    std::sort(expected.begin(), expected.end());
    EXPECT_EQ(folder.Names(), expected);
  }
}

// 255 is the longest name common Linux file systems take. Each length is tried first with no file
// there, then over an existing one, as creating and replacing may differ.
TEST(Write, AnyNameTheFileSystemTakesCanBeTheTarget) {
  TempFolder folder;
  const std::string kick = folder.Write("kick.wav", Wave(480));
  ASSERT_EQ(RunLine(fake::Script{}, {kick, "-w", folder.Path() + "/reference.syx"}).result, 0);
  const Bytes stream = folder.Read("reference.syx");
  std::remove((folder.Path() + "/reference.syx").c_str());
  for (const std::size_t length : {1, 200, 244, 255}) {
    SCOPED_TRACE(length);
    const std::string name(length, 'n');
    for (const bool existing : {false, true}) {
      if (existing) folder.Write(name, {1, 2, 3});
      const testutil::Printed o = RunLine(fake::Script{}, {kick, "-w", folder.Path() + "/" + name});
      EXPECT_EQ(o.result, 0) << o.err;
      EXPECT_EQ(folder.Read(name), stream);
      EXPECT_EQ(folder.Names(), (Names{"kick.wav", name}));
    }
    std::remove((folder.Path() + "/" + name).c_str());
  }
}

// The permission bits of the file at path.
mode_t ModeOf(const std::string& path) {
  // stat follows links, unlike TypeAt. The mask keeps the set-id and sticky bits along with the
  // nine permission bits, so one added by mistake would show.
  struct stat st {};
  return stat(path.c_str(), &st) == 0 ? st.st_mode & 07777 : 0;
}

TEST(Write, AReplacedFileKeepsItsPermissionBitsAndIsANewFile) {
  TempFolder folder;
  const std::string p = folder.Path() + "/";
  const std::string kick = folder.Write("kick.wav", Wave(480));
  // A new file has the bits the umask leaves, as the shell's > gives them.
  const mode_t saved = umask(027);
  EXPECT_EQ(RunLine(fake::Script{}, {kick, "-w", p + "new.syx"}).result, 0);
  umask(saved);
  EXPECT_EQ(ModeOf(p + "new.syx"), 0640u);
  const Bytes stream = folder.Read("new.syx");
  // Modes such as 0660 go beyond what a common umask of 022 leaves, so they only come out right if
  // the bits are set explicitly. 0444 shows that a read-only target is replaced as well: a rename
  // needs write permission on the folder, not on the file.
  for (const mode_t mode : {0600, 0640, 0644, 0755, 0444, 0604, 0660}) {
    SCOPED_TRACE(mode);
    const std::string out = folder.Write("out.syx", {1, 2, 3});
    ASSERT_EQ(chmod(out.c_str(), mode), 0);
    // The other name of the old file keeps the old file.
    ASSERT_EQ(link(out.c_str(), (p + "other.syx").c_str()), 0);
    const testutil::Printed o = RunLine(fake::Script{}, {kick, "-w", out});
    EXPECT_EQ(o.result, 0) << o.err;
    EXPECT_EQ(ModeOf(out), mode);
    EXPECT_EQ(folder.Read("out.syx"), stream);
    // If the old file had been opened and rewritten, its second name would show the new stream.
    // The old bytes prove that a new file took over the first name.
    EXPECT_EQ(folder.Read("other.syx"), Bytes({1, 2, 3}));
    EXPECT_EQ(folder.Names(), (Names{"kick.wav", "new.syx", "other.syx", "out.syx"}));
    std::remove(out.c_str());
    // Both names have to go before the next mode, as link fails when the new name already exists.
    std::remove((p + "other.syx").c_str());
  }
}

// The program itself in a process of its own, in folder, its standard
// output on out, which it takes; what it printed on standard error, and on
// outReader, the other end of a pipe out (read while it runs: a stream
// fills a pipe).
struct Ran {
  int code;  // -1 when it ended by a signal
  std::string out, err;
};
Ran RunProgram(const std::string& folder, const std::vector<std::string>& args, int out, int outReader = -1) {
  int errs[2];
  // With O_CLOEXEC these descriptors vanish when the program starts, while the copies dup2 makes
  // on 1 and 2 stay open. The program then holds no stray pipe ends that could delay the end of a
  // stream.
  if (pipe2(errs, O_CLOEXEC) != 0) return {-1, "", "no pipe"};
  std::vector<std::string> words = {WAVLIFT_PROGRAM};
  words.insert(words.end(), args.begin(), args.end());
  std::vector<char*> argv;
  // The pointers lead into the strings of words, so words must not be changed between here and
  // execv.
  for (std::string& w : words) argv.push_back(&w[0]);
  argv.push_back(nullptr);
  std::fflush(nullptr);
  const pid_t child = fork();
  if (child == 0) {
    // The folder is changed before execv, which does not search PATH, so a relative
    // WAVLIFT_PROGRAM would be looked up from the new folder. Codes 126 and 127 tell a failed
    // setup or start from the program's own exit codes.
    if (dup2(out, 1) < 0 || dup2(errs[1], 2) < 0 || chdir(folder.c_str()) != 0) _exit(126);
    execv(argv[0], argv.data());
    _exit(127);
  }
  close(errs[1]);
  // The caller hands over this descriptor and must not use it again. Left open here, it would keep
  // the reader of the same pipe waiting for an end that never comes.
  close(out);
  Ran ran{-1, "", ""};
  std::thread reader;
  // Both pipes are read at once. Reading one to its end first could lock up: the program would
  // block on the other, full pipe and never close the first.
  if (outReader >= 0) reader = std::thread([&] { ran.out = Drain(outReader); });
  ran.err = Drain(errs[0]);
  if (reader.joinable()) reader.join();
  int status = 0;
  waitpid(child, &status, 0);
  if (WIFEXITED(status)) ran.code = WEXITSTATUS(status);
  return ran;
}

// Runs the same arguments twice over, into a named file and with "-" as the value. The first run
// supplies the expected stream and text; the second must deliver that stream unaltered on standard
// output, to a file and to a pipe, with the text moved to standard error. Wave(2001) adds an odd
// byte at the end of the data.
TEST(WriteToStandardOutput, TheStreamGoesThereAndNothingElseAndTheTextGoesToStandardError) {
  TempFolder folder;
  folder.Write("kick.wav", Wave(2001));
  folder.Write("hat.wav", Wave(10));  // warns of the sampler's 200 samples
  const std::string warning = "wavlift: warning: 5 samples; the S900/S950 takes 200 to 475020\n";
  struct Case {
    std::vector<std::string> args;
    const char* word;      // of -w
    std::string warnings;  // after the banner, before the first report
  };
  const Case cases[] = {
      {{"kick.wav"}, "-w", ""},
      {{"kick.wav", "hat.wav", "-n", "9", "-a", "Kick"}, "-W", warning},
      {{"kick.wav", "-r", "l"}, "-write", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::PrintToString(c.args));
    std::vector<std::string> toFile = c.args;
    toFile.insert(toFile.end(), {c.word, "made.syx"});
    std::vector<std::string> toStdout = toFile;
    toStdout.back() = "-";
    // Into a file: what the text and the stream are on their own.
    char saved[4096];
    ASSERT_NE(getcwd(saved, sizeof saved), nullptr);
    // This run takes place in the test's own process, and its file names are relative, so the
    // process has to enter the folder and return before anything can end the test early.
    // RunProgram changes folder in its child instead.
    ASSERT_EQ(chdir(folder.Path().c_str()), 0);
    const testutil::Printed made = RunLine(fake::Script{}, toFile);
    ASSERT_EQ(chdir(saved), 0);
    ASSERT_EQ(made.result, 0);
    ASSERT_EQ(made.err, c.warnings);
    ASSERT_EQ(made.out.compare(0, kBanner.size(), kBanner), 0);
    const Bytes stream = folder.Read("made.syx");
    std::remove((folder.Path() + "/made.syx").c_str());
    // Into a file, the warnings and the report go to different streams. With the stream on
    // standard output they share standard error, so the warnings appear where they are issued,
    // between the banner and the first report.
    const std::string text = kBanner + c.warnings + made.out.substr(kBanner.size());

    const int file =
        open((folder.Path() + "/file.syx").c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    ASSERT_GE(file, 0);
    const Ran intoFile = RunProgram(folder.Path(), toStdout, file);
    EXPECT_EQ(intoFile.code, 0);
    EXPECT_EQ(folder.Read("file.syx"), stream);
    EXPECT_EQ(intoFile.err, text);

    int outs[2];
    ASSERT_EQ(pipe2(outs, O_CLOEXEC), 0);
    const Ran intoPipe = RunProgram(folder.Path(), toStdout, outs[1], outs[0]);
    EXPECT_EQ(intoPipe.code, 0);
    EXPECT_EQ(Bytes(intoPipe.out.begin(), intoPipe.out.end()), stream);
    EXPECT_EQ(intoPipe.err, text);
    // No file named "-", nor any other.
    EXPECT_EQ(folder.Names(), (Names{"file.syx", "hat.wav", "kick.wav"}));
  }
}

// Covers the outputs that cannot take the stream. A terminal is refused at the start with code 1,
// while a pipe without a reader and a full disk are only noticed during writing and give code 4.
TEST(WriteToStandardOutput, ATerminalIsRefusedAndAFailedOutputEndsTheRunWithExitCode4) {
  TempFolder folder;
  folder.Write("kick.wav", Wave(120000));  // 1000 packets: more than a pipe holds
  const std::string head = kBanner + "\ndumping: kick.wav as [1] \"kick\"\n\n";

  // A pseudoterminal gives the program a real terminal to find. grantpt and unlockpt have to come
  // before its other side can be opened, and O_NOCTTY keeps it from becoming the test's
  // controlling terminal.
  const int terminal = posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
  ASSERT_GE(terminal, 0);
  ASSERT_EQ(grantpt(terminal), 0);
  ASSERT_EQ(unlockpt(terminal), 0);
  const int side = open(ptsname(terminal), O_RDWR | O_NOCTTY | O_CLOEXEC);
  ASSERT_GE(side, 0);
  const Ran onTerminal = RunProgram(folder.Path(), {"kick.wav", "-w", "-"}, side);
  EXPECT_EQ(onTerminal.code, 1);
  EXPECT_EQ(onTerminal.err, kBanner +
                                "\nerror: could not open output file -\n"
                                "wavlift: standard output is a terminal: -w - writes the stream to a file or "
                                "a pipe (-w - > FILE)\n");
  // The read must not wait for output that should never come. Without data it returns 0 or -1, and
  // both pass the check below.
  fcntl(terminal, F_SETFL, O_NONBLOCK);
  char got[64];
  EXPECT_LE(read(terminal, got, sizeof got), 0) << "something reached the terminal";
  close(terminal);

  struct Case {
    const char* what;
    std::string reason;
  };
  const Case cases[] = {
      {"a pipe its reader closed", "Broken pipe"},
      {"a full disk", "No space left on device"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    int outs[2];
    ASSERT_EQ(pipe2(outs, O_CLOEXEC), 0);
    // The reader is closed before the program starts, so its first write already fails.
    close(outs[0]);
    // Writes to /dev/full always fail with the error of a full disk. In that case the pipe is not
    // needed and its write end is closed below.
    const int out = c.reason == "Broken pipe" ? outs[1] : open("/dev/full", O_WRONLY | O_CLOEXEC);
    ASSERT_GE(out, 0);
    if (out != outs[1]) close(outs[1]);
    const Ran failed = RunProgram(folder.Path(), {"kick.wav", "-w", "-"}, out);
    // A program killed by SIGPIPE would show as -1 here. Code 4 and the printed reason mean that
    // it saw the failed write and ended by itself.
    EXPECT_EQ(failed.code, 4);
    const std::string end =
        "\nerror: writing output file -\nwavlift: cannot write standard output: " + c.reason + "\n";
    // Strictly greater, since the beginning and the end must not overlap and some report text has
    // to stand between them.
    ASSERT_GT(failed.err.size(), head.size() + end.size());
    EXPECT_EQ(failed.err.substr(0, head.size()), head);
    EXPECT_EQ(failed.err.substr(failed.err.size() - end.size()), end);
  }

  // Receiving writes a wave file: -w -, as -w, is refused before a port opens.
  int outs[2];
  ASSERT_EQ(pipe2(outs, O_CLOEXEC), 0);
  const Ran get = RunProgram(folder.Path(), {"s3.wav", "-g", "3", "-i", "0", "-w", "-"}, outs[1], outs[0]);
  EXPECT_EQ(get.code, 1);
  EXPECT_EQ(get.out, "");
  EXPECT_EQ(get.err, kBanner +
                         "\nerror: receiving (-g) does not go with -w\n"
                         "wavlift: -w writes a stream to send; -g writes the wave file itself\n");
  // Neither s3.wav nor a file called "-" was made.
  EXPECT_EQ(folder.Names(), Names{"kick.wav"});
}

// The parse and the look before the banner read -w's value alike.
TEST(WriteToStandardOutput, IsWhatTheParseReadsAsTheValueOfW) {
  const struct {
    std::vector<std::string> args;
    bool toStdout;
  } cases[] = {
      {{"kick.wav", "-w", "-"}, true},
      {{"kick.wav", "-W", "-", "-n", "3"}, true},
      {{"kick.wav", "-n", "3", "-WRITE", "-"}, true},
      {{"kick.wav", "-w", "-", "-w", "out.syx"}, true},
      {{"kick.wav", "-w", "out.syx", "-w", "-"}, false},
      {{"kick.wav", "-w", "./-"}, false},
      {{"kick.wav", "-w", "--"}, false},
      {{"kick.wav", "-w"}, false},
      {{"kick.wav", "-n", "-"}, false},
      {{"kick.wav", "-"}, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(::testing::PrintToString(c.args));
    const testutil::Parsed parsed = testutil::ParseLine(c.args);
    ASSERT_EQ(parsed.result, 1);
    // The name alone is not enough: both fields together say that -w was given and that its value
    // is the dash.
    EXPECT_EQ(parsed.settings.writeToFile && parsed.settings.outputFile == "-", c.toStdout);
    std::vector<const char*> argv = {"wavlift"};
    for (const std::string& a : c.args) argv.push_back(a.c_str());
    EXPECT_EQ(WritesToStandardOutput(static_cast<int>(argv.size()), argv.data()), c.toStdout);
  }
}

}  // namespace
