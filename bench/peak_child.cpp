// Use: wavlift_bench_peak <peak file> <program> [arguments]
// Runs the program with the arguments, forked and executed from this small
// process, and writes its peak resident set, in KiB, to the peak file. The
// kernel counts into a child's peak the memory it had before exec: a child
// forked from here starts with this process's few pages, not with the
// bench's, whose posix_spawn shares the bench's memory until exec.
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <fstream>

int main(int argc, char** argv) {
  if (argc < 3) return 2;
  const pid_t child = fork();
  if (child < 0) return 2;
  if (child == 0) {
    execv(argv[2], argv + 2);
    _exit(127);
  }
  int status = 0;
  rusage usage{};
  pid_t waited;
  do {
    waited = wait4(child, &status, 0, &usage);
  } while (waited < 0 && errno == EINTR);
  if (waited != child || !WIFEXITED(status)) return 2;
  std::ofstream(argv[1]) << usage.ru_maxrss << "\n";
  return WEXITSTATUS(status);
}
