// The stream into a file (-w): written to a temporary file beside it and
// renamed over it only when the run succeeds, so a failed or interrupted run
// leaves an existing file as it was. The temporary file's name tells the
// target and the process that writes it, so that a later run removes one
// whose process was killed before it could. -w - writes the stream to
// standard output instead, as it goes.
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

// The temporary file of this process for path, in path's folder:
// ".wavlift-tmp-<hash>.<id>.<start>", the hash 8 hex digits of the file's
// name, so that the name fits wherever the target's does.
std::string TemporaryName(const std::string& path);

class TFileLink : public TRunLink {
 public:
  TFileLink() = default;
  ~TFileLink() override { Remove(); }
  TFileLink(const TFileLink&) = delete;
  TFileLink& operator=(const TFileLink&) = delete;

  // Creates the temporary file for path (a FindOutputTarget target), with
  // the permission bits of the file it is to replace; false, with the
  // reason, when it cannot.
  bool Open(const std::string& path);
  // -w -: the stream goes to standard output as TakeStandardOutput gave it
  // (owned from here on), with nothing to rename; false, with the reason,
  // when it is nullptr or a console.
  bool OpenStream(std::FILE* stream);
  // Once a write has failed every later one is refused; Finish tells.
  bool Send(const std::uint8_t* bytes, int length) override;
  // A file needs no pacing, and nothing comes back from it.
  void Pause(std::uint32_t) override {}
  bool Listens() const override { return false; }
  void Discard() override {}
  void Expect(std::size_t, std::size_t) override {}
  TInput Read(std::chrono::milliseconds, std::vector<std::uint8_t>&) override { return TInput::kNothing; }
  // Flushes to the disk and renames the temporary file over the path (a
  // stream: flushes and closes it); false, with the reason, when any write
  // or this failed. The temporary file is gone either way.
  bool Finish() override;
  TRunFailure SendFailure() const override;
  // Nothing is read from a file: its one failure is its writing.
  TRunFailure ReadFailure() const override { return SendFailure(); }

  const std::string& Reason() const { return reason_; }

 private:
  bool SetReason(const char* what);  // the reason with the system's words; false
  // What the bytes go into, as a reason names it.
  std::string Written() const { return temp_.empty() ? "standard output" : temp_; }
  // Removes the temporary file; the path is left as it was.
  void Remove();

  std::string path_;  // "-" for standard output
  std::string temp_;  // empty for standard output
  std::FILE* file_ = nullptr;
  std::string reason_;
};
