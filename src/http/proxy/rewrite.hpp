// The request sent to the shop: target parsing, the single-target rewrite, the
// forwarding headers, hop-by-hop removal and the framing of the forwarded body.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/error.hpp"
#include "core/text.hpp"
#include "web/context.hpp"
#include "web/forwarded.hpp"

namespace storefront::http::proxy {

// The parsed target URL.
struct Target {
  std::string scheme;     // lower-case, "" when the URL has none
  std::string hostPort;   // the Host header for the shop: host, and ":port" when given
  std::string host;       // the host to dial, without IPv6 brackets
  std::string port;       // the port to dial (the scheme's default when not given)
  std::string basePath;   // still escaped; "" when none
  std::string baseQuery;  // still escaped, without "?"
  // Why every request must fail (unsupported scheme, no host), decided once.
  std::optional<std::string> unusable;
};

// Parses the target URL (a reference as well as an absolute URL).
Result<Target> ParseTarget(std::string_view target);

// The path of the target's base path joined with the request's raw path by exactly one
// "/", and the base query joined with the request query by "&".
void AppendTargetURI(const Target& t, const web::Request& req, std::string& out);

// True for the hop-by-hop headers that are never forwarded in either direction.
bool IsHopByHop(std::string_view name);

// Calls fn(token) for each comma-separated token of every "Connection" header.
template <class Fn>
void ForEachConnectionToken(const web::Headers& h, Fn&& fn);

// The field names that "Connection" values list beyond the standard hop-by-hop ones,
// gathered once so a message's fields are filtered in one pass (a request with many
// fields and a long "Connection" list costs n log n, not n * m). Views into the values.
class ConnectionNamed {
 public:
  ConnectionNamed() = default;
  // Every "Connection" field of h.
  explicit ConnectionNamed(const web::Headers& h);
  // One comma-separated list.
  void AddList(std::string_view value);
  bool Empty() const { return names_.empty(); }
  // Whether name is listed, ignoring case.
  bool Contains(std::string_view name);

 private:
  std::vector<std::string_view> names_;
  bool sorted_ = true;
};

// The protocol a request asks to switch to ("websocket"), or "" when it is no upgrade.
std::string_view UpgradeType(const web::Headers& h);

// How the forwarded request carries its body: exactly as the server parsed the client's.
enum class BodyFraming { kNone, kLength, kChunked };
BodyFraming FramingOf(const web::Request& req);

struct RequestHead {
  BodyFraming framing = BodyFraming::kNone;
  std::string_view upgrade;  // the requested protocol, for an upgrade request
  bool expectContinue = false;
};

struct HeadOptions {
  // Peers whose forwarding headers are believed.
  const web::TrustedProxies* trusted = &web::TrustedProxies::Loopback();
  // The body is read from the client before the shop is asked (which answers the
  // client's "Expect: 100-continue" itself): "Expect" is not passed on.
  bool dropExpect = false;
  // A fixed Host for the shop; empty: the client's (see BuildRequestHead).
  std::string_view host;
};

// Writes the request line and header block for the shop into out (cleared first):
// the rewritten URI, Host (opts.host when set, else the host the client addressed as
// web::ResolveForwarded finds it, else the target's), every client header except hop-by-hop
// ones, framing and names with "_", then "X-Forwarded-For" (a trusted peer's values with
// the peer's IP appended; from an untrusted peer its IP alone), "X-Forwarded-Host" and
// "X-Forwarded-Proto" (see web::ResolveForwarded), the upgrade and the body framing.
// Fails on a request the shop must not see (an invalid upgrade protocol).
Result<RequestHead> BuildRequestHead(const Target& t, const web::Request& req, std::string& out,
                                     const HeadOptions& opts = {});

// ---- template implementation ----

template <class Fn>
void ForEachConnectionToken(const web::Headers& h, Fn&& fn) {
  for (const auto& [name, value] : h) {
    if (web::EqualFold(name, "Connection")) ForEachListElement(value, fn);
  }
}

}  // namespace storefront::http::proxy
