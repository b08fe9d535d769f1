#include "log_capture.hpp"

#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <sstream>
#include <stdexcept>

#include <boost/json/parse.hpp>

namespace storefront::testing {

namespace {
int MakeTemp(std::string& path) {
  char tmpl[] = "/tmp/sf-log-XXXXXX";
  const int fd = mkstemp(tmpl);
  if (fd < 0) throw std::runtime_error("mkstemp failed");
  path = tmpl;
  return fd;
}
}  // namespace

LogCapture::LogCapture() : fd_(MakeTemp(path_)), logger_(fd_) {}

LogCapture::~LogCapture() {
  close(fd_);
  unlink(path_.c_str());
}

std::string LogCapture::Raw() const {
  std::ifstream in(path_);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

std::vector<boost::json::object> LogCapture::Records() const {
  std::vector<boost::json::object> out;
  std::istringstream in(Raw());
  for (std::string line; std::getline(in, line);) {
    if (!line.empty()) out.push_back(boost::json::parse(line).as_object());
  }
  return out;
}

std::vector<boost::json::object> LogCapture::WithMsg(std::string_view msg) const {
  std::vector<boost::json::object> out;
  for (auto& r : Records()) {
    if (r.at("msg").as_string() == msg) out.push_back(std::move(r));
  }
  return out;
}

std::vector<std::string> LogCapture::Keys(const boost::json::object& rec) {
  // boost::json::object keeps insertion order.
  std::vector<std::string> keys;
  for (const auto& kv : rec) keys.emplace_back(kv.key());
  return keys;
}

}  // namespace storefront::testing
