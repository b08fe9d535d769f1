// Fuzz target: hostile data source names. Besides not crashing, a parsed DSN must come
// back the same from its redacted form, and a password never shows: neither in the
// redacted form nor in any error text (the input is also tried behind a marked
// password for that).
#include <cstdint>
#include <string>
#include <string_view>

#include "fuzz_support.hpp"
#include "sql/db.hpp"

namespace {

using storefront::fuzz::Check;
using storefront::sql::DSN;
using storefront::sql::ParseDSN;

constexpr std::string_view kMarker = "\x01pw\x02";

void CheckParsed(const DSN& d) {
  Check(!d.database.contains('/'), "the database name holds no '/'");
  Check(d.socket.empty() != d.host.empty(), "either a socket or a host");
  Check(d.port >= 1 && d.port <= 65535, "the port is a port");
  if (d.timeout) Check(d.timeout->count() >= 0, "timeouts are not negative");

  // The redacted form is itself a DSN naming the same server and database; a host
  // with stray brackets (never a usable host) cannot be written back unambiguously.
  if (d.host.find_first_of("[]") != std::string::npos) return;
  const auto again = ParseDSN(d.Redacted());
  Check(again.has_value(), "the redacted form parses");
  Check(again->user == d.user, "the redacted form keeps the user");
  Check(again->host == d.host && again->port == d.port && again->socket == d.socket,
        "the redacted form keeps the address");
  Check(again->database == d.database, "the redacted form keeps the database");
  Check(again->password.empty(), "the redacted form has no password");
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view input(reinterpret_cast<const char*>(data), size);
  if (const auto d = ParseDSN(input)) {
    CheckParsed(*d);
  } else {
    Check(d.error().Message().starts_with("invalid dsn: "), "errors name the dsn");
  }

  if (input.contains(kMarker)) return 0;
  const std::string marked = "user:" + std::string(kMarker) + "@" + std::string(input);
  if (const auto d = ParseDSN(marked)) {
    Check(d->password.contains(kMarker), "the marked password is the password");
    Check(!d->Redacted().contains(kMarker), "the redacted form hides the password");
    CheckParsed(*d);
  } else {
    Check(!d.error().Message().contains(kMarker), "an error never shows the password");
  }
  return 0;
}
