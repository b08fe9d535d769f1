/*
 * Gives a test its own database and runs SQL in it through the mariadb command-line client. Work
 * on the server goes through RunMySQLClient, which turns a DSN into client options, passes SQL and
 * output through temporary files and waits for the child. Creating and dropping use rootDSN_,
 * while Run and Query use DSN(), which names the new database. ok_ is set once creation succeeded;
 * without it Run and Query fail before starting a client, and the destructor drops nothing.
 */
#include "support/mysql_fixture.hpp"

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <random>
#include <regex>
#include <sstream>
#include <vector>

// POSIX leaves it to the program to declare this variable.
extern char** environ;

namespace storefront::testing {

namespace {

struct ClientDSN {
  std::string user, password, net, address, database, params;
};

// user[:password]@tcp(host:port)/[db][?params] or user[:password]@unix(/path)/[db][?params].
bool SplitDSN(std::string_view dsn, ClientDSN* out) {
  // The password group is greedy, so a password may itself contain ':' or '@'; the user name may
  // not. Groups that did not take part, such as absent params, come out as empty strings.
  static const std::regex re(R"(^([^:@]*)(?::(.*))?@(tcp|unix)\(([^)]*)\)/([^?]*)(?:\?(.*))?$)");
  std::match_results<std::string_view::const_iterator> m;
  if (!std::regex_match(dsn.begin(), dsn.end(), m, re)) return false;
  *out = {m[1].str(), m[2].str(), m[3].str(), m[4].str(), m[5].str(), m[6].str()};
  return true;
}

std::string TempPath(const char* tag) {
  std::string tmpl = std::string("/tmp/sf-mysql-") + tag + "-XXXXXX";
  // mkstemp replaces the X's in place and creates the file, so the name is already taken when the
  // child opens it. The caller removes the file.
  const int fd = mkstemp(tmpl.data());
  if (fd >= 0) close(fd);
  return tmpl;
}

std::string ReadFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

std::string RandomHex(int n) {
  static thread_local std::mt19937_64 rng(std::random_device{}());
  static constexpr char kHex[] = "0123456789abcdef";
  std::string s;
  for (int i = 0; i < n; ++i) s += kHex[rng() & 15];
  return s;
}

std::string WithDatabase(std::string_view rootDSN, std::string_view name, std::string_view params) {
  // Keeps everything through ")/" and drops the root's own database and params:
  // "root@unix(/run/db.sock)/old?x=1" with name "t" and no params gives
  // "root@unix(/run/db.sock)/t".
  const auto close = rootDSN.rfind(")/");
  if (close == std::string_view::npos) return std::string(rootDSN);
  std::string out(rootDSN.substr(0, close + 2));
  out += name;
  if (!params.empty()) {
    out += '?';
    out += params;
  }
  return out;
}

}  // namespace

bool RunMySQLClient(std::string_view dsn, std::string_view sql, std::string* out,
                    std::string* err) {
  ClientDSN d;
  if (!SplitDSN(dsn, &d)) {
    if (err) *err = "malformed DSN";
    return false;
  }
  // --no-defaults has to come first to be accepted; it keeps the machine's option files out of the
  // tests. The batch options give bare tab-separated rows.
  std::vector<std::string> args{"mariadb", "--no-defaults", "--batch", "--skip-column-names",
                                "--connect-timeout=10", "--default-character-set=utf8mb4",
                                // Fixture rows name only the columns a test cares about,
                                // as the shop's own sessions allow (sql_mode '').
                                "--init-command=SET SESSION sql_mode=''", "--user=" + d.user};
  if (d.net == "unix") {
    args.push_back("--socket=" + d.address);
  } else {
    const auto colon = d.address.rfind(':');
    // Without this the client takes the host "localhost" to mean the Unix socket and ignores the
    // port.
    args.push_back("--protocol=TCP");
    args.push_back("--host=" + d.address.substr(0, colon));
    if (colon != std::string::npos) args.push_back("--port=" + d.address.substr(colon + 1));
  }
  if (!d.database.empty()) args.push_back("--database=" + d.database);

  // The password travels in the child's environment, never on its command line.
  std::vector<std::string> env;
  for (char** e = environ; *e; ++e) {
    // An inherited value is left out, so the child sees just the one added below.
    if (std::string_view(*e).starts_with("MYSQL_PWD=")) continue;
    env.emplace_back(*e);
  }
  env.push_back("MYSQL_PWD=" + d.password);

  // Files instead of pipes let the parent simply wait: a large output cannot fill a pipe and block
  // the child.
  const std::string inPath = TempPath("in"), outPath = TempPath("out"), errPath = TempPath("err");
  {
    // The inner block closes the stream, so the SQL is flushed to the file before the child
    // starts.
    std::ofstream in(inPath, std::ios::binary);
    in << sql;
  }
  posix_spawn_file_actions_t fa;
  posix_spawn_file_actions_init(&fa);
  posix_spawn_file_actions_addopen(&fa, 0, inPath.c_str(), O_RDONLY, 0);
  posix_spawn_file_actions_addopen(&fa, 1, outPath.c_str(), O_WRONLY | O_TRUNC, 0600);
  posix_spawn_file_actions_addopen(&fa, 2, errPath.c_str(), O_WRONLY | O_TRUNC, 0600);
  std::vector<char*> argv, envp;
  // These pointers lead into args and env, so neither may change until the spawn call is done.
  // Both arrays must end with a null pointer.
  for (auto& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);
  for (auto& e : env) envp.push_back(e.data());
  envp.push_back(nullptr);

  pid_t pid = -1;
  const int rc = posix_spawnp(&pid, "mariadb", &fa, nullptr, argv.data(), envp.data());
  posix_spawn_file_actions_destroy(&fa);
  int status = 0;
  if (rc == 0) {
    // A signal can interrupt the wait; without the retry the output could be read while the client
    // is still running.
    while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
  }
  // Read before the files are removed, and removed before the checks below, so failed runs leave
  // no files behind either.
  const std::string stdoutText = ReadFile(outPath), stderrText = ReadFile(errPath);
  unlink(inPath.c_str());
  unlink(outPath.c_str());
  unlink(errPath.c_str());
  if (rc != 0) {
    if (err) *err = "cannot run the mariadb client";
    return false;
  }
  // A client killed by a signal has no exit code and counts as failed. *out is then left
  // untouched.
  if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) {
    if (err) *err = stderrText.empty() ? "mariadb client failed" : stderrText;
    return false;
  }
  if (out) *out = stdoutText;
  return true;
}

TestDatabase::TestDatabase(std::string rootDSN) : rootDSN_(std::move(rootDSN)) {
  if (rootDSN_.empty()) {
    ADD_FAILURE() << "no test database server (SF_TEST_MYSQL_DSN is not set)";
    return;
  }
  static std::atomic<int> counter{0};
  // The process id separates parallel test processes, the counter separates objects within one,
  // and the random part guards against leftovers from an earlier process with the same id.
  name_ =
      "sf_test_" + std::to_string(getpid()) + "_" + std::to_string(++counter) + "_" + RandomHex(8);
  std::string err;
  if (!RunMySQLClient(
          rootDSN_,
          "CREATE DATABASE `" + name_ + "` CHARACTER SET utf8mb4 COLLATE utf8mb4_unicode_ci",
          nullptr, &err)) {
    // ADD_FAILURE does not stop the test, so its body still runs with ok_ false.
    ADD_FAILURE() << "create test database " << name_ << ": " << err;
    return;
  }
  ok_ = true;
}

TestDatabase::~TestDatabase() {
  if (!ok_) return;
  std::string err;
  // IF EXISTS covers a test that dropped the database itself.
  if (!RunMySQLClient(rootDSN_, "DROP DATABASE IF EXISTS `" + name_ + "`", nullptr, &err)) {
    // The server may be stopped on purpose by the test; the data directory is private.
    std::fprintf(stderr, "drop test database %s: %s\n", name_.c_str(), err.c_str());
  }
}

std::string TestDatabase::DSN(std::string_view params) const {
  return WithDatabase(rootDSN_, name_, params);
}

::testing::AssertionResult TestDatabase::Run(std::string_view sql) const {
  if (!ok_) return ::testing::AssertionFailure() << "no test database";
  std::string err;
  if (!RunMySQLClient(DSN(), sql, nullptr, &err)) return ::testing::AssertionFailure() << err;
  return ::testing::AssertionSuccess();
}

::testing::AssertionResult TestDatabase::RunFile(const std::string& path) const {
  std::ifstream in(path, std::ios::binary);
  if (!in) return ::testing::AssertionFailure() << "cannot read " << path;
  std::stringstream ss;
  ss << in.rdbuf();
  // The file goes to the client as one script. The client stops at the first error, and statements
  // before it have already run.
  return Run(ss.str());
}

std::string TestDatabase::Query(std::string_view sql) const {
  std::string out, err;
  if (!ok_) {
    ADD_FAILURE() << "no test database";
    return "";
  }
  // A row ends with a newline, so "SELECT 1" returns "1\n". An empty string can mean no rows or a
  // failure; the latter is also recorded on the test.
  if (!RunMySQLClient(DSN(), sql, &out, &err)) {
    ADD_FAILURE() << "query failed: " << err;
    return "";
  }
  return out;
}

}  // namespace storefront::testing
