#include "http/middleware/session.hpp"

#include <unistd.h>

#include <algorithm>
#include <charconv>
#include <ctime>

#include <fmt/format.h>
#include <boost/url/parse.hpp>

#include "core/paths.hpp"
#include "core/strings.hpp"
#include "http/middleware/session_internal.hpp"
#include "http/middleware/session_storage.hpp"
#include "prestashop/cookie/shop_checksum.hpp"

namespace storefront::http::middleware {

using prestashop::session::Visit;

namespace {

bool HasPrefix(std::string_view s, std::string_view p) { return s.substr(0, p.size()) == p; }

// The first comma-separated element, trimmed, when the value lists several.
std::string_view FirstListElement(std::string_view v) {
  const size_t comma = v.find(',');
  if (comma == std::string_view::npos) return v;
  return TrimSpace(v.substr(0, comma));
}

void WarnLine(std::string_view text) {
  const std::time_t now = std::time(nullptr);
  std::tm tm{};
  localtime_r(&now, &tm);
  const std::string line =
      fmt::format("{:04}/{:02}/{:02} {:02}:{:02}:{:02} {}\n", tm.tm_year + 1900, tm.tm_mon + 1,
                  tm.tm_mday, tm.tm_hour, tm.tm_min, tm.tm_sec, text);
  (void)!::write(2, line.data(), line.size());
}

// A shop cookie's cart survives the replacement of a guest session, so the shopper
// keeps the basket PrestaShop already made for them.
void CarryOverCart(const SessionContext& from, SessionContext& to) {
  const auto it = from.Values.find("id_cart");
  if (it == from.Values.end() || it->second.empty()) return;
  to.Values["id_cart"] = it->second;
  to.CartID = from.CartID;
  if (std::find(to.OrderedKeys.begin(), to.OrderedKeys.end(), "id_cart") == to.OrderedKeys.end()) {
    to.OrderedKeys.emplace_back("id_cart");
  }
  to.Plaintext.clear();
}

}  // namespace

bool ownsByPrefix(const std::vector<std::string>& prefixes, std::string_view path) {
  for (const auto& p : prefixes) {
    if (!p.empty() && HasPrefix(path, p)) return true;
  }
  return false;
}

prestashop::session::Client visitorOf(const web::Request& req) {
  prestashop::session::Client v;
  std::string_view address = req.headers.Get("X-Forwarded-For");
  if (address.empty()) address = req.remoteAddr;
  v.Address = std::string(TrimSpace(FirstListElement(address)));
  v.Referer = std::string(req.headers.Get("Referer"));
  v.RequestURI = req.rawPath.empty() ? "/" : req.rawPath;
  if (!req.rawQuery.empty()) v.RequestURI.append("?").append(req.rawQuery);
  return v;
}

std::string languagePrefix(const LanguageResolver* resolver, std::int64_t languageID) {
  return resolver ? resolver->LinkPrefix(languageID) : std::string();
}

std::string requestCookieHost(const web::Request* req) {
  if (!req) return {};
  std::string_view host = req->headers.Get("X-Forwarded-Host");
  if (host.empty()) host = req->host;
  return std::string(FirstListElement(host));
}

std::string cookiePrefix(std::string_view name) {
  if (name.empty()) return {};
  if (name.size() >= 11 && HasPrefix(name, "PrestaShop-")) return "PrestaShop-";
  const size_t dash = name.find('-');
  if (dash == std::string_view::npos) return {};
  return std::string(name.substr(0, dash + 1));
}

std::pair<std::string, std::string> findPrestaShopCookie(const web::Request& req,
                                                         std::string_view configuredName) {
  const auto cookies = req.Cookies();
  for (const auto& c : cookies) {
    if (c.Name == configuredName) return {c.Name, c.Value};
  }
  const std::string prefix = cookiePrefix(configuredName);
  if (prefix.empty()) return {};
  for (const auto& c : cookies) {
    if (HasPrefix(c.Name, prefix)) return {c.Name, c.Value};
  }
  return {};
}

bool shouldBootstrapAnonymousSession(std::string_view rawCookie, const SessionContext* s) {
  if (!s || rawCookie.empty()) return true;
  if (s->IsLoggedIn) return false;
  if (!s->GuestID || !s->CurrencyID || !s->LanguageID) return true;
  for (const char* key : {"id_connections", "iso_code_country"}) {
    const auto it = s->Values.find(key);
    if (it == s->Values.end() || it->second.empty()) return true;
  }
  return false;
}

web::Task<std::int64_t> resolveRequestLanguageID(const RequestContext& ctx, std::string_view path,
                                                 const SessionContext* session,
                                                 const LanguageResolver* resolver) {
  if (!resolver) co_return 0;
  const std::int64_t fallback = session && session->LanguageID ? *session->LanguageID : 0;
  co_return co_await resolver->ResolveLanguageID(ctx, path, fallback);
}

void ensureOrderedKey(std::vector<std::string>& keys, std::string_view key, size_t index) {
  const auto it = std::find(keys.begin(), keys.end(), key);
  if (it != keys.end()) {
    const auto i = static_cast<size_t>(it - keys.begin());
    if (i == index || keys.size() <= index) return;
    keys.erase(it);
  }
  if (keys.size() <= index) {
    keys.emplace_back(key);
  } else {
    keys.insert(keys.begin() + static_cast<std::ptrdiff_t>(index), std::string(key));
  }
}

void applyRequestLanguage(SessionContext* s, std::int64_t languageID) {
  if (!s || languageID == 0) return;
  if (languageID == s->LanguageID.value_or(0)) return;
  s->LanguageID = languageID;
  const std::string text = fmt::format("{}", languageID);
  s->Values["id_lang"] = text;
  s->Values["id_language"] = text;
  ensureOrderedKey(s->OrderedKeys, "id_lang", 1);
  ensureOrderedKey(s->OrderedKeys, "id_language", 3);
  // The checksum is recomputed the shop's way when the cookie is written.
  s->Plaintext.clear();
  s->RawCookie.clear();
}

bool shouldSetSessionCookie(std::string_view rawCookie, const SessionContext* s) {
  if (!s) return false;
  if (rawCookie.empty()) return true;
  return rawCookie != s->RawCookie;
}

std::string requestCookiePath(std::string_view requestPath,
                              const std::vector<std::string>& ownedPrefixes) {
  const std::string* match = nullptr;
  for (const auto& p : ownedPrefixes) {
    if (!p.empty() && HasPrefix(requestPath, p)) {
      match = &p;
      break;
    }
  }
  if (!match) return "/";
  std::string_view prefix = *match;
  if (!prefix.empty() && prefix.back() == '/') prefix.remove_suffix(1);
  const std::string cleaned = CleanPath(prefix);
  if (cleaned == "." || cleaned == "/") return "/";
  std::string parent = DirPath(cleaned);
  if (parent == ".") return "/";
  if (parent.back() != '/') parent.push_back('/');
  return parent;
}

std::string requestCookieDomain(const web::Request& req) {
  const std::string host = requestCookieHost(&req);
  if (host.empty()) return {};
  const std::string url = "http://" + host;
  auto parsed = boost::urls::parse_uri(url);
  if (!parsed) return host;
  return std::string(parsed->host_address());
}

bool requestCookieSecure(const web::Request& req) {
  if (req.tls) return true;
  const std::string_view proto = req.headers.Get("X-Forwarded-Proto");
  if (proto.empty()) return false;
  return web::EqualFold(FirstListElement(proto), "https");
}

bool isCookieDomainName(std::string_view s) {
  if (s.empty() || s.size() > 255) return false;
  if (s.front() == '.') s.remove_prefix(1);
  // An IPv4 address is accepted as it is.
  const auto dotted = [&] {
    int parts = 0;
    size_t i = 0;
    while (i <= s.size()) {
      const size_t dot = std::min(s.find('.', i), s.size());
      const std::string_view seg = s.substr(i, dot - i);
      unsigned v = 0;
      const auto r = std::from_chars(seg.data(), seg.data() + seg.size(), v);
      if (seg.empty() || seg.size() > 3 || r.ptr != seg.data() + seg.size() || v > 255)
        return false;
      if (++parts > 4) return false;
      i = dot + 1;
    }
    return parts == 4;
  };
  if (dotted()) return true;
  char last = '.';
  bool letter = false;
  size_t partlen = 0;
  for (const char c : s) {
    if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z')) {
      letter = true;
      ++partlen;
    } else if (c >= '0' && c <= '9') {
      ++partlen;
    } else if (c == '-') {
      if (last == '.') return false;
      ++partlen;
    } else if (c == '.') {
      if (last == '.' || last == '-' || partlen > 63 || partlen == 0) return false;
      partlen = 0;
    } else {
      return false;
    }
    last = c;
  }
  if (last == '-' || partlen > 63) return false;
  return letter;
}

std::string setCookieHeader(const web::Request& req, const std::vector<std::string>& ownedPrefixes,
                            std::string_view name, std::string_view value) {
  std::string out;
  out.reserve(name.size() + value.size() + 96);
  out.append(name).append("=").append(value);
  out.append("; Path=").append(requestCookiePath(req.path, ownedPrefixes));
  std::string domain = requestCookieDomain(req);
  if (!domain.empty()) {
    if (isCookieDomainName(domain)) {
      if (domain.front() == '.') domain.erase(0, 1);
      out.append("; Domain=").append(domain);
    } else {
      // Quoted as %q would, so an odd host cannot forge further log lines.
      std::string quoted = "\"";
      for (const char c : domain) {
        if (c == '"' || c == '\\') quoted.push_back('\\');
        if (static_cast<unsigned char>(c) < 0x20 || c == 0x7f) {
          quoted += fmt::format("\\x{:02x}", static_cast<unsigned char>(c));
        } else {
          quoted.push_back(c);
        }
      }
      quoted.push_back('"');
      WarnLine(fmt::format("http: invalid Cookie.Domain {}; dropping domain attribute", quoted));
    }
  }
  out.append("; HttpOnly");
  if (requestCookieSecure(req)) out.append("; Secure");
  out.append("; SameSite=Lax");
  return out;
}

void setPrestaShopCookie(const web::Request& req, web::Headers& response,
                         const std::vector<std::string>& ownedPrefixes, std::string_view name,
                         std::string_view value) {
  response.Add("Set-Cookie", setCookieHeader(req, ownedPrefixes, name, value));
}

namespace {

struct SessionStage {
  prestashop::config::Config cfg;
  std::shared_ptr<const prestashop::cookie::Codec> codec;
  std::shared_ptr<const AnonymousSessionInitializer> initializer;
  std::shared_ptr<const LanguageResolver> languageResolver;
  std::shared_ptr<const PageMatcher> matcher;
  std::vector<std::string> ownedPrefixes;

  web::Task<Result<void>> Run(web::Context& c, const web::Handler& next) const {
    const web::Request& req = c.Req();
    auto visit = std::make_shared<Visit>();
    visit->Path = req.path;
    if (matcher) {
      visit->Rules = matcher->Match(req.path);
      visit->Page = visit->Rules.Page();
      visit->Owned = visit->Page.Kind != prestashop::session::PageKind::None;
    } else {
      visit->Owned = ownsByPrefix(ownedPrefixes, req.path);
    }
    const bool ownedRoute = visit->Owned;

    const std::string configuredName = cfg.DeriveCookieName(requestCookieHost(&req));
    auto [foundName, rawCookie] = findPrestaShopCookie(req, configuredName);
    auto decoded = codec->Decode(rawCookie);
    const std::string cookieName = foundName.empty() ? configuredName : foundName;

    if (!decoded) {
      if (ownedRoute) co_return Fail(HTTPError(500, "prestashop cookie decode failed"));
      auto invalid = std::make_shared<SessionContext>();
      invalid->CookieName = cookieName;
      invalid->RawCookie = rawCookie;
      invalid->Status = prestashop::cookie::ParseStatus::Invalid;
      visit->Session = std::move(invalid);
      SetVisit(c, std::move(visit));
      co_return co_await next(c);
    }

    auto session = std::make_shared<SessionContext>(std::move(*decoded));
    session->CookieName = cookieName;

    if (ownedRoute) visit->Visitor = visitorOf(req);
    if (ownedRoute && initializer && shouldBootstrapAnonymousSession(rawCookie, session.get())) {
      auto fresh = co_await initializer->NewAnonymous(c.Ctx(), visit->Visitor, cookieName);
      if (!fresh) {
        co_return Fail(HTTPError(
            500, fmt::format("prestashop session bootstrap failed: {}", fresh.error().Message())));
      }
      auto replacement = std::make_shared<SessionContext>(std::move(*fresh));
      if (!rawCookie.empty() && !session->IsLoggedIn) CarryOverCart(*session, *replacement);
      session = std::move(replacement);
    }

    if (ownedRoute) {
      const std::int64_t lang = co_await resolveRequestLanguageID(c.Ctx(), req.path, session.get(),
                                                                  languageResolver.get());
      applyRequestLanguage(session.get(), lang);
    }

    if (ownedRoute && shouldSetSessionCookie(rawCookie, session.get())) {
      prestashop::cookie::ApplyShopChecksum(*session, cfg.PrestaShopVersion,
                                            cfg.PrestaShopCookieIV);
      auto encoded = codec->Encode(*session);
      if (!encoded) co_return Fail(HTTPError(500, "prestashop cookie encode failed"));
      session->RawCookie = *encoded;
      setPrestaShopCookie(req, c.ResponseHeaders(), ownedPrefixes, cookieName, *encoded);
    }

    // The page's language and shop: what the path named (now in the session), else
    // the session's own, else the first.
    visit->LanguageID = session->LanguageID && *session->LanguageID ? *session->LanguageID : 1;
    visit->ShopID = session->ShopID && *session->ShopID ? *session->ShopID : 1;
    visit->LanguagePrefix = languagePrefix(languageResolver.get(), visit->LanguageID);
    visit->Session = std::move(session);
    SetVisit(c, std::move(visit));
    co_return co_await next(c);
  }
};

}  // namespace

web::Middleware Session(prestashop::config::Config cfg,
                        std::shared_ptr<const prestashop::cookie::Codec> codec,
                        std::shared_ptr<const AnonymousSessionInitializer> initializer,
                        std::shared_ptr<const LanguageResolver> languageResolver,
                        std::shared_ptr<const PageMatcher> matcher) {
  auto prefixes = cfg.ParseRouteOwnership();
  auto stage = std::make_shared<const SessionStage>(
      SessionStage{std::move(cfg), std::move(codec), std::move(initializer),
                   std::move(languageResolver), std::move(matcher), std::move(prefixes)});
  return [stage](web::Handler next) -> web::Handler {
    return [stage, next = std::move(next)](web::Context& c) -> web::Task<Result<void>> {
      co_return co_await stage->Run(c, next);
    };
  };
}

}  // namespace storefront::http::middleware
