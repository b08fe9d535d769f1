#include "http/proxy/rewrite.hpp"

#include <boost/url/parse.hpp>
#include <boost/url/url_view.hpp>

#include <algorithm>
#include <charconv>

#include "http/proxy/handler.hpp"

namespace storefront::http::proxy {

namespace urls = boost::urls;

Result<Target> ParseTarget(std::string_view target) {
  auto parsed = urls::parse_uri_reference(target);
  if (!parsed) {
    return Fail(fmt::format("parse \"{}\": {}", target, parsed.error().message()));
  }
  const urls::url_view& u = *parsed;
  Target t;
  t.scheme = std::string(u.scheme());
  for (char& ch : t.scheme) {
    if (ch >= 'A' && ch <= 'Z') ch = static_cast<char>(ch - 'A' + 'a');
  }
  if (u.has_authority()) {
    t.hostPort = std::string(u.encoded_host_and_port());
    // Bracketed address literals lose their brackets, since the dialled host must be the bare
    // address; other hosts are taken with percent-escapes decoded.
    t.host = u.host_type() == urls::host_type::ipv6 || u.host_type() == urls::host_type::ipvfuture
                 ? std::string(u.encoded_host_address())
                 : u.host();
    if (u.has_port() && !u.port().empty()) t.port = std::string(u.port());
  }
  if (t.port.empty()) t.port = t.scheme == "https" ? "443" : "80";
  t.basePath = std::string(u.encoded_path());
  if (u.has_query()) t.baseQuery = std::string(u.encoded_query());

  // The scheme is checked first, so a bare "shop/x", which parses as a relative path, is reported
  // for its empty scheme and not for its missing host.
  if (t.scheme != "http" && t.scheme != "https") {
    t.unusable = fmt::format("unsupported protocol scheme \"{}\"", t.scheme);
  } else if (t.host.empty()) {
    t.unusable = "no Host in request URL";
  }
  return t;
}

void AppendTargetURI(const Target& t, const web::Request& req, std::string& out) {
  std::string_view path = req.rawPath;
  if (path.empty()) path = "/";
  const std::string_view base = t.basePath;
  if (base.empty()) {
    out += path;
  } else {
    // With base "/shop/" and path "/cart" the second slash is cut, giving "/shop/cart"; "/shop"
    // and "/cart" are joined as they are.
    const bool aslash = base.back() == '/', bslash = path.front() == '/';
    out += base;
    if (aslash && bslash) {
      out += path.substr(1);
    } else if (!aslash && !bslash) {
      out += '/';
      out += path;
    } else {
      out += path;
    }
  }
  const std::string_view q = req.rawQuery;
  if (t.baseQuery.empty() && q.empty()) return;
  out += '?';
  out += t.baseQuery;
  if (!t.baseQuery.empty() && !q.empty()) out += '&';
  out += q;
}

bool IsHopByHop(std::string_view n) {
  // Switching on the length leaves at most two comparisons per field, so a name added here must go
  // under the case for its exact length.
  switch (n.size()) {
    case 2:
      return web::EqualFold(n, "Te");
    case 7:
      return web::EqualFold(n, "Trailer") || web::EqualFold(n, "Upgrade");
    case 10:
      return web::EqualFold(n, "Connection") || web::EqualFold(n, "Keep-Alive");
    case 16:
      return web::EqualFold(n, "Proxy-Connection");
    case 17:
      return web::EqualFold(n, "Transfer-Encoding");
    case 18:
      return web::EqualFold(n, "Proxy-Authenticate");
    case 19:
      return web::EqualFold(n, "Proxy-Authorization");
    default:
      return false;
  }
}

namespace {

char Lower(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

// Ignores ASCII case, so that the sorted lookup in Contains finds the same names as its EqualFold
// scan.
bool LessFold(std::string_view a, std::string_view b) {
  return std::lexicographical_compare(a.begin(), a.end(), b.begin(), b.end(),
                                      [](char x, char y) { return Lower(x) < Lower(y); });
}

}  // namespace

ConnectionNamed::ConnectionNamed(const web::Headers& h) {
  for (const auto& [name, value] : h) {
    if (web::EqualFold(name, "Connection")) AddList(value);
  }
}

void ConnectionNamed::AddList(std::string_view v) {
  while (!v.empty()) {
    const size_t comma = v.find(',');
    const std::string_view tok = TrimBlank(v.substr(0, comma));
    v = comma == std::string_view::npos ? std::string_view{} : v.substr(comma + 1);
    // Standard hop-by-hop fields go anyway; leaving them out keeps the usual list
    // ("keep-alive", "Upgrade") empty.
    if (tok.empty() || IsHopByHop(tok)) continue;
    // Only a view is stored, so the text passed in must stay alive and unchanged while this object
    // is used.
    names_.push_back(tok);
    sorted_ = false;
  }
}

bool ConnectionNamed::Contains(std::string_view name) {
  if (names_.empty()) return false;
  // A short list is scanned unsorted, as sorting would not pay. A longer one is sorted at the
  // first lookup, and again only if AddList has added names since, because binary_search needs the
  // order.
  if (names_.size() <= 8) {
    return std::any_of(names_.begin(), names_.end(),
                       [&](std::string_view n) { return web::EqualFold(n, name); });
  }
  if (!sorted_) {
    std::sort(names_.begin(), names_.end(), LessFold);
    sorted_ = true;
  }
  return std::binary_search(names_.begin(), names_.end(), name, LessFold);
}

// Both parts are needed: an "Upgrade" field without the "upgrade" token in "Connection" yields "".
std::string_view UpgradeType(const web::Headers& h) {
  bool upgrade = false;
  ForEachConnectionToken(
      h, [&](std::string_view tok) { upgrade = upgrade || web::EqualFold(tok, "upgrade"); });
  return upgrade ? h.Get("Upgrade") : std::string_view{};
}

// Chunked wins when a length is present too, so the two framings are never both written. A length
// of 0 still counts as kLength and is sent as "Content-Length: 0".
BodyFraming FramingOf(const web::Request& req) {
  if (req.chunked) return BodyFraming::kChunked;
  if (req.contentLength) return BodyFraming::kLength;
  return BodyFraming::kNone;
}

std::string scheme(const web::Request& req) {
  if (req.tls) return "https";
  const std::string_view fwd = req.headers.Get("X-Forwarded-Proto");
  return fwd.empty() ? "http" : std::string(fwd);
}

namespace {

// A field that could break the framing of the forwarded head is dropped.
bool Unsafe(std::string_view s) {
  for (const char c : s) {
    if (c == '\r' || c == '\n' || c == '\0') return true;
  }
  return false;
}

// CGI gateways read "_" and "-" alike ("X_Forwarded_For" becomes HTTP_X_FORWARDED_FOR),
// so such a name could pass for a field set or removed here. Dropped, as the usual web
// servers in front of PHP drop them.
bool Underscored(std::string_view name) { return name.find('_') != std::string_view::npos; }

bool Printable(std::string_view s) {
  for (const unsigned char c : s) {
    if (c < 0x20 || c > 0x7e) return false;
  }
  return true;
}

void AppendField(std::string& out, std::string_view name, std::string_view value) {
  out += name;
  out += ": ";
  out += value;
  out += "\r\n";
}

// Fields the rewrite sets itself, or that carry the client's framing.
bool Replaced(std::string_view n) {
  switch (n.size()) {
    case 4:
      return web::EqualFold(n, "Host");
    case 14:
      return web::EqualFold(n, "Content-Length");
    case 15:
      return web::EqualFold(n, "X-Forwarded-For");
    case 16:
      return web::EqualFold(n, "X-Forwarded-Host");
    case 17:
      return web::EqualFold(n, "X-Forwarded-Proto");
    default:
      return false;
  }
}

}  // namespace

Result<RequestHead> BuildRequestHead(const Target& t, const web::Request& req, std::string& out,
                                     const HeadOptions& opts) {
  RequestHead head;
  head.framing = FramingOf(req);
  head.upgrade = UpgradeType(req.headers);
  if (!head.upgrade.empty() && !Printable(head.upgrade)) {
    return Fail(fmt::format("client tried to switch to invalid protocol \"{}\"", head.upgrade));
  }
  const web::ClientInfo client = web::ResolveForwarded(req, *opts.trusted);
  const std::string peer = req.RemoteIP();
  const bool trustedPeer = client.peerTrusted;

  out.clear();
  out += req.method;
  out += ' ';
  AppendTargetURI(t, req, out);
  out += " HTTP/1.1\r\nHost: ";
  // The shop builds its links and redirects from the Host it sees and compares them with
  // the request (its canonical redirect, its .htaccess image rules), so it must see the
  // host the shopper addressed, never the internal address it is dialled on.
  if (!opts.host.empty()) {
    out += opts.host;
  } else if (web::PlausibleHost(client.host)) {
    out += client.host;
  } else {
    out += t.hostPort;
  }
  out += "\r\n";

  ConnectionNamed named(req.headers);
  bool priorXFF = false;
  for (const auto& [name, value] : req.headers) {
    if (Unsafe(name) || Unsafe(value) || IsHopByHop(name) || Underscored(name)) continue;
    if (Replaced(name)) {
      priorXFF = priorXFF || web::EqualFold(name, "X-Forwarded-For");
      continue;
    }
    if (named.Contains(name)) continue;
    if (web::EqualFold(name, "Expect")) {
      if (opts.dropExpect) continue;
      head.expectContinue = web::EqualFold(TrimBlank(value), "100-continue");
    }
    AppendField(out, name, value);
  }

  // A trusted peer's chain is kept and the peer's address goes after it, separated by
  // ", "; an untrusted peer's own claims are dropped.
  priorXFF = priorXFF && trustedPeer;
  if (priorXFF || !peer.empty()) {
    out += "X-Forwarded-For: ";
    bool first = true;
    for (const auto& [name, value] : req.headers) {
      if (!priorXFF) break;
      if (!web::EqualFold(name, "X-Forwarded-For") || Unsafe(value)) continue;
      if (!first) out += ", ";
      out += value;
      first = false;
    }
    if (!peer.empty()) {
      if (!first) out += ", ";
      out += peer;
    }
    out += "\r\n";
  }
  if (!Unsafe(client.host)) AppendField(out, "X-Forwarded-Host", client.host);
  AppendField(out, "X-Forwarded-Proto", client.scheme);
  if (!head.upgrade.empty()) {
    out += "Connection: Upgrade\r\n";
    AppendField(out, "Upgrade", head.upgrade);
  }
  switch (head.framing) {
    case BodyFraming::kNone:
      break;
    case BodyFraming::kLength: {
      char num[24];
      const auto r = std::to_chars(num, num + sizeof num, *req.contentLength);
      AppendField(out, "Content-Length", std::string_view(num, r.ptr));
      break;
    }
    case BodyFraming::kChunked:
      out += "Transfer-Encoding: chunked\r\n";
      break;
  }
  if (head.framing == BodyFraming::kNone) head.expectContinue = false;
  out += "\r\n";
  return head;
}

}  // namespace storefront::http::proxy
