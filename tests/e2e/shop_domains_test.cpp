// Only the shop's own host names reach the visitor's cookie: a forged Host (or an
// X-Forwarded-Host from a trusted front) that is none of the shop's domains gets the
// main domain, never its own.
#include <gmock/gmock.h>

#include "e2e/fixture.hpp"

namespace storefront::e2e {
namespace {

constexpr std::string_view kDomains = R"(
  DELETE FROM ps_shop_url;
  INSERT INTO ps_shop_url (id_shop, domain, domain_ssl, physical_uri, virtual_uri, main, active)
  VALUES (1, 'shop.example.test', 'secure.example.test', '/', '', 1, 1),
         (1, 'alias.example.test:8443', 'alias.example.test:8443', '/', 'x/', 0, 1),
         (1, 'old.example.test', 'old.example.test', '/', 'y/', 0, 0),
         (2, 'other-shop.example.test', 'other-shop.example.test', '/', '', 1, 1);
)";

class ShopDomainsTest : public E2E {
 protected:
  void SetUp() override {
    E2E::SetUp();
    if (IsSkipped() || HasFatalFailure()) return;
    ASSERT_NO_FATAL_FAILURE(UseOwnShop(kDomains));
  }

  // The Domain attribute of the one cookie a first visit with these headers gets.
  std::string CookieDomain(const web::Headers& headers) {
    auto r = Get("/3-coffee", headers);
    if (!r) return "error: " + r.error().Message();
    const auto values = r->headers.Values("Set-Cookie");
    if (values.size() != 1) return fmt::format("{} cookies", values.size());
    const auto sc = ParseSetCookie(values[0]);
    if (!sc) return "unparsable cookie";
    for (const std::string& a : sc->attributes) {
      if (a.starts_with("Domain=")) return a.substr(7);
    }
    return "";
  }
};

TEST_F(ShopDomainsTest, ForeignHostsGetTheMainDomain) {
  ASSERT_NO_FATAL_FAILURE(Start());
  const struct {
    web::Headers headers;
    std::string domain;
  } cases[] = {
      {H({{"Host", "shop.example.test"}}), "shop.example.test"},
      {H({{"Host", "SECURE.Example.Test:443"}}), "secure.example.test"},
      {H({{"Host", "alias.example.test"}}), "alias.example.test"},
      // Not the shop's (an inactive URL, another shop's, a stranger's): the main domain.
      {H({{"Host", "old.example.test"}}), "shop.example.test"},
      {H({{"Host", "other-shop.example.test"}}), "shop.example.test"},
      {H({{"Host", "evil.example"}}), "shop.example.test"},
      // The test client is a trusted front (loopback): its forwarded host is checked too.
      {H({{"Host", "shop.example.test"}, {"X-Forwarded-Host", "evil.example"}}),
       "shop.example.test"},
      {H({{"Host", "evil.example"}, {"X-Forwarded-Host", "alias.example.test"}}),
       "alias.example.test"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(CookieDomain(c.headers), c.domain)
        << c.headers.Get("Host") << " / " << c.headers.Get("X-Forwarded-Host");
  }
  // The forged host is not the visit's host either: the shop's own referer is not stored
  // as an outside one, whatever Host the request claimed.
  auto r = Get("/3-coffee", H({{"Host", "evil.example"},
                               {"X-Request-Id", "ref"},
                               {"Referer", "https://evil.example/landing"}}));
  ASSERT_TRUE(r);
  EXPECT_THAT(Shop().Query("SELECT http_referer FROM ps_connections ORDER BY id_connections"),
              ::testing::HasSubstr("https://evil.example/landing"));
}

}  // namespace
}  // namespace storefront::e2e
