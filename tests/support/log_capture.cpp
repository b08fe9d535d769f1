/*
 * Points a logger at file_ and parses the text back on request. Results are snapshots: later log
 * calls do not change them.
 */
#include "log_capture.hpp"

#include <sstream>

#include <boost/json/parse.hpp>

namespace storefront::testing {

LogCapture::LogCapture() : logger_(file_.FD()) {}

LogCapture::~LogCapture() = default;

std::string LogCapture::Raw() const { return file_.Text(); }

std::vector<boost::json::object> LogCapture::Records() const {
  std::vector<boost::json::object> out;
  std::istringstream in(Raw());
  for (std::string line; std::getline(in, line);) {
    // A line that is not a JSON object throws, so malformed log output fails the test.
    if (!line.empty()) out.push_back(boost::json::parse(line).as_object());
  }
  return out;
}

std::vector<boost::json::object> LogCapture::WithMsg(std::string_view msg) const {
  std::vector<boost::json::object> out;
  for (auto& r : Records()) {
    // Moving is fine because Records() built fresh objects; a record without "msg" throws.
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
