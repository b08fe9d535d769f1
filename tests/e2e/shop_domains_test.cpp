// A page asked for at a host that is none of the shop's URLs is sent where the shop
// sends it (its main URL), before any cookie or visitor row; the shop's own hosts get
// their own name as the cookie's domain, another shop's host is the shop's to answer.
#include <gmock/gmock.h>

#include "e2e/fixture.hpp"

namespace storefront::e2e {
namespace {

constexpr std::string_view kDomains = R"(
  DELETE FROM ps_shop_url;
  INSERT INTO ps_shop (id_shop, id_shop_group, name, color, id_category, theme_name, active,
                       deleted)
  VALUES (2, 1, 'Second', '', 2, 'classic', 1, 0);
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

  // What a first visit with these headers gets: "Domain=<the cookie's domain>", "<status>
  // <location>" for a redirect, or "shop" for an answer from the shop.
  std::string Outcome(const web::Headers& headers) {
    auto r = Get("/3-coffee?page=1", headers);
    if (!r) return "error: " + r.error().Message();
    if (r->status == 301 || r->status == 302) {
      if (r->headers.Has("Set-Cookie")) return "a redirect with a cookie";
      return fmt::format("{} {}", r->status, r->Header("Location"));
    }
    if (r->body.find("\"method\":\"GET\"") != std::string::npos) return "shop";
    const auto values = r->headers.Values("Set-Cookie");
    if (values.size() != 1) return fmt::format("{} cookies", values.size());
    const auto sc = ParseSetCookie(values[0]);
    if (!sc) return "unparsable cookie";
    for (const std::string& a : sc->attributes) {
      if (a.starts_with("Domain=")) return a;
    }
    return "no Domain";
  }
};

TEST_F(ShopDomainsTest, OtherHostsAreSentToTheMainURL) {
  ASSERT_NO_FATAL_FAILURE(Start());
  const std::string main = "301 http://shop.example.test/?page=1";
  const struct {
    web::Headers headers;
    std::string want;
  } cases[] = {
      {H({{"Host", "shop.example.test"}}), "Domain=shop.example.test"},
      {H({{"Host", "SECURE.Example.Test:443"}}), "Domain=secure.example.test"},
      // A URL of the shop, but for its "x/" address only, at its own port.
      {H({{"Host", "alias.example.test"}}), main},
      {H({{"Host", "alias.example.test:8443"}}), main},
      // An inactive URL of another address, another shop's, a stranger's.
      {H({{"Host", "old.example.test"}}), main},
      {H({{"Host", "other-shop.example.test"}}), "shop"},
      {H({{"Host", "evil.example"}}), main},
      // The test client is a trusted front (loopback): its forwarded host is the one.
      {H({{"Host", "shop.example.test"}, {"X-Forwarded-Host", "evil.example"}}), main},
      {H({{"Host", "evil.example"}, {"X-Forwarded-Host", "shop.example.test"}}),
       "Domain=shop.example.test"},
      {H({{"Host", "evil.example"}, {"X-Forwarded-Proto", "https"}}),
       "301 https://shop.example.test/?page=1"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(Outcome(c.headers), c.want)
        << c.headers.Get("Host") << " / " << c.headers.Get("X-Forwarded-Host");
  }
  // Only the visits to the shop's own hosts made rows.
  EXPECT_EQ(Shop().Query("SELECT COUNT(*) FROM ps_guest"), "5\n");
}

}  // namespace
}  // namespace storefront::e2e
