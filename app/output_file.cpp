#include "app/output_file.h"

#include <cerrno>

#include "app/errors.h"
#include "app/host.h"
#include "app/reason.h"

bool TFileLink::SetReason(const char* what) {
  reason_ = std::string(what) + ": " + ErrorText(errno);
  return false;
}

bool FindOutputTarget(const std::string& path, const std::vector<std::string>& waves, std::string* target,
                      std::string* reason) {
  if (path.empty()) {
    *reason = "no output file named after -w";
    return false;
  }
  const TFileIdentity output = IdentifyFile(path.c_str());
  const char* kind = nullptr;
  switch (output.kind) {
    case TFileKind::kMissing:
    case TFileKind::kRegular: break;
    case TFileKind::kFolder: *reason = path + " is a folder"; return false;
    case TFileKind::kDevice: kind = "a device"; break;
    case TFileKind::kPipe: kind = "a pipe"; break;
    case TFileKind::kSocket: kind = "a socket"; break;
    case TFileKind::kOther: kind = "a special file"; break;
  }
  if (kind != nullptr) {
    // Renaming over it would replace /dev/null or a FIFO by a plain file.
    *reason = path + " is " + kind + ", not a regular file";
    return false;
  }
  if (output.kind == TFileKind::kRegular) {
    for (const std::string& wave : waves) {
      const TFileIdentity input = IdentifyFile(wave.c_str());
      if (input.kind == TFileKind::kRegular && input.volume == output.volume && input.file == output.file) {
        *reason = path + " is the wave file " + wave + ": it would be overwritten";
        return false;
      }
    }
  }
  if (!FollowLinks(path, target)) {
    *reason = "cannot follow the links of " + path + ": " + ErrorText(errno);
    return false;
  }
  return true;
}

namespace {

constexpr char kTemporaryMark[] = ".wavlift-tmp-";

// FNV-1a over the file's name, as 8 hex digits. Two targets in one folder
// share it only by chance, and then a run also removes the other's
// leftovers of killed runs, which nothing else would.
std::string NameHash(const std::string& name) {
  std::uint32_t hash = 2166136261u;
  for (const char c : name) hash = (hash ^ static_cast<unsigned char>(c)) * 16777619u;
  char text[9];
  std::snprintf(text, sizeof text, "%08x", static_cast<unsigned>(hash));
  return text;
}

// "<folder>.wavlift-tmp-<hash>.": what every temporary file for path begins with.
std::string TemporaryPrefix(const std::string& path) {
  const std::size_t end = path.find_last_of(kPathSeparators);
  const std::size_t name = end == std::string::npos ? 0 : end + 1;
  return path.substr(0, name) + kTemporaryMark + NameHash(path.substr(name)) + ".";
}

// "<id>.<start>" of a temporary file's name, digits only.
bool ReadStamp(const std::string& text, TProcessStamp* stamp) {
  const std::size_t dot = text.find('.');
  const auto number = [](const std::string& digits, std::uint64_t* value) {
    if (digits.empty() || digits.size() > 19 || digits.find_first_not_of("0123456789") != std::string::npos)
      return false;
    *value = std::stoull(digits);
    return true;
  };
  return dot != std::string::npos && number(text.substr(0, dot), &stamp->id) &&
         number(text.substr(dot + 1), &stamp->start);
}

// What a run killed before it could remove its temporary file (SIGKILL, a
// power cut) left for this target: each file whose process is gone.
void RemoveStaleTemporaries(const std::string& path) {
  const std::string prefix = TemporaryPrefix(path);
  for (const std::string& file : FilesStartingWith(prefix)) {
    TProcessStamp stamp{};
    if (ReadStamp(file.substr(prefix.size()), &stamp) && !ProcessRuns(stamp)) std::remove(file.c_str());
  }
}

}  // namespace

std::string TemporaryName(const std::string& path) {
  const TProcessStamp self = ThisProcess();
  return TemporaryPrefix(path) + std::to_string(self.id) + "." + std::to_string(self.start);
}

bool TFileLink::Open(const std::string& path) {
  path_ = path;
  RemoveStaleTemporaries(path);
  temp_ = TemporaryName(path);
  file_ = OpenNewFile(temp_.c_str());
  if (file_ == nullptr) return SetReason(("cannot create " + temp_).c_str());
  // The file that takes the old one's place keeps its permission bits; a
  // new one has the user's usual ones.
  if (IdentifyFile(path.c_str()).kind == TFileKind::kRegular && !CopyPermissions(path.c_str(), file_)) {
    SetReason(("cannot give " + temp_ + " the permissions of " + path).c_str());
    Remove();
    return false;
  }
  return true;
}

bool TFileLink::OpenStream(std::FILE* stream) {
  path_ = "-";
  file_ = stream;
  if (file_ == nullptr) return SetReason("cannot write the stream to standard output");
  if (IsConsole(file_)) {
    reason_ = "standard output is a terminal: -w - writes the stream to a file or a pipe (-w - > FILE)";
    return false;
  }
  return true;
}

bool TFileLink::Send(const std::uint8_t* bytes, int length) {
  if (file_ == nullptr || !reason_.empty()) return false;
  if (std::fwrite(bytes, 1, static_cast<std::size_t>(length), file_) == static_cast<std::size_t>(length))
    return true;
  return SetReason(("cannot write " + Written()).c_str());
}

bool TFileLink::Finish() {
  if (file_ == nullptr) return false;
  bool ok = reason_.empty();
  // A pipe cannot be synced; what was written to it has gone already.
  const bool stream = temp_.empty();
  if (ok && (std::fflush(file_) != 0 || (!stream && !SyncFile(file_))))
    ok = SetReason(("cannot write " + Written()).c_str());
  // A full disk may show only when the last buffer goes out, at the close.
  const bool closed = std::fclose(file_) == 0;
  file_ = nullptr;
  if (ok && !closed) ok = SetReason(("cannot write " + Written()).c_str());
  if (stream) return ok;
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
  if (!temp_.empty()) std::remove(temp_.c_str());
  temp_.clear();
}

// Nothing is read from a file: every failure is one of writing.
TRunFailure TFileLink::SendFailure() const { return {RunError::kOutputNotWritten, 0, path_, {reason_}}; }
