// The stream into a file (-w): written to a temporary file beside it and
// renamed over it only when the run succeeds, so a failed or interrupted run
// leaves an existing file as it was.
#pragma once

#include <cstdio>
#include <string>

#include "app/links.h"

class TFileLink : public TRunLink {
 public:
  TFileLink() = default;
  ~TFileLink() override { Remove(); }
  TFileLink(const TFileLink&) = delete;
  TFileLink& operator=(const TFileLink&) = delete;

  // Creates the temporary file for path; false, with the reason, when it cannot.
  bool Open(const std::string& path);
  // Once a write has failed every later one is refused; Finish tells.
  bool Send(const std::uint8_t* bytes, int length) override;
  // A file needs no pacing, and nothing comes back from it.
  void Pause(std::uint32_t) override {}
  bool Listens() const override { return false; }
  void Discard() override {}
  void Expect(std::size_t) override {}
  TInput Read(std::chrono::milliseconds, std::vector<std::uint8_t>&) override { return TInput::kNothing; }
  // Flushes to the disk and renames the temporary file over the path; false,
  // with the reason, when any write or this failed. The temporary file is gone either way.
  bool Finish() override;
  int ReportFailure() const override;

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
