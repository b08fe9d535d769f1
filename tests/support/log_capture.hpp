// Captures JSON log records written by a Logger, for checks on records and keys.
#pragma once

#include <string>
#include <vector>

#include <boost/json/value.hpp>

#include "log/logger.hpp"
#include "support/output_capture.hpp"

namespace storefront::testing {

class LogCapture {
 public:
  LogCapture();
  ~LogCapture();
  LogCapture(const LogCapture&) = delete;
  LogCapture& operator=(const LogCapture&) = delete;

  const log::Logger& logger() const { return logger_; }
  // Every record written so far, parsed.
  std::vector<boost::json::object> Records() const;
  // Records with that "msg".
  std::vector<boost::json::object> WithMsg(std::string_view msg) const;
  // Keys of a record in their written order.
  static std::vector<std::string> Keys(const boost::json::object& rec);
  std::string Raw() const;

 private:
  CaptureFile file_{"sf-log-"};  // before logger_, which writes to it
  log::Logger logger_;
};

}  // namespace storefront::testing
