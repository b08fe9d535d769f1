/*
 * The capture lives in a mkstemp file. Text() reopens it by path and reads from the start, so
 * reading never moves the offset that writers use through the descriptor.
 */
#include "support/output_capture.hpp"

#include <unistd.h>

#include <cstdio>
#include <fstream>
#include <sstream>
#include <stdexcept>

namespace storefront::testing {

CaptureFile::CaptureFile(std::string_view prefix) {
  std::string tmpl = "/tmp/" + std::string(prefix) + "XXXXXX";
  fd_ = ::mkstemp(tmpl.data());
  if (fd_ < 0) throw std::runtime_error("mkstemp failed");
  path_ = tmpl;
}

CaptureFile::~CaptureFile() {
  ::close(fd_);
  ::unlink(path_.c_str());
}

std::string CaptureFile::Text() const {
  std::ifstream in(path_);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

StderrCapture::StderrCapture() {
  // Text still buffered belongs to the old target, so it must leave before the descriptor is
  // switched.
  std::fflush(stderr);
  saved_ = ::dup(STDERR_FILENO);
  ::dup2(file_.FD(), STDERR_FILENO);
}

StderrCapture::~StderrCapture() {
  std::fflush(stderr);
  ::dup2(saved_, STDERR_FILENO);
  ::close(saved_);
}

}  // namespace storefront::testing
