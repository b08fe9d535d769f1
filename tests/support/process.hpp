// Runs a program as a child process for end-to-end tests: its environment, working
// directory, standard output and error captured to files, signals, exit status.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include <boost/json/object.hpp>

namespace storefront::testing {

struct ProcessOptions {
  std::string program;
  std::vector<std::string> args;
  std::map<std::string, std::string> env;  // the whole environment (PATH is added if missing)
  std::string workdir;                     // empty: the current directory
};

class Process {
 public:
  explicit Process(ProcessOptions opts);
  ~Process();  // kills the child if still running
  Process(const Process&) = delete;
  Process& operator=(const Process&) = delete;

  pid_t pid() const { return pid_; }
  void Signal(int sig) const;
  // Exit status, or -signal when killed by one; nullopt on timeout.
  std::optional<int> Wait(std::chrono::milliseconds timeout);
  bool Running();

  std::string Stdout() const;
  std::string Stderr() const;
  // Standard output lines that parse as JSON objects.
  std::vector<boost::json::object> Records() const;
  std::vector<boost::json::object> RecordsWithMsg(std::string_view msg) const;
  // Waits until a record with that msg appears (true) or the timeout passes.
  bool WaitForRecord(std::string_view msg, std::chrono::milliseconds timeout) const;

 private:
  pid_t pid_ = -1;
  std::optional<int> status_;
  std::string outPath_, errPath_;
};

// A loopback TCP port that was free a moment ago.
unsigned FreePort();
// Waits until 127.0.0.1:port accepts connections.
bool WaitForPort(unsigned port, std::chrono::milliseconds timeout);
// A fresh temporary directory (removed by the caller if wanted).
std::string MakeTempDir(std::string_view prefix = "sf-test-");
void WriteFile(const std::string& path, std::string_view content);

}  // namespace storefront::testing
