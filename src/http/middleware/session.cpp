#include "http/middleware/session.hpp"

#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <charconv>
#include <ctime>
#include <optional>

#include <fmt/format.h>
#include <boost/url/parse.hpp>

#include "core/clock.hpp"
#include "core/paths.hpp"
#include "core/quote.hpp"
#include "core/text.hpp"
#include "http/middleware/session_internal.hpp"
#include "http/middleware/session_storage.hpp"
#include "log/logger.hpp"
#include "log/writer.hpp"
#include "prestashop/cookie/shop_checksum.hpp"
#include "prestashop/session/locale.hpp"
#include "prestashop/session/php_query.hpp"
#include "prestashop/session/session.hpp"
#include "prestashop/session/shop_url.hpp"
#include "web/http_date.hpp"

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

// A plain warning line on standard error, through the log writer.
void WarnLine(std::string_view text) {
  log::WriteRecord(2, fmt::format("{} {}\n", clock::PlainTime(), text));
}

}  // namespace

bool ownsByPrefix(const std::vector<std::string>& prefixes, std::string_view path) {
  for (const auto& p : prefixes) {
    if (!p.empty() && HasPrefix(path, p)) return true;
  }
  return false;
}

namespace {

// The visitor's side of the request with the client's address already settled.
prestashop::session::Client visitorWithAddress(const web::Request& req, std::string address) {
  prestashop::session::Client v;
  v.Address = std::move(address);
  v.Referer = std::string(req.headers.Get("Referer"));
  v.UserAgent = std::string(req.headers.Get("User-Agent"));
  v.AcceptLanguage = std::string(req.headers.Get("Accept-Language"));
  v.RequestURI = req.rawPath.empty() ? "/" : req.rawPath;
  if (!req.rawQuery.empty()) v.RequestURI.append("?").append(req.rawQuery);
  return v;
}

}  // namespace

prestashop::session::Client visitorOf(const web::Request& req, const web::TrustedProxies* trusted) {
  if (trusted) return visitorWithAddress(req, web::ResolveForwarded(req, *trusted).ip);
  std::string_view address = req.headers.Get("X-Forwarded-For");
  if (address.empty()) address = req.remoteAddr;
  return visitorWithAddress(req, std::string(TrimSpace(FirstListElement(address))));
}

prestashop::session::Client visitorOf(const web::Request& req, const web::ClientInfo& client) {
  return visitorWithAddress(req, client.ip);
}

std::string languagePrefix(const LanguageResolver* resolver, std::int64_t languageID) {
  return resolver ? resolver->LinkPrefix(languageID) : std::string();
}

std::string requestCookieHost(const web::Request* req, const web::TrustedProxies* trusted) {
  if (!req) return {};
  if (trusted) return web::ResolveForwarded(*req, *trusted).host;
  std::string_view host = req->headers.Get("X-Forwarded-Host");
  if (host.empty()) host = req->host;
  return std::string(FirstListElement(host));
}

namespace {

// A cookie name is a token: visible ASCII without separators.
struct TokenTable {
  bool token[256] = {};
  constexpr TokenTable() {
    for (int c = 0x21; c < 0x7f; ++c) token[c] = true;
    for (const char c : std::string_view("()<>@,;:\\\"/[]?={}"))
      token[static_cast<unsigned char>(c)] = false;
  }
};
constexpr TokenTable kToken;

bool isCookieToken(std::string_view n) {
  if (n.empty()) return false;
  for (const unsigned char c : n) {
    if (!kToken.token[c]) return false;
  }
  return true;
}

}  // namespace

// The request's cookies read as Request::Cookies reads them (every Cookie field in order,
// pairs split at ";", blanks trimmed, a quoted value without its quotes), but only up to
// the first of this name and without a copy of every other cookie on the way.
std::string findPrestaShopCookie(const web::Request& req, std::string_view name) {
  if (!isCookieToken(name)) return {};
  for (const auto& [field, value] : req.headers) {
    if (!web::EqualFold(field, "Cookie")) continue;
    std::string_view line = value;
    while (!line.empty()) {
      const size_t semi = line.find(';');
      const std::string_view part = TrimBlank(line.substr(0, semi));
      line = semi == std::string_view::npos ? std::string_view{} : line.substr(semi + 1);
      const size_t eq = part.find('=');
      if (TrimBlank(part.substr(0, eq)) != name) continue;
      std::string_view val =
          eq == std::string_view::npos ? std::string_view{} : part.substr(eq + 1);
      if (val.size() >= 2 && val.front() == '"' && val.back() == '"')
        val = val.substr(1, val.size() - 2);
      return std::string(val);
    }
  }
  return {};
}

bool shouldBootstrapAnonymousSession(std::string_view rawCookie, const SessionContext* s) {
  if (!s || rawCookie.empty()) return true;
  if (s->IsLoggedIn) return false;
  return !s->GuestID;
}

bool hasShopChecksum(std::string_view plaintext, std::string_view version, std::string_view iv) {
  constexpr std::string_view kSeparator = "\xC2\xA4";
  // As the shop reads it: the checksum covers every field but the last, each followed
  // by the separator, and is compared with the last "checksum" pair of the cookie.
  const size_t last = plaintext.rfind(kSeparator);
  const std::string content = last == std::string_view::npos
                                  ? std::string(kSeparator)
                                  : std::string(plaintext.substr(0, last)).append(kSeparator);
  std::optional<std::string_view> stated;
  size_t start = 0;
  while (start <= plaintext.size()) {
    size_t end = plaintext.find(kSeparator, start);
    if (end == std::string_view::npos) end = plaintext.size();
    const std::string_view field = plaintext.substr(start, end - start);
    const size_t bar = field.find('|');
    if (bar != std::string_view::npos && field.find('|', bar + 1) == std::string_view::npos &&
        field.substr(0, bar) == "checksum") {
      stated = field.substr(bar + 1);
    }
    start = end + kSeparator.size();
  }
  if (!stated) return false;
  return *stated == prestashop::cookie::shopChecksum(version, iv, content);
}

// A returning visitor sends the same cookie on every view: each thread remembers the
// last plaintext whose checksum held, with the version and IV it held for.
bool hasShopChecksumKept(std::string_view plaintext, std::string_view version,
                         std::string_view iv) {
  struct Kept {
    std::string plaintext, version, iv;
  };
  thread_local Kept kept;
  if (!kept.plaintext.empty() && kept.plaintext == plaintext && kept.version == version &&
      kept.iv == iv)
    return true;
  if (!hasShopChecksum(plaintext, version, iv)) return false;
  kept.plaintext.assign(plaintext);
  kept.version.assign(version);
  kept.iv.assign(iv);
  return true;
}

// Whether the user agent is a known robot: a long list of names to look for, while a
// visitor's browser sends the same text on every request of its connection, so each
// thread keeps its last answer.
bool isRobotKept(std::string_view userAgent) {
  struct Last {
    bool valid = false;
    std::string userAgent;
    bool robot = false;
  };
  thread_local Last last;
  if (!last.valid || last.userAgent != userAgent) {
    last.robot = prestashop::session::isRobot(userAgent);
    last.userAgent.assign(userAgent);
    last.valid = true;
  }
  return last.robot;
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
  ensureOrderedKey(s->OrderedKeys, "id_lang", 1);
  // Cookies an earlier version of this service wrote carry it too: kept in step.
  if (const auto it = s->Values.find("id_language"); it != s->Values.end()) it->second = text;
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

std::string requestCookieDomain(const web::Request& req, const web::TrustedProxies* trusted) {
  return cookieDomainOfHost(requestCookieHost(&req, trusted));
}

std::string cookieDomainOfHost(std::string_view host) {
  if (host.empty()) return {};
  const std::string url = std::string("http://").append(host);
  auto parsed = boost::urls::parse_uri(url);
  if (!parsed) return std::string(host);
  return std::string(parsed->host_address());
}

// A visitor's browser names the same host on every request: each thread keeps the
// domain of the last one (a URL parse otherwise).
std::string cookieDomainOfHostKept(std::string_view host) {
  struct Last {
    bool valid = false;
    std::string host, domain;
  };
  thread_local Last last;
  if (!last.valid || last.host != host) {
    last.domain = cookieDomainOfHost(host);
    last.host.assign(host);
    last.valid = true;
  }
  return last.domain;
}

bool requestCookieSecure(const web::Request& req, const web::TrustedProxies* trusted) {
  if (req.tls) return true;
  if (trusted) return web::ResolveForwarded(req, *trusted).scheme == "https";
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
                            std::string_view name, std::string_view value,
                            const CookieOptions& options) {
  std::string out;
  out.reserve(name.size() + value.size() + 128);
  out.append(name).append("=").append(value);
  if (options.Delete) {
    out.append("; Expires=").append(web::FormatHTTPDate(1)).append("; Max-Age=0");
  } else if (options.LifetimeHours > 0) {
    const std::time_t now = options.Now ? options.Now : std::time(nullptr);
    out.append("; Expires=")
        .append(web::FormatHTTPDate(now + static_cast<std::time_t>(options.LifetimeHours) * 3600));
  }
  out.append("; Path=").append(requestCookiePath(req.path, ownedPrefixes));
  // The shop sets no Domain for an IP address or a host without a dot (localhost).
  std::string domain = requestCookieDomain(req, options.Trusted);
  if (options.Shop) domain = options.Shop->KnownHost(domain);
  if (prestashop::config::shopCookieDomain(domain).empty()) domain.clear();
  if (!domain.empty()) {
    if (isCookieDomainName(domain)) {
      if (domain.front() == '.') domain.erase(0, 1);
      out.append("; Domain=").append(domain);
    } else {
      // Quoted, so an odd host cannot forge further log lines.
      WarnLine(
          fmt::format("http: invalid Cookie.Domain {}; dropping domain attribute", Quote(domain)));
    }
  }
  out.append("; HttpOnly");
  // Browsers refuse SameSite=None without Secure.
  if (requestCookieSecure(req, options.Trusted) || options.SameSite == "None")
    out.append("; Secure");
  out.append("; SameSite=").append(options.SameSite.empty() ? "Lax" : options.SameSite);
  return out;
}

bool setPrestaShopCookie(const web::Request& req, web::Headers& response,
                         const std::vector<std::string>& ownedPrefixes, std::string_view name,
                         std::string_view value, const CookieOptions& options) {
  if (name.size() + value.size() > kMaxCookieBytes) return false;
  response.Add("Set-Cookie", setCookieHeader(req, ownedPrefixes, name, value, options));
  return true;
}

namespace {

std::uint64_t nextStageID() {
  static std::atomic<std::uint64_t> next{1};
  return next.fetch_add(1, std::memory_order_relaxed);
}

struct SessionStage final : VisitActions, std::enable_shared_from_this<SessionStage> {
  // Tells this stage's entries in the per-thread memories apart from any other's, even
  // one made later at the same address.
  const std::uint64_t id = nextStageID();
  prestashop::config::Config cfg;
  // TRUSTED_PROXIES: whose forwarding headers choose the guest's address, the cookie's
  // host and its Secure flag (checked at start, so a bad list here trusts nobody).
  web::TrustedProxies trusted;
  std::shared_ptr<const prestashop::cookie::Codec> codec;
  std::shared_ptr<const AnonymousSessionInitializer> initializer;
  std::shared_ptr<const LanguageResolver> languageResolver;
  std::shared_ptr<const PageMatcher> matcher;
  std::shared_ptr<const prestashop::shop_state::Store> state;
  std::vector<std::string> ownedPrefixes;

  // The visitor settings of a shop in the visit's generation of the shop state (its
  // default shop when `shop` is 0 or not loaded); the shop's defaults without a state.
  static std::shared_ptr<const prestashop::session::ShopSettings> Settings(const Visit& visit,
                                                                           std::int64_t shop) {
    static const auto kDefaults = std::make_shared<const prestashop::session::ShopSettings>();
    if (!visit.State) return kDefaults;
    const auto& s = visit.State->For(shop != 0 ? shop : visit.State->DefaultShop).Session;
    return s ? s : kDefaults;
  }

  // A guest's session for a cookie the stage leaves alone: nothing is written for it.
  static std::shared_ptr<SessionContext> Unreadable(std::string_view name, std::string_view raw) {
    auto s = std::make_shared<SessionContext>();
    s->CookieName = std::string(name);
    s->RawCookie = std::string(raw);
    s->Status = prestashop::cookie::ParseStatus::Invalid;
    return s;
  }

  // Encodes the session with the shop's checksum and sets the cookie; a cookie browsers
  // would drop is not sent (the visitor keeps the one they have) and is logged.
  Result<void> WriteCookie(web::Context& c, SessionContext& session,
                           const prestashop::session::ShopSettings& shop) const {
    prestashop::cookie::ApplyShopChecksum(session, cfg.PrestaShopVersion, cfg.PrestaShopCookieIV);
    auto encoded = codec->Encode(session);
    if (!encoded) return Fail(Wrap("prestashop cookie encode failed", encoded.error()));
    const CookieOptions options{shop.CookieLifetimeHours, shop.CookieSameSite, 0, &trusted, &shop};
    if (!setPrestaShopCookie(c.Req(), c.ResponseHeaders(), ownedPrefixes, session.CookieName,
                             *encoded, options)) {
      log::Default().Error(
          "prestashop cookie too large; the visitor's cookie is kept",
          {{"bytes", static_cast<std::int64_t>(session.CookieName.size() + encoded->size())},
           {"limit", static_cast<std::int64_t>(kMaxCookieBytes)}});
      return {};
    }
    session.RawCookie = std::move(*encoded);
    return {};
  }

  // The pending guest session of a visit: the rows, then the cookie. `newCookie`: the
  // visitor sent none.
  web::Task<Result<void>> CreateSession(web::Context& c, StagedVisit& visit) const override {
    return Create(c, visit, visit.newCookie);
  }

  web::Task<Result<void>> Create(web::Context& c, Visit& visit, bool newCookie) const {
    const auto shop = Settings(visit, visit.ShopID);
    std::shared_ptr<SessionContext> read = visit.Session;
    auto fresh = co_await initializer->NewAnonymous(c.Ctx(), shop, visit.Visitor, read->CookieName);
    if (!fresh) co_return Fail(Wrap("prestashop session bootstrap failed", fresh.error()));
    fresh->CookieName = read->CookieName;
    // What the stage settled (language, currency, country) is kept; the new guest's
    // pairs are added to it.
    SessionContext session = prestashop::session::completeSession(*read, *fresh, newCookie);
    // The page's language, settled by the stage, goes into the new cookie too.
    applyRequestLanguage(&session, visit.LanguageID);
    if (auto written = WriteCookie(c, session, *shop); !written) co_return written;
    *visit.Session = std::move(session);
    co_return Result<void>{};
  }

  // The shop's Cookie::logout(): the session emptied, the cookie this stage set for the
  // answer taken back, then a guest session pending or the visitor's cookie deleted.
  void LogOut(web::Context& c, StagedVisit& visit, bool startGuest) const override {
    SessionContext& session = *visit.Session;
    web::Headers& headers = c.ResponseHeaders();
    const std::string mine = session.CookieName + "=";
    std::vector<std::string> others;
    for (const std::string_view v : headers.Values("Set-Cookie")) {
      if (!v.starts_with(mine)) others.emplace_back(v);
    }
    headers.Del("Set-Cookie");
    for (const std::string& v : others) headers.Add("Set-Cookie", v);
    session = prestashop::session::loggedOutSession(session);
    visit.NeedsSession = false;
    visit.MayLogOut = false;
    if (startGuest) {
      visit.NeedsSession = true;
      visit.newCookie = true;
      return;
    }
    // What logout() itself sends ("0", expired). The shop's own write() after it sets a
    // cookie of nothing but a checksum, which the shop then refuses as tampered with on
    // the next request and logs out again; deleting it ends in the same new visitor.
    const auto shop = Settings(visit, visit.ShopID);
    CookieOptions options{0, shop->CookieSameSite, 0, &trusted, shop.get()};
    options.Delete = true;
    (void)setPrestaShopCookie(c.Req(), headers, ownedPrefixes, session.CookieName, "0", options);
  }

  // The cookie's name for the host and shop: a digest of the configuration and the
  // host, the same for nearly every request, so each thread keeps its last one.
  std::string CookieName(const std::string& host, std::int64_t shopID) const {
    struct Last {
      std::uint64_t stage = 0;
      std::int64_t shopID = 0;
      std::string host, name;
    };
    thread_local Last last;
    if (last.stage != id || last.shopID != shopID || last.host != host) {
      last.name = cfg.DeriveCookieName(host, shopID);
      last.stage = id;
      last.shopID = shopID;
      last.host = host;
    }
    return last.name;
  }

  web::Task<Result<void>> Run(web::Context& c, const web::Handler& next) const {
    const web::Request& req = c.Req();
    auto visit = std::make_shared<StagedVisit>();
    visit->stage = shared_from_this();
    // One generation of the shop state for the whole request.
    if (state) visit->State = state->Current();
    const auto shop = Settings(*visit, 0);
    visit->Path = req.path;
    if (matcher) {
      visit->Rules = matcher->Match(req.path);
      visit->Page = visit->Rules.Page();
      visit->Owned = visit->Page.Kind != prestashop::session::PageKind::None;
    } else {
      visit->Owned = ownsByPrefix(ownedPrefixes, req.path);
    }

    // The client's address, scheme and host, read from the forwarding headers once.
    const web::ClientInfo client = web::ResolveForwarded(req, trusted);
    // Before anything else the shop settles which of its addresses the request is for:
    // another host is sent to its main URL (no cookie, no rows), and a request for
    // another of its shops is the shop's to answer.
    std::optional<prestashop::session::PhpQuery> query;
    if (visit->Owned) {
      query = prestashop::session::PhpQuery::Parse(req.rawQuery);
      const auto choice = prestashop::session::ChooseShop(
          *shop, {client.host, client.scheme == "https", req.rawPath, req.rawQuery}, *query);
      using Kind = prestashop::session::ShopChoice::Kind;
      if (choice.Choice == Kind::Redirect) visit->Redirect = choice.Redirect;
      if (choice.Choice == Kind::Shop) {
        visit->Page = {};
        visit->Owned = false;
      }
    }
    const bool ownedRoute = visit->Owned && !visit->Redirect;
    const bool pageMethod = req.method == "GET" || req.method == "HEAD";
    const std::string cookieName = CookieName(shop->KnownHost(client.host), shop->ShopID);
    const std::string rawCookie = findPrestaShopCookie(req, cookieName);
    auto decoded = codec->Decode(rawCookie);

    // A cookie we cannot read, or one the shop would refuse, is never replaced: the shop
    // may read it still, and a wrong key here must not sign every shopper out.
    std::shared_ptr<SessionContext> session;
    bool untouchable = false;
    if (!decoded) {
      if (ownedRoute) {
        log::Default().Error("prestashop cookie unreadable; serving a guest page",
                             {{"cookie", cookieName}, {"error", decoded.error()}});
      }
      session = Unreadable(cookieName, rawCookie);
      untouchable = true;
    } else if (!rawCookie.empty() && !hasShopChecksumKept(decoded->Plaintext, cfg.PrestaShopVersion,
                                                          cfg.PrestaShopCookieIV)) {
      if (ownedRoute) {
        log::Default().Error("prestashop cookie checksum mismatch; serving a guest page",
                             {{"cookie", cookieName}, {"version", cfg.PrestaShopVersion}});
      }
      session = Unreadable(cookieName, rawCookie);
      untouchable = true;
    } else {
      session = std::make_shared<SessionContext>(std::move(*decoded));
      session->CookieName = cookieName;
    }

    if (ownedRoute) {
      visit->Visitor = visitorOf(req, client);
      // The host as the shop reads it (its port kept); one the shop does not serve never
      // reaches the visitor's rows: its main domain stands for it.
      const std::string name = cookieDomainOfHostKept(client.host);
      const std::string known = shop->KnownHost(name);
      visit->Visitor.Host = EqualFold(known, name) ? client.host : known;
      const std::int64_t lang = co_await resolveRequestLanguageID(c.Ctx(), req.path, session.get(),
                                                                  languageResolver.get());
      if (untouchable) {
        if (lang != 0) session->LanguageID = lang;
      } else {
        applyRequestLanguage(session.get(), lang);
        // As the shop's cookie: it always names a language.
        if (!session->LanguageID || *session->LanguageID == 0)
          applyRequestLanguage(session.get(), shop->LanguageID);
      }
      visit->Visitor.Page = visit->Page.Kind;
      visit->Visitor.PageObject = visit->Page.ID;
      // The visitor's country and currency, as the shop settles them for every page we
      // answer (other methods go to the shop, which settles them itself); a cookie left
      // alone keeps its bytes.
      if (pageMethod) {
        const std::string kept = untouchable ? session->RawCookie : std::string();
        visit->CountryID = prestashop::session::SettleCountryAndCurrency(
            *shop, *session, req.headers.Get("Accept-Language"), *query);
        if (untouchable) session->RawCookie = kept;
      }
    }

    // Rows only where the shop writes them: a GET (or HEAD) of a page, by a visitor who
    // is not a known robot; the page pipeline creates them once the page is known to exist.
    const bool pageVisit = ownedRoute && pageMethod && !isRobotKept(req.headers.Get("User-Agent"));
    const bool needsSession = !untouchable && pageVisit && initializer &&
                              shouldBootstrapAnonymousSession(rawCookie, session.get());

    if (ownedRoute && !untouchable && !needsSession && !rawCookie.empty() &&
        shouldSetSessionCookie(rawCookie, session.get())) {
      if (auto written = WriteCookie(c, *session, *shop); !written) co_return written;
    }

    // The page's language and shop: what the path named (now in the session), else
    // the session's own, else the shop's default (a new visitor's session starts in it).
    visit->LanguageID =
        session->LanguageID && *session->LanguageID ? *session->LanguageID : shop->LanguageID;
    visit->ShopID = session->ShopID && *session->ShopID ? *session->ShopID : shop->ShopID;
    visit->LanguagePrefix = languagePrefix(languageResolver.get(), visit->LanguageID);
    visit->Session = std::move(session);
    visit->NeedsSession = needsSession;
    visit->newCookie = rawCookie.empty();
    // A customer the shop cannot load or bans is signed out once the page has read them;
    // a new guest session only where the stage would start one for a visitor without a cookie.
    if (ownedRoute && !untouchable && visit->Session->CustomerID &&
        *visit->Session->CustomerID != 0) {
      visit->MayLogOut = true;
      visit->guestAllowed = pageVisit && initializer != nullptr;
    }
    c.Attach(std::move(visit));
    co_return co_await next(c);
  }
};

}  // namespace

web::Task<Result<void>> CreateVisitSession(web::Context& c) {
  StagedVisit* visit = c.Attached<StagedVisit>();
  if (!visit || !visit->NeedsSession) co_return Result<void>{};
  visit->NeedsSession = false;
  auto created = co_await visit->stage->CreateSession(c, *visit);
  if (created || c.Ctx().Done()) co_return created;
  // The shop's database cannot take the new visitor's rows (it is down or locked): the
  // page is served without a session, as to a visitor who refuses cookies, rather than
  // failed; nothing was written, and the next page view tries again.
  log::Default().Warn("new visitor session not created; serving the page without one",
                      {{"error", created.error()}});
  c.Notes().SetText("session", "unavailable");
  co_return Result<void>{};
}

void LogOutVisit(web::Context& c, bool startGuest) {
  StagedVisit* visit = c.Attached<StagedVisit>();
  if (!visit || !visit->MayLogOut) return;
  visit->MayLogOut = false;
  visit->stage->LogOut(c, *visit, startGuest && visit->guestAllowed);
}

web::Middleware Session(prestashop::config::Config cfg,
                        std::shared_ptr<const prestashop::cookie::Codec> codec,
                        std::shared_ptr<const AnonymousSessionInitializer> initializer,
                        std::shared_ptr<const LanguageResolver> languageResolver,
                        std::shared_ptr<const PageMatcher> matcher,
                        std::shared_ptr<const prestashop::shop_state::Store> state) {
  auto prefixes = cfg.ParseRouteOwnership();
  auto stage = std::make_shared<SessionStage>();
  stage->cfg = std::move(cfg);
  stage->codec = std::move(codec);
  stage->initializer = std::move(initializer);
  stage->languageResolver = std::move(languageResolver);
  stage->matcher = std::move(matcher);
  stage->state = std::move(state);
  stage->ownedPrefixes = std::move(prefixes);
  // The blocks were checked when the service started (a test's may be any).
  std::string blocks;
  for (const std::string& b : stage->cfg.TrustedProxies) blocks += (blocks.empty() ? "" : ",") + b;
  if (auto t = web::TrustedProxies::Parse(blocks)) stage->trusted = std::move(*t);
  return [stage](web::Handler next) -> web::Handler {
    return [stage, next = std::move(next)](web::Context& c) -> web::Task<Result<void>> {
      co_return co_await stage->Run(c, next);
    };
  };
}

}  // namespace storefront::http::middleware
