#include <string>

#include <gtest/gtest.h>

#include "prestashop/routes/internal.hpp"
#include "prestashop/routes/route.hpp"

namespace storefront::prestashop::routes {
namespace {

using detail::kLanguageGroup;

// Returns the error text in place of the expression, so a rule that fails to compile shows its
// reason in the failed comparison. The fallback matters only for a blank rule.
std::string expressionOf(std::string_view rule, std::string_view fallback = "/{id}-{rewrite}") {
  auto compiled = detail::compileRouteRule(rule, fallback);
  if (!compiled) return "error: " + compiled.error().Message();
  return compiled->regex->regex.pattern();
}

// The language group comes before the leading slash of the rule, which is why "/en" can stand in
// front of a whole path.
std::string anchored(std::string_view body) {
  return "^" + std::string(kLanguageGroup) + std::string(body) + "$";
}

TEST(CompileRouteRule, WorkedExamples) {
  EXPECT_EQ(expressionOf("/{id}-{rewrite}"), anchored("/(?P<id>[0-9]+)-(?P<rewrite>[^/]+)"));
  EXPECT_EQ(expressionOf("/product/{rewrite}"), anchored("/product/(?P<rewrite>[^/]+)"));
  EXPECT_EQ(
      expressionOf("{category:/}{id}{-:id_product_attribute}-{rewrite}{-:ean13}.html"),
      anchored(
          R"(/(?:[^/]+/)+(?P<id>[0-9]+)(?:-(?P<id_product_attribute>[0-9]+))?-(?P<rewrite>[^/]+)(?:-[0-9A-Za-z\x80-\xff]*)?\.html)"));
}

TEST(CompileRouteRule, LiteralsMatchOnlyThemselves) {
  // Every metacharacter but "{" (which opens a token) as literal text.
  auto route = CompileProductRoute(R"(/.+*?()|[]^$\}/{id})");
  ASSERT_TRUE(route) << route.error().Message();
  EXPECT_TRUE(route->Owns(R"(/.+*?()|[]^$\}/5)"));
  // This path has a letter where the dot stands and the next one has a dot too many; either could
  // pass if the rule's signs kept their special meaning. A path ending in a bare number has no
  // fallback shape, so the compiled rule alone decides.
  EXPECT_FALSE(route->Owns(R"(/a+*?()|[]^$\}/5)"));
  EXPECT_FALSE(route->Owns(R"(/..+*?()|[]^$\}/5)"));

  auto html = CompileProductRoute("/x.y/{id}");
  ASSERT_TRUE(html);
  EXPECT_TRUE(html->Owns("/x.y/5"));
  EXPECT_FALSE(html->Owns("/xzy/5"));
}

TEST(CompileRouteRule, BytesOutsideASCII) {
  // A UTF-8 rule matches the same UTF-8 path byte for byte, and nothing else.
  auto route = CompileProductRoute("/boutique-\xC3\xA9t\xC3\xA9/{id}");
  ASSERT_TRUE(route) << route.error().Message();
  // The default value makes a failed match show up as a wrong id instead of reading an empty
  // result.
  EXPECT_EQ(route->MatchInfo("/boutique-\xC3\xA9t\xC3\xA9/12").value_or(ProductMatch{}).ID, 12);
  EXPECT_FALSE(route->Owns("/boutique-ete/12"));
  EXPECT_FALSE(route->Owns("/boutique-\xE9t\xE9/12")) << "Latin-1 bytes of the same letters";
  EXPECT_FALSE(route->Owns("/boutique-\xC3\x89t\xC3\xA9/12")) << "a different second byte";

  // A NUL byte is text like any other.
  using namespace std::string_view_literals;
  // The sv suffix carries the length. A plain string literal would be cut at the NUL when turned
  // into a view.
  auto nul = CompileProductRoute("/a\0b/{id}"sv);
  ASSERT_TRUE(nul) << nul.error().Message();
  EXPECT_TRUE(nul->Owns("/a\0b/7"sv));
  EXPECT_FALSE(nul->Owns("/a"sv));
  EXPECT_FALSE(nul->Owns("/a\0c/7"sv));

  // Bytes that are no UTF-8 at all, in the rule or in the path, are plain bytes.
  auto raw = CompileCategoryRoute("/\xFF{id}-{rewrite}");
  ASSERT_TRUE(raw) << raw.error().Message();
  // The literal is split because a hex escape takes every hex digit that follows it, and "\xFF3"
  // would be read as one oversized character.
  auto m = raw->MatchInfo(
      "/\xFF"
      "3-\xFE\xC3");
  ASSERT_TRUE(m);
  EXPECT_EQ(m->ID, 3);
  EXPECT_EQ(m->Slug, "\xFE\xC3");
}

TEST(CompileRouteRule, LanguageGroup) {
  // "/c/{id}" is a shape the fallbacks never take, so only the compiled rule answers.
  auto route = CompileCategoryRoute("/c/{id}");
  ASSERT_TRUE(route);
  struct Case {
    const char* path;
    bool owned;
  };
  // The group takes two ASCII letters in either case, optionally a dash and two more, and at most
  // once. "/eng", "/e1" and "/en-u" fall outside it, "/en/us" would need it twice, and the leading
  // slash is required. The final line feed is refused because "$" means the very end.
  const Case cases[] = {
      {"/c/3", true},        {"/en/c/3", true},         {"/EN/c/3", true},  {"/en-us/c/3", true},
      {"/en-US/c/3", true},  {"/eng/c/3", false},       {"/e1/c/3", false}, {"/en-u/c/3", false},
      {"/en/us/c/3", false}, {"/\xC3\xA9n/c/3", false}, {"en/c/3", false},  {"/c/3\n", false},
  };
  for (const auto& c : cases) EXPECT_EQ(route->Owns(c.path), c.owned) << c.path;
}

TEST(CompileRouteRule, Errors) {
  // The message quotes the rule after trimming and with the added slash, not as it was passed in.
  auto unclosed = CompileCategoryRoute("  {id}-{rewrite  ");
  ASSERT_FALSE(unclosed);
  EXPECT_EQ(unclosed.error().Message(), R"(invalid product route rule "/{id}-{rewrite")");

  // Quotes and backslashes are escaped and bytes outside printable ASCII appear as two hex digits,
  // which keeps the message on one readable line.
  auto quoted = CompileProductRoute("a\"b\\c\x01\xFF{x");
  ASSERT_FALSE(quoted);
  EXPECT_EQ(quoted.error().Message(), R"(invalid product route rule "/a\"b\\c\x01\xff{x")");

  // A rule too large for the expression memory budget is refused, not run.
  std::string huge = "/";
  huge.append(1 << 20, 'a');
  huge += "{id}";
  auto tooLarge = CompileProductRoute(huge);
  ASSERT_FALSE(tooLarge);
  const std::string& text = tooLarge.error().Message();
  // Only the first 80 characters are printed on failure, since the message quotes the whole rule
  // of over a million bytes.
  EXPECT_TRUE(text.starts_with("compile route rule \"/aaaa")) << text.substr(0, 80);
  ASSERT_TRUE(tooLarge.error().Cause());
  EXPECT_EQ(tooLarge.error().Cause()->Message(), "pattern too large - compile failed");
  EXPECT_TRUE(text.ends_with("\": pattern too large - compile failed"));
}

TEST(CompileRoute, RuleAndPrefix) {
  struct Case {
    const char* rule;
    std::string wantRule;
    std::string wantPrefix;
  };
  // The prefix is the rule's text up to the first token, or the whole rule if it has none. Unicode
  // spaces are trimmed like ASCII ones, and a rule that is blank after trimming gives the default.
  const Case product[] = {
      {"", "/{category:/}{id}{-:id_product_attribute}-{rewrite}{-:ean13}.html", "/"},
      {" \t\n", "/{category:/}{id}{-:id_product_attribute}-{rewrite}{-:ean13}.html", "/"},
      {"  product/{rewrite}  ", "/product/{rewrite}", "/product/"},
      {"\xC2\xA0/shop/{id}-{rewrite}\xE3\x80\x80", "/shop/{id}-{rewrite}", "/shop/"},
      {"{category:/}{id}{-:id_product_attribute}-{rewrite}{-:ean13}.html",
       "/{category:/}{id}{-:id_product_attribute}-{rewrite}{-:ean13}.html", "/"},
      {"/static.html", "/static.html", "/static.html"},
  };
  for (const auto& c : product) {
    auto r = CompileProductRoute(c.rule);
    ASSERT_TRUE(r) << c.rule;
    EXPECT_EQ(r->Rule(), c.wantRule);
    EXPECT_EQ(r->Prefix(), c.wantPrefix);
  }
  auto category = CompileCategoryRoute("");
  ASSERT_TRUE(category);
  EXPECT_EQ(category->Rule(), "/{id}-{rewrite}");
  EXPECT_EQ(category->Prefix(), "/");
}

TEST(RuleHelpers, NormalizeAndStaticPrefix) {
  // The fallback gets a leading slash too, so callers may pass it with or without one.
  EXPECT_EQ(detail::normalizeRule("", "/fb"), "/fb");
  EXPECT_EQ(detail::normalizeRule("", "fb"), "/fb");
  EXPECT_EQ(detail::normalizeRule(" \v\f\r x/{id} ", "/fb"), "/x/{id}");
  EXPECT_EQ(detail::normalizeRule("\xE2\x80\x83/x\xE2\x80\xA8", "/fb"), "/x");
  EXPECT_EQ(detail::normalizeRule("\xE2\x80\x8B/x", "/fb"), "/\xE2\x80\x8B/x")
      << "a zero-width space is not white space";

  // The prefix is taken after the rule is normalised, which is why blank input gives "/". Only "{"
  // ends it; a lone "}" is ordinary text.
  const std::pair<const char*, const char*> prefixes[] = {
      {"", "/"},        {"   ", "/"},     {"abc", "/abc"}, {"{id}", "/"}, {"/a/{id}/{b}", "/a/"},
      {" /a/ ", "/a/"}, {"a}b{", "/a}b"},
  };
  for (const auto& [rule, want] : prefixes) EXPECT_EQ(detail::staticPrefix(rule), want) << rule;
}

TEST(RuleHelpers, ParseToken) {
  struct Case {
    const char* token;
    const char* name;
    const char* before;
    const char* after;
  };
  const Case cases[] = {
      {"id_product_attribute", "id_product_attribute", "", ""},
      {"-:id_product_attribute", "id_product_attribute", "-", ""},
      {"category:/", "category", "", "/"},
      {"id_category", "id_category", "", ""},
      {"categories", "categories", "", ""},
      {"id_manufacturer", "id_manufacturer", "", ""},
      // The shop's reading: the prefix up to the last colon that leaves a keyword, the
      // suffix after the keyword's colon, colons and all.
      {"::id::", "id", ":", ":"},
      {"a::id::b", "id", "a:", ":b"},
      {"x:id:y:z", "id", "x", "y:z"},
      {"-:tags:-", "tags", "-", "-"},
      {"meta_keywords:/", "meta_keywords", "", "/"},
      {"price:tags", "tags", "price", ""},
      {"slide", "id", "sl", "e"},
      {"reference_id", "reference", "", "_id"},
      {"id_lang_id_shop", "id_shop", "id_lang_", ""},  // equal lengths: declaration order
      {"x:foo", "x:foo", "", ""},
      {":foo:", "foo", "", ""},
      {"", "", "", ""},
  };
  for (const auto& c : cases) {
    const detail::Token t = detail::parseToken(c.token);
    EXPECT_EQ(t.name, c.name) << c.token;
    EXPECT_EQ(t.before, c.before) << c.token;
    EXPECT_EQ(t.after, c.after) << c.token;
  }
  EXPECT_EQ(detail::trimTokenAffix("::a:b::"), "a:b");
}

TEST(RuleHelpers, TokenRegex) {
  const std::pair<const char*, const char*> cases[] = {
      {"id", "(?P<id>[0-9]+)"},
      {"id_product", "(?P<id_product>[0-9]+)"},
      {"id_category", "(?P<id_category>[0-9]+)"},
      {"id_product_attribute", "(?P<id_product_attribute>[0-9]+)"},
      {"-:id_product_attribute", "(?:-(?P<id_product_attribute>[0-9]+))?"},
      {"id_lang", "[0-9]+"},
      {"rewrite", "(?P<rewrite>[^/]+)"},
      {"-:rewrite", "-(?P<rewrite>[^/]+)"},  // never optional
      {"/:categories:/", "(?:/(?:[^/]+/)*[^/]+/)?"},
      {"categories", "(?:(?:[^/]+/)*[^/]+)?"},
      {"category:/", "(?:[^/]+/)+"},
      {"x:category:/", "(?:[^/]+/)+"},  // the text in front is dropped
      {"category", "[^/]+"},
      {"/:category", "(?:/[^/]+)?"},
      {"ean13", R"((?:[0-9A-Za-z\x80-\xff]*)?)"},  // optional without a colon
      {"-:ean13", R"((?:-[0-9A-Za-z\x80-\xff]*)?)"},
      {".:ean13:.", R"((?:\.[0-9A-Za-z\x80-\xff]*\.)?)"},
      // The shop's own expressions: possibly empty, made optional by their affixes.
      {"reference", "[_a-zA-Z0-9\\x80-\\xff-]*"},
      {"m:manufacturer:-", "(?:m[_a-zA-Z0-9\\x80-\\xff-]*-)?"},
      {"-:tags", "(?:-[a-zA-Z0-9\\x80-\\xff-]*)?"},
      {"price", "[0-9.,]*"},
      {"foo", "[^/]+"},
      {"x:foo", "(?:[^/]+)?"},
      {"", "[^/]+"},
      {"slide", "sl(?P<id>[0-9]+)e"},
      {"(:id:)", R"((?:\((?P<id>[0-9]+)\))?)"},
  };
  for (const auto& [token, want] : cases) EXPECT_EQ(detail::tokenRegex(token), want) << token;
}

TEST(CompileRouteRule, RepeatedGroups) {
  // Two groups of one name compile; the later one decides.
  auto route = CompileProductRoute("/{id_product}/{id}-{rewrite}/{rewrite}.html");
  ASSERT_TRUE(route) << route.error().Message();
  // The groups capture 5 then 7, and "first" then "second"; the last of each is kept.
  auto m = route->MatchInfo("/5/7-first/second.html");
  ASSERT_TRUE(m);
  EXPECT_EQ(m->ID, 7);
  EXPECT_EQ(m->Slug, "second");
  // An empty capture does not overwrite: {id} is optional here.
  auto optional = CompileCategoryRoute("/{id}/{:id}x-{rewrite}");
  ASSERT_TRUE(optional) << optional.error().Message();
  // "{:id}" has a colon and may match nothing. In "/4/x-name" it does, so the 4 from the first
  // group stands.
  auto c = optional->MatchInfo("/4/x-name");
  ASSERT_TRUE(c);
  EXPECT_EQ(c->ID, 4);
}

}  // namespace
}  // namespace storefront::prestashop::routes
