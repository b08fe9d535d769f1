// The commerce of our pages against the demo shop, end to end: the add-to-cart form
// carries exactly what the shop's cart controller reads (and the token it checks for a
// signed-in customer), prices are the shop's, and combinations are chosen by address.
#include <map>

#include <gmock/gmock.h>
#include <openssl/evp.h>

#include "core/hex.hpp"
#include "e2e/fixture.hpp"

namespace storefront::e2e {
namespace {

using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::Not;
using ::testing::Pair;

constexpr std::string_view kLegacyKey =
    "e2eLegacyCookieKey0123456789abcdefghijklmnopqrstuvwxyzABCDEF";
constexpr std::string_view kCamillePasswd =
    "$2y$10$demoCamilleHashQuorvia000000000000000000000000000000";

std::string MD5(std::string_view s) {
  unsigned char d[EVP_MAX_MD_SIZE];
  std::size_t n = 0;
  EXPECT_EQ(EVP_Q_digest(nullptr, "MD5", nullptr, s.data(), s.size(), d, &n), 1);
  return EncodeHex(d, n);
}

// The shop's cart form of a page: its action and its fields in order.
struct CartForm {
  std::string action;
  std::vector<std::pair<std::string, std::string>> fields;
};

std::string Attr(std::string_view tag, std::string_view name) {
  const std::string key = fmt::format(" {}=\"", name);
  const std::size_t at = tag.find(key);
  if (at == std::string_view::npos) return {};
  const std::size_t from = at + key.size();
  return std::string(tag.substr(from, tag.find('"', from) - from));
}

std::optional<CartForm> FindCartForm(std::string_view body) {
  const std::size_t start = body.find("<form class=\"add-to-cart");
  if (start == std::string_view::npos) return std::nullopt;
  const std::string_view form = body.substr(start, body.find("</form>", start) - start);
  CartForm out;
  out.action = Attr(form.substr(0, form.find('>')), "action");
  for (std::size_t at = form.find("<input"); at != std::string_view::npos;
       at = form.find("<input", at + 1)) {
    const std::string_view tag = form.substr(at, form.find('>', at) - at);
    out.fields.emplace_back(Attr(tag, "name"), Attr(tag, "value"));
  }
  return out;
}

class CommerceTest : public E2E {
 protected:
  void SetUp() override {
    E2E::SetUp();
    if (IsSkipped() || HasFatalFailure()) return;
    env_["PRESTASHOP_LEGACY_COOKIE_KEY"] = std::string(kLegacyKey);
    ASSERT_NO_FATAL_FAILURE(Start());
  }

  Result<HttpResponse> Page(std::string_view target, std::string_view cookie = "") {
    web::Headers h;
    h.Add("Host", "shop.example.test");
    if (!cookie.empty()) h.Add("Cookie", fmt::format("{}={}", kCookieName, cookie));
    return Get(target, h);
  }
};

// What the shop writes for Camille, signed in, with her cart.
Pairs Camille(std::string_view language = "1", std::string_view currency = "1") {
  return {{"date_add", "2024-05-01 09:12:44"},
          {"id_lang", std::string(language)},
          {"id_currency", std::string(currency)},
          {"id_guest", "1"},
          {"id_connections", "1"},
          {"id_customer", "1"},
          {"customer_lastname", "Laurent"},
          {"customer_firstname", "Camille"},
          {"passwd", std::string(kCamillePasswd)},
          {"logged", "1"},
          {"email", "camille.laurent@example.com"},
          {"id_cart", "1"}};
}

TEST_F(CommerceTest, GuestFormCarriesWhatTheCartControllerReads) {
  auto r = Page("/coffee/6-cold-brew-coarse-grind-500g.html");
  ASSERT_TRUE(r) << r.error().Message();
  ASSERT_EQ(r->status, 200);
  const auto form = FindCartForm(r->body);
  ASSERT_TRUE(form) << "no cart form";
  // The friendly cart page in the page's language (rewriting is on), and for a visitor without
  // customer the shop's token is md5 of its key alone.
  EXPECT_EQ(form->action, "/en/cart");
  EXPECT_THAT(form->fields,
              ElementsAre(Pair("token", MD5(kLegacyKey)), Pair("id_product", "6"),
                          Pair("id_product_attribute", "0"), Pair("add", "1"), Pair("qty", "1")));
  // 19.50 with France's 20 %, tax label on.
  EXPECT_THAT(r->body, HasSubstr(">€23.40</p>"));
  EXPECT_THAT(r->body, HasSubstr(">Tax included</p>"));
  EXPECT_THAT(r->body, HasSubstr(">In stock</p>"));
}

TEST_F(CommerceTest, SignedInFormCarriesTheCustomersToken) {
  const std::string cookie = EncryptCookie(ShopPlaintext("1.7.3", Camille("2")));
  auto r = Page("/fr/cafe/6-mouture-cold-brew-500g.html", cookie);
  ASSERT_TRUE(r) << r.error().Message();
  ASSERT_EQ(r->status, 200);
  const auto form = FindCartForm(r->body);
  ASSERT_TRUE(form) << "no cart form";
  // The French cart page; Tools::getToken(false): md5(key . id_customer . passwd).
  EXPECT_EQ(form->action, "/fr/panier");
  EXPECT_THAT(form->fields,
              ElementsAre(Pair("token", MD5(fmt::format("{}1{}", kLegacyKey, kCamillePasswd))),
                          Pair("id_product", "6"), Pair("id_product_attribute", "0"),
                          Pair("add", "1"), Pair("qty", "1")));
  EXPECT_THAT(r->body, HasSubstr(">23,40\u00a0€</p>"));
  EXPECT_THAT(r->body, HasSubstr(">TTC</p>"));

  // In dollars at the shop's rate: 19.50 * 1.08 * 1.2 = 25.272, shown 25.27.
  const std::string dollars = EncryptCookie(ShopPlaintext("1.7.3", Camille("1", "2")));
  auto usd = Page("/coffee/6-cold-brew-coarse-grind-500g.html", dollars);
  ASSERT_TRUE(usd) << usd.error().Message();
  EXPECT_THAT(usd->body, HasSubstr(">$25.27</p>"));
}

TEST_F(CommerceTest, CombinationsAreChosenByAddress) {
  const std::string page = "/kitchen-linen/30-barista-apron-waxed-canvas.html";
  const auto combination = [](int id) {
    return fmt::format("/en/kitchen-linen/30-{}-barista-apron-waxed-canvas-3760123450300.html", id);
  };
  auto def = Page(page);
  ASSERT_TRUE(def) << def.error().Message();
  ASSERT_EQ(def->status, 200);
  // The default combination (M, black): 38.00 with tax; its values are the shop's
  // "group" fields, each colour links to its combination's own address.
  auto form = FindCartForm(def->body);
  ASSERT_TRUE(form);
  EXPECT_THAT(form->fields, ::testing::Contains(Pair("id_product_attribute", "3")));
  EXPECT_THAT(def->body, HasSubstr(">€45.60</p>"));
  EXPECT_THAT(def->body, HasSubstr("name=\"group[1]\""));
  EXPECT_THAT(def->body, HasSubstr("<option value=\"2\" selected>M</option>"));
  EXPECT_THAT(def->body, HasSubstr("href=\"" + combination(4) + "\""));

  // Large black, named by its address, costs 2.00 more before tax.
  auto large = Page(combination(5));
  ASSERT_TRUE(large);
  EXPECT_THAT(large->body, HasSubstr(">€48.00</p>"));
  form = FindCartForm(large->body);
  ASSERT_TRUE(form);
  EXPECT_THAT(form->fields, ::testing::Contains(Pair("id_product_attribute", "5")));
  EXPECT_THAT(large->body, HasSubstr("<option value=\"3\" selected>L</option>"));

  // Large tan, chosen by the group fields (which win over the address), is sold out and
  // orders are denied: the shop's wording, no form.
  auto soldOut = Page(combination(3) + "?group%5B1%5D=3&group%5B2%5D=5");
  ASSERT_TRUE(soldOut);
  EXPECT_THAT(soldOut->body, HasSubstr(">Out-of-Stock</p>"));
  EXPECT_FALSE(FindCartForm(soldOut->body));

  // Another product's combination is not this one's, and the shop reads no
  // "id_product_attribute" from the query: the default is shown.
  for (const std::string& other : {combination(999), page + "?id_product_attribute=5"}) {
    auto shown = Page(other);
    ASSERT_TRUE(shown);
    EXPECT_EQ(shown->status, 200) << other;
    EXPECT_THAT(shown->body, HasSubstr(">€45.60</p>")) << other;
  }
}

TEST_F(CommerceTest, CardsShowTheSamePricesAndButtons) {
  auto r = Page("/3-coffee");
  ASSERT_TRUE(r) << r.error().Message();
  ASSERT_EQ(r->status, 200);
  // The espresso blend is 10 % off 46.80: the regular price struck, the badge, 42.12.
  EXPECT_THAT(r->body, HasSubstr(">€46.80</s><span class=\"discount"));
  EXPECT_THAT(r->body, HasSubstr(">-10%</span>"));
  EXPECT_THAT(r->body, HasSubstr(">€42.12</p>"));
  EXPECT_THAT(r->body,
              HasSubstr("<form class=\"card-add-to-cart\" method=\"post\" action=\"/en/cart\">"));

  // Sold out with orders denied: no card button; apron with combinations: none either.
  auto tea = Page("/4-tea");
  ASSERT_TRUE(tea);
  EXPECT_THAT(tea->body, Not(HasSubstr("name=\"id_product\" value=\"12\"")));
  auto linen = Page("/8-kitchen-linen");
  ASSERT_TRUE(linen);
  EXPECT_THAT(linen->body, Not(HasSubstr("name=\"id_product\" value=\"30\"")));
  EXPECT_THAT(linen->body, HasSubstr("name=\"id_product\" value=\"29\""));
}

}  // namespace
}  // namespace storefront::e2e
