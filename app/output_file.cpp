/*
 * Gathers a stream in a temporary file that Finish moves over the target. Open comes first and
 * sets path_, temp_ and file_; Send then appends, and Finish or the destructor's Remove ends the
 * work. reason_ ties the steps together: a failure kept there stops further writes and the rename,
 * and ReportFailure prints it.
 */
#include "app/output_file.h"

#include <cerrno>

#include "app/errors.h"
#include "app/host.h"
#include "app/settings.h"

bool TFileLink::SetReason(const char* what) {
  reason_ = std::string(what) + ": " + ErrorText(errno);
  return false;
}

bool TFileLink::Open(const std::string& path) {
  path_ = path;
  if (path.empty()) {
    reason_ = "no output file named after -w";
    return false;
  }
  if (IsFolder(path.c_str())) {
    reason_ = path + " is a folder";
    return false;
  }
  // A name taken by another run, or left by a killed one, is passed over.
  for (int attempt = 0; attempt < 100 && file_ == nullptr; ++attempt) {
    // For a path of out.wav this tries out.wav.tmp, then out.wav.tmp1, up to out.wav.tmp99.
    temp_ = path + ".tmp" + (attempt > 0 ? std::to_string(attempt) : "");
    file_ = OpenNewFile(temp_.c_str());
    if (file_ == nullptr && errno != EEXIST) return SetReason(("cannot create " + temp_).c_str());
  }
  // A hundred taken names end here, with EEXIST as the last error.
  if (file_ == nullptr) return SetReason(("cannot create " + temp_).c_str());
  return true;
}

bool TFileLink::Send(const std::uint8_t* bytes, int length) {
  if (file_ == nullptr || !reason_.empty()) return false;
  if (std::fwrite(bytes, 1, static_cast<std::size_t>(length), file_) == static_cast<std::size_t>(length))
    return true;
  return SetReason(("cannot write " + temp_).c_str());
}

bool TFileLink::Finish() {
  if (file_ == nullptr) return false;
  bool ok = reason_.empty();
  // The reason is taken before fclose, which may overwrite errno.
  if (ok && (std::fflush(file_) != 0 || !SyncFile(file_))) ok = SetReason(("cannot write " + temp_).c_str());
  // A full disk may show only when the last buffer goes out, at the close.
  const bool closed = std::fclose(file_) == 0;
  // Cleared at once, or the destructor's Remove would close the stream a second time.
  file_ = nullptr;
  if (ok && !closed) ok = SetReason(("cannot write " + temp_).c_str());
  if (ok && !MoveOver(temp_.c_str(), path_.c_str()))
    ok = SetReason(("cannot rename " + temp_ + " to " + path_).c_str());
  if (!ok) std::remove(temp_.c_str());
  temp_.clear();
  return ok;
}

void TFileLink::Remove() {
  if (file_ == nullptr) return;
  std::fclose(file_);
  file_ = nullptr;
  std::remove(temp_.c_str());
  temp_.clear();
}

int TFileLink::ReportFailure() const {
  const int code = Fail(RunError::kOutputNotWritten, path_.c_str());
  PrintReason("%s", reason_.c_str());
  return code;
}
