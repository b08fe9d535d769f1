// Output of the code under test caught in a temporary file: a descriptor to hand to a
// writer (a logger, a diagnostics channel), or standard error itself redirected.
#pragma once

#include <string>
#include <string_view>

namespace storefront::testing {

// A temporary file open for writing, removed with the object.
class CaptureFile {
 public:
  explicit CaptureFile(std::string_view prefix = "sf-capture-");
  ~CaptureFile();
  CaptureFile(const CaptureFile&) = delete;
  CaptureFile& operator=(const CaptureFile&) = delete;

  int FD() const { return fd_; }
  const std::string& Path() const { return path_; }
  // Everything written so far.
  std::string Text() const;

 private:
  std::string path_;
  int fd_ = -1;
};

// Sends standard error to a file while alive.
class StderrCapture {
 public:
  StderrCapture();
  ~StderrCapture();
  StderrCapture(const StderrCapture&) = delete;
  StderrCapture& operator=(const StderrCapture&) = delete;

  std::string Text() const { return file_.Text(); }

 private:
  CaptureFile file_{"sf-stderr-"};
  int saved_ = -1;
};

}  // namespace storefront::testing
