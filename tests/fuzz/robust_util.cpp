/*
 * Puts bytes into a file that path-taking code can open, and diverts standard output into a
 * temporary file until its text is asked for.
 */
#include "robust_util.h"

#include <unistd.h>

#include <cstdlib>

namespace robust {

std::string WriteTemp(const Bytes& bytes, const std::string& name) {
  const char* dir = std::getenv("TMPDIR");
  const std::string path = std::string(dir != nullptr && *dir != '\0' ? dir : "/tmp") + "/wavlift-robust-" +
                           std::to_string(getpid()) + "-" + name;
  std::FILE* f = std::fopen(path.c_str(), "wb");
  if (f != nullptr) {
    if (!bytes.empty()) std::fwrite(bytes.data(), 1, bytes.size(), f);
    std::fclose(f);
  }
  return path;
}

StdoutCapture::StdoutCapture() : file_(std::tmpfile()), saved_(-1) {
  // Text buffered earlier must reach the real output before the descriptor is switched.
  std::fflush(stdout);
  if (file_ == nullptr) return;
  saved_ = dup(fileno(stdout));
  dup2(fileno(file_), fileno(stdout));
}

StdoutCapture::~StdoutCapture() { Text(); }

// The first call ends the capture; later ones, the destructor's included, find file_ null and
// return the kept text.
std::string StdoutCapture::Text() {
  if (file_ == nullptr) return text_;
  std::fflush(stdout);
  dup2(saved_, fileno(stdout));
  close(saved_);
  std::rewind(file_);
  char buffer[4096];
  std::size_t n;
  while ((n = std::fread(buffer, 1, sizeof buffer, file_)) > 0) text_.append(buffer, n);
  std::fclose(file_);
  file_ = nullptr;
  return text_;
}

}  // namespace robust
