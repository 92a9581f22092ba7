// The stream into a file (-w): written to a temporary file beside it and
// renamed over it only when the run succeeds, so a failed or interrupted run
// leaves an existing file as it was. The temporary file's name tells the
// process that writes it, so that a later run removes one whose process was
// killed before it could.
#pragma once

#include <cstdio>
#include <string>
#include <vector>

#include "app/links.h"

// Where -w is to write: the regular file at path, links followed as the
// shell's > follows them (to a target that does not exist yet too). Looked
// at before any wave is read: a path that is not a regular file (a device,
// a pipe, a socket, a folder) or that is one of the waves is refused, and
// false comes with the reason. Nothing is created.
bool FindOutputTarget(const std::string& path, const std::vector<std::string>& waves, std::string* target,
                      std::string* reason);

// The temporary file of this process for path: "<path>.wavlift-tmp.<id>.<start>".
std::string TemporaryName(const std::string& path);

class TFileLink : public TRunLink {
 public:
  TFileLink() = default;
  ~TFileLink() override { Remove(); }
  TFileLink(const TFileLink&) = delete;
  TFileLink& operator=(const TFileLink&) = delete;

  // Creates the temporary file for path (a FindOutputTarget target); false,
  // with the reason, when it cannot.
  bool Open(const std::string& path);
  // Once a write has failed every later one is refused; Finish tells.
  bool Send(const std::uint8_t* bytes, int length) override;
  // A file needs no pacing, and nothing comes back from it.
  void Pause(std::uint32_t) override {}
  bool Listens() const override { return false; }
  void Discard() override {}
  void Expect(std::size_t, std::size_t) override {}
  TInput Read(std::chrono::milliseconds, std::vector<std::uint8_t>&) override { return TInput::kNothing; }
  // Flushes to the disk and renames the temporary file over the path; false,
  // with the reason, when any write or this failed. The temporary file is gone either way.
  bool Finish() override;
  int ReportFailure(SendOutcome outcome) const override;

  const std::string& Reason() const { return reason_; }

 private:
  bool SetReason(const char* what);  // the reason with the system's words; false
  // Removes the temporary file; the path is left as it was.
  void Remove();

  std::string path_;
  std::string temp_;
  std::FILE* file_ = nullptr;
  std::string reason_;
};
