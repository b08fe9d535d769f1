#include "prestashop/session/shop_url.hpp"

#include <optional>
#include <string>

#include "core/text.hpp"

namespace storefront::prestashop::session {

namespace {

int Hex(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// PHP's rawurldecode: "%XX" is a byte, "+" stays.
std::string RawURLDecode(std::string_view in) {
  std::string out;
  out.reserve(in.size());
  for (size_t i = 0; i < in.size(); ++i) {
    if (in[i] == '%' && i + 2 < in.size() && Hex(in[i + 1]) >= 0 && Hex(in[i + 2]) >= 0) {
      out.push_back(static_cast<char>(Hex(in[i + 1]) * 16 + Hex(in[i + 2])));
      i += 2;
    } else {
      out.push_back(in[i]);
    }
  }
  return out;
}

bool StartsWithFold(std::string_view s, std::string_view prefix) {
  return s.size() >= prefix.size() && EqualFold(s.substr(0, prefix.size()), prefix);
}

// Whether Shop::findShopByHost finds the URL for the host: its domain or SSL domain is
// the host, in any case.
bool OfHost(const ShopURL& u, std::string_view host) {
  return !host.empty() && (EqualFold(u.Domain, host) || EqualFold(u.DomainSSL, host));
}

std::string WithoutDoubleSlashes(std::string s) {
  for (size_t at = s.find("//"); at != std::string::npos; at = s.find("//", at))
    s.replace(at, 2, "/");
  return s;
}

}  // namespace

ShopChoice ChooseShop(const ShopSettings& shop, const ShopRequest& r, const PhpQuery& query) {
  ShopChoice out;
  if (shop.URLs.empty()) return out;
  // A shop named by parameter is chosen whatever the host: the shop's own affair.
  if (query.Truthy("id_shop")) {
    out.Choice = ShopChoice::Kind::Shop;
    return out;
  }
  const int status = shop.CanonicalRedirect == 1 ? 302 : 301;
  const std::string protocol = shop.SSLEnabled || r.Secure ? "https://" : "http://";
  const auto target = [&] {
    std::string t(r.RawPath.empty() ? "/" : r.RawPath);
    if (!r.RawQuery.empty()) t.append("?").append(r.RawQuery);
    return t;
  };

  // The host without its port first, then as it came; the longest URI first.
  std::string_view host = r.Host;
  if (const size_t colon = host.find(':'); colon != std::string_view::npos && colon > 0) {
    const std::string_view bare = host.substr(0, colon);
    for (const ShopURL& u : shop.URLs) {
      if (OfHost(u, bare)) {
        host = bare;
        break;
      }
    }
  }
  std::optional<std::string> decoded;  // the request's address, decoded when a URI needs it
  for (const ShopURL& u : shop.URLs) {
    if (!OfHost(u, host)) continue;
    // Every address starts with "/": that URI needs no look at it.
    if (u.URI != "/") {
      if (!decoded) decoded = RawURLDecode(target());
      if (!StartsWithFold(*decoded, u.URI)) continue;
    }
    if (!u.Main) {
      // The same shop's main URL on this host: the rest of the address kept. The
      // shop would write the rest decoded; the raw rest keeps the address valid.
      for (const ShopURL& m : shop.URLs) {
        if (m.ShopID != u.ShopID || !m.Main || !OfHost(m, host)) continue;
        const std::string raw = target();
        if (!decoded) decoded = RawURLDecode(raw);
        const std::string rest =
            StartsWithFold(raw, u.URI) ? raw.substr(u.URI.size()) : decoded->substr(u.URI.size());
        out.Choice = ShopChoice::Kind::Redirect;
        out.Redirect = {status, protocol + WithoutDoubleSlashes(m.Domain + m.URI + rest), true};
        return out;
      }
    }
    out.Choice = u.ShopID == shop.ShopID ? ShopChoice::Kind::Ours : ShopChoice::Kind::Shop;
    return out;
  }

  // No shop at this address: the default shop's main URL, with the parameters.
  const ShopURL* main = nullptr;
  for (const ShopURL& u : shop.URLs) {
    if (u.ShopID == shop.DefaultShopID && u.Main) {
      main = &u;
      break;
    }
  }
  if (!main) {
    out.Choice = ShopChoice::Kind::Shop;  // the shop has no answer of its own but an error
    return out;
  }
  const std::string params = query.Build("id_shop");
  std::string url = main->Domain;
  if (!shop.Rewriting) {
    url += main->URI + "index.php?" + params;
  } else if ((url.starts_with("www.") && "www." + std::string(r.Host) == url) ||
             std::string(r.Host) == "www." + url) {
    // The same name with or without "www.": the address as asked for. (The shop adds
    // the parameters a second time here, which makes an address no shop page has.)
    url += target();
  } else {
    url += main->URI;
    if (!params.empty()) url += "?" + params;
  }
  out.Choice = ShopChoice::Kind::Redirect;
  out.Redirect = {status, protocol + url, false};
  return out;
}

}  // namespace storefront::prestashop::session
