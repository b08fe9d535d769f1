/*
 * Starts a program with fork and execve, its standard output and error going to two temporary
 * files that the parent reads again in full whenever it wants text or JSON records. Exit is
 * noticed by polling: Running() reaps the child without blocking and stores the status, and both
 * Wait() and the destructor build on that. The port, directory and file helpers at the end stand
 * apart from the class.
 */
#include "process.hpp"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <signal.h>
#include <spawn.h>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <thread>

#include <boost/json/parse.hpp>

namespace storefront::testing {

namespace {
// Keeps only the name: the file stays behind, empty, for the child to open later and for
// ~Process() to unlink.
std::string TempFile(const char* tag) {
  std::string tmpl = std::string("/tmp/sf-proc-") + tag + "-XXXXXX";
  std::vector<char> buf(tmpl.begin(), tmpl.end());
  buf.push_back('\0');
  const int fd = mkstemp(buf.data());
  if (fd < 0) throw std::runtime_error("mkstemp failed");
  close(fd);
  return buf.data();
}

std::string ReadAll(const std::string& path) {
  std::ifstream in(path);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}
}  // namespace

Process::Process(ProcessOptions opts) : outPath_(TempFile("out")), errPath_(TempFile("err")) {
  if (!opts.env.contains("PATH")) {
    const char* p = std::getenv("PATH");
    opts.env["PATH"] = p ? p : "/usr/bin:/bin";
  }
  // Sanitizer settings travel with the child so its reports reach us.
  for (const char* k : {"ASAN_OPTIONS", "UBSAN_OPTIONS", "LSAN_OPTIONS", "TSAN_OPTIONS", "TZ"}) {
    // A value the caller put in opts.env wins over the inherited one.
    if (const char* v = std::getenv(k); v && !opts.env.contains(k)) opts.env[k] = v;
  }
  // Each string vector is complete before data() is taken from it, because growth would move the
  // strings and leave the pointers dangling. All of this happens before fork(), as another thread
  // may hold the allocator's lock at that moment and the child could then hang on an allocation.
  std::vector<std::string> envStrings;
  for (const auto& [k, v] : opts.env) envStrings.push_back(k + "=" + v);
  std::vector<char*> envp;
  for (auto& s : envStrings) envp.push_back(s.data());
  envp.push_back(nullptr);
  std::vector<std::string> argStrings{opts.program};
  argStrings.insert(argStrings.end(), opts.args.begin(), opts.args.end());
  std::vector<char*> argv;
  for (auto& s : argStrings) argv.push_back(s.data());
  argv.push_back(nullptr);

  pid_ = fork();
  if (pid_ < 0) throw std::runtime_error("fork failed");
  if (pid_ == 0) {
    // The child dies with the test program, even when that one is killed.
    prctl(PR_SET_PDEATHSIG, SIGKILL);
    const int out = open(outPath_.c_str(), O_WRONLY | O_TRUNC);
    const int err = open(errPath_.c_str(), O_WRONLY | O_TRUNC);
    dup2(out, 1);
    dup2(err, 2);
    // A child that reads standard input gets end of file at once instead of waiting on the
    // terminal.
    const int devnull = open("/dev/null", O_RDONLY);
    dup2(devnull, 0);
    if (!opts.workdir.empty() && chdir(opts.workdir.c_str()) != 0) _exit(127);
    // In a group of its own the child gets no Ctrl-C meant for the test program. Signal() still
    // addresses the child alone, not the group.
    setpgid(0, 0);
    // Returns only on failure, which Wait() then shows as 127, like a failed chdir. PATH is not
    // searched here, and a relative program path is resolved after the change to workdir.
    execve(argv[0], argv.data(), envp.data());
    _exit(127);
  }
}

Process::~Process() {
  if (Running()) {
    kill(pid_, SIGKILL);
    // SIGKILL leaves a zombie until someone waits for it, so the child is reaped here, within a
    // bound.
    Wait(std::chrono::seconds(5));
  }
  unlink(outPath_.c_str());
  unlink(errPath_.c_str());
}

void Process::Signal(int sig) const { kill(pid_, sig); }

bool Process::Running() {
  // A reaped pid may be given to another process, so waitpid is not called again once the status
  // is known.
  if (status_) return false;
  int st = 0;
  const pid_t r = waitpid(pid_, &st, WNOHANG);
  if (r == 0) return true;
  // Exit code 3 is stored as 3, death by SIGKILL (9) as -9.
  if (r == pid_) status_ = WIFEXITED(st) ? WEXITSTATUS(st) : -WTERMSIG(st);
  return false;
}

std::optional<int> Process::Wait(std::chrono::milliseconds timeout) {
  const auto until = std::chrono::steady_clock::now() + timeout;
  // The state is checked before the clock, so a zero timeout still collects a child that has
  // ended. Later calls return the stored status again.
  while (Running()) {
    if (std::chrono::steady_clock::now() >= until) return std::nullopt;
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  return status_;
}

std::string Process::Stdout() const { return ReadAll(outPath_); }
std::string Process::Stderr() const { return ReadAll(errPath_); }

std::vector<boost::json::object> Process::Records() const {
  std::vector<boost::json::object> out;
  std::istringstream in(Stdout());
  for (std::string line; std::getline(in, line);) {
    // Plain text between the records is passed over. A last line caught half written fails to
    // parse and is dropped too, but a later call reads the file afresh and finds it whole.
    if (line.empty() || line.front() != '{') continue;
    boost::system::error_code ec;
    auto v = boost::json::parse(line, ec);
    if (!ec && v.is_object()) out.push_back(std::move(v.as_object()));
  }
  return out;
}

std::vector<boost::json::object> Process::RecordsWithMsg(std::string_view msg) const {
  std::vector<boost::json::object> out;
  for (auto& r : Records()) {
    if (const auto* m = r.if_contains("msg"); m && m->is_string() && m->as_string() == msg)
      out.push_back(std::move(r));
  }
  return out;
}

bool Process::WaitForRecord(std::string_view msg, std::chrono::milliseconds timeout) const {
  const auto until = std::chrono::steady_clock::now() + timeout;
  // Every round parses the whole output again, so a record written before the call counts as well.
  while (std::chrono::steady_clock::now() < until) {
    if (!RecordsWithMsg(msg).empty()) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return false;
}

unsigned FreePort() {
  const int fd = socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  // Port 0 lets the kernel choose; getsockname() then tells which port it took.
  a.sin_port = 0;
  if (bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) {
    close(fd);
    throw std::runtime_error("bind failed");
  }
  socklen_t len = sizeof a;
  getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len);
  close(fd);
  return ntohs(a.sin_port);
}

bool WaitForPort(unsigned port, std::chrono::milliseconds timeout) {
  const auto until = std::chrono::steady_clock::now() + timeout;
  while (std::chrono::steady_clock::now() < until) {
    // A socket whose connect failed cannot be relied on for another try, so each round makes a new
    // one.
    const int fd = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    a.sin_port = htons(static_cast<uint16_t>(port));
    const bool ok = connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0;
    close(fd);
    if (ok) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return false;
}

std::string MakeTempDir(std::string_view prefix) {
  std::string tmpl = "/tmp/" + std::string(prefix) + "XXXXXX";
  // mkdtemp writes the chosen name over the X's, so it needs a writable, null-terminated buffer.
  std::vector<char> buf(tmpl.begin(), tmpl.end());
  buf.push_back('\0');
  if (!mkdtemp(buf.data())) throw std::runtime_error("mkdtemp failed");
  return buf.data();
}

void WriteFile(const std::string& path, std::string_view content) {
  std::filesystem::create_directories(std::filesystem::path(path).parent_path());
  std::ofstream out(path, std::ios::binary);
  out << content;
}

}  // namespace storefront::testing
