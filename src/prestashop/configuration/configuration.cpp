#include "prestashop/configuration/configuration.hpp"

#include <fmt/format.h>

#include "core/text.hpp"

namespace storefront::prestashop::configuration {

std::optional<std::string_view> Values::Get(std::string_view name) const {
  const auto it = plain_.find(name);
  if (it == plain_.end()) return std::nullopt;
  return std::string_view(it->second);
}

std::optional<std::string_view> Values::Lang(std::string_view name, std::int64_t lang) const {
  const auto it = lang_.find(name);
  if (it == lang_.end()) return std::nullopt;
  const auto v = it->second.find(lang);
  if (v == it->second.end()) return std::nullopt;
  return std::string_view(v->second);
}

std::map<std::int64_t, std::string> Values::Langs(std::string_view name) const {
  const auto it = lang_.find(name);
  return it == lang_.end() ? std::map<std::int64_t, std::string>{} : it->second;
}

std::string Values::Text(std::string_view name, std::string_view fallback) const {
  return std::string(Get(name).value_or(fallback));
}

std::int64_t Values::Int(std::string_view name, std::int64_t fallback) const {
  const auto v = Get(name);
  return v ? PhpIntCast(*v) : fallback;
}

bool Values::Flag(std::string_view name, bool fallback) const {
  const auto v = Get(name);
  return v ? !v->empty() && *v != "0" : fallback;
}

void Values::Set(std::string name, std::int64_t lang, std::string value) {
  if (lang == 0) {
    plain_[std::move(name)] = std::move(value);
  } else {
    lang_[std::move(name)][lang] = std::move(value);
  }
}

Table::Table(std::vector<Row> rows) {
  for (Row& r : rows) {
    first_.try_emplace(r.Name, r.Value);
    Levels& k = keys_[r.Name];
    k.lang = r.Lang != 0;
    if (r.Shop != 0) {
      k.shop[{r.Shop, r.Lang}] = std::move(r.Value);
    } else if (r.ShopGroup != 0) {
      k.group[{r.ShopGroup, r.Lang}] = std::move(r.Value);
    } else {
      k.global[r.Lang] = std::move(r.Value);
    }
  }
}

Values Table::ForShop(std::int64_t shop, std::int64_t shopGroup) const {
  Values out;
  for (const auto& [name, k] : keys_) {
    // Configuration::get asks one language: 0 for a key without language values.
    std::map<std::int64_t, const std::string*> chosen;
    for (const auto& [lang, v] : k.global) chosen[lang] = &v;
    if (shopGroup != 0) {
      for (const auto& [key, v] : k.group)
        if (key.first == shopGroup) chosen[key.second] = &v;
    }
    if (shop != 0) {
      for (const auto& [key, v] : k.shop)
        if (key.first == shop) chosen[key.second] = &v;
    }
    for (const auto& [lang, v] : chosen) {
      if ((lang != 0) == k.lang) out.Set(name, lang, *v);
    }
  }
  return out;
}

std::optional<std::string_view> Table::FirstValue(std::string_view name) const {
  const auto it = first_.find(name);
  if (it == first_.end()) return std::nullopt;
  return std::string_view(it->second);
}

sql::Task<Result<Table>> LoadTable(const RequestContext& ctx, const sql::DB& db,
                                   std::string_view prefix) {
  const std::string query = fmt::format(
      "SELECT c.name, cl.id_lang, IF(cl.id_lang IS NULL, c.value, cl.value) AS value, "
      "c.id_shop_group, c.id_shop FROM {0}configuration c "
      "LEFT JOIN {0}configuration_lang cl ON cl.id_configuration = c.id_configuration "
      "ORDER BY c.id_configuration, cl.id_lang",
      prefix);
  auto rows = co_await db.Query(ctx, query);
  if (!rows) co_return Fail(Wrap("read configuration", rows.error()));
  std::vector<Row> out;
  out.reserve(rows->size());
  for (const sql::Row& r : *rows) {
    out.push_back(Row{r.Text("name"), r.Int64("id_lang"), r.Int64("id_shop_group"),
                      r.Int64("id_shop"), r.Text("value")});
  }
  co_return Table(std::move(out));
}

}  // namespace storefront::prestashop::configuration
