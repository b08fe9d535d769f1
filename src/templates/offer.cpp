#include "templates/offer.hpp"

#include <algorithm>
#include <cctype>
#include <cmath>
#include <cstdio>
#include <string>

namespace storefront::templates {
namespace {

// A swatch colour as the shop stores it ("#aa0000"); anything else draws no swatch, so
// no stored text reaches the style attribute.
bool IsHexColor(std::string_view c) {
  // Accepts the short and long forms, so "#a00" and "#aa0000" pass while "red" and "#aa00" fail.
  // Checking the length first also ensures that c[0] exists.
  if (c.size() != 4 && c.size() != 7) return false;
  if (c[0] != '#') return false;
  // The cast is needed because isxdigit is undefined for negative values, which a non-ASCII byte
  // in a signed char would be.
  for (char ch : c.substr(1))
    if (!std::isxdigit(static_cast<unsigned char>(ch))) return false;
  return true;
}

// `text` with each `from` replaced by `to`.
std::string ReplaceAll(std::string_view text, std::string_view from, std::string_view to) {
  std::string out;
  for (std::size_t at; (at = text.find(from)) != std::string_view::npos;) {
    out.append(text.substr(0, at)).append(to);
    text.remove_prefix(at + from.size());
  }
  out.append(text);
  return out;
}

// Adds one field to the form that is currently open, so it must be called between that form's
// OpenEnd and Close. An input is a void element and gets no Close.
void Hidden(html::Writer& w, html::Literal name, std::string_view value) {
  w.OpenStart("input");
  w.Attr("type", "hidden");
  w.Attr("name", name);
  w.AttrText("value", value);
  w.OpenEnd();
}

void WriteReduction(html::Writer& w, const viewmodel::Offer& o, html::Literal regularClass,
                    html::Literal badgeClass, const Translator& t) {
  // The reduction text decides for the whole group: without it the regular price is left out too,
  // even if one is set.
  if (o.ReductionText.empty()) return;
  // Screen readers often do not announce struck-out text, so hidden words tell the old price from
  // the current one.
  w.Open("span", "sr-only");
  w.Text(t("Regular price"));
  w.Close("span");
  w.Element("s", regularClass, o.RegularPriceText);
  w.Element("span", badgeClass, o.ReductionText);
}

void WriteAvailability(html::Writer& w, const viewmodel::Offer& o, const Translator& t) {
  using Stock = viewmodel::Offer::Stock;
  if (!o.AvailabilityText.empty()) {
    w.OpenStart("p");
    if (o.Availability == Stock::InStock) {
      w.Attr("class", "product-availability mt-4 text-sm text-emerald-300");
    } else if (o.Availability == Stock::BackOrder) {
      w.Attr("class", "product-availability mt-4 text-sm text-amber-300");
    } else {
      w.Attr("class", "product-availability mt-4 text-sm text-rose-300");
    }
    w.OpenEnd();
    w.Text(o.LastItems ? t(o.AvailabilityText) : std::string_view(o.AvailabilityText));
    w.Close("p");
  }
  if (o.ShownQuantity) {
    w.Open("p", "product-quantities mt-1 text-xs text-stone-400");
    w.Element("span", "label", t("In stock"));
    w.Text(" ");
    w.OpenStart("span");
    w.AttrText("data-stock", std::to_string(*o.ShownQuantity));
    w.OpenEnd();
    w.Text(std::to_string(*o.ShownQuantity));
    w.Text(" ");
    w.Text(t(o.QuantityPlural ? "Items" : "Item"));
    w.Close("span");
    w.Close("p");
  }
  if (!o.AvailableDate.empty()) {
    w.Open("p", "mt-1 text-xs text-stone-400");
    w.Text(t("Availability date:"));
    w.Text(" ");
    w.Text(o.AvailableDate);
    w.Close("p");
  }
  if (o.OnlineOnly) w.Element("p", "mt-1 text-xs font-semibold text-amber-300", t("Online only"));
}

}  // namespace

void WriteFlags(html::Writer& w, const viewmodel::Offer& o, const Translator& t) {
  if (o.Flags.empty()) return;
  w.Open("ul", "product-flags mb-3 flex flex-wrap gap-2");
  for (const auto& f : o.Flags) {
    w.OpenStart("li");
    w.AttrText("class", "product-flag " + f.Type +
                            " rounded-full bg-stone-100 px-2.5 py-0.5 text-xs font-semibold "
                            "uppercase tracking-wide text-stone-900");
    w.OpenEnd();
    // The discount's label is the reduction and the out-of-stock one the shop's own text.
    w.Text(f.Type == "discount" || f.Type == "out_of_stock" ? f.Label : t(f.Label));
    w.Close("li");
  }
  w.Close("ul");
}

void WriteOfferPrice(html::Writer& w, const viewmodel::Offer& o, const Translator& t) {
  if (o.PriceVisible) {
    w.Open("div", "product-prices mt-3");
    w.Open("div", "flex flex-wrap items-baseline gap-x-3 gap-y-1");
    w.OpenStart("p");
    w.Attr("class", "product-price font-serif text-5xl tabular-nums text-amber-200");
    w.AttrText("data-amount", o.PriceAmount);
    w.AttrText("data-currency", o.CurrencyISO);
    w.OpenEnd();
    w.Text(o.PriceText);
    w.Close("p");
    WriteReduction(
        w, o, "regular-price text-lg tabular-nums text-stone-400",
        "discount rounded-full bg-rose-500/90 px-2.5 py-0.5 text-sm font-semibold text-white", t);
    w.Close("div");
    if (!o.UnitPrice.empty()) {
      w.Element("p", "product-unit-price mt-1 text-sm tabular-nums text-stone-300", o.UnitPrice);
    }
    if (!o.NoPackPrice.empty()) {
      w.Open("p", "product-pack-price mt-1 text-sm text-stone-400");
      w.Text(ReplaceAll(t("Instead of %price%"), "%price%", o.NoPackPrice));
      w.Close("p");
    }
    if (!o.Ecotax.empty()) {
      w.Open("p", "price-ecotax mt-1 text-xs text-stone-400");
      w.Text(ReplaceAll(t("Including %amount% for ecotax"), "%amount%", o.Ecotax));
      if (!o.ReductionText.empty()) {
        w.Text(" ");
        w.Text(t("(not impacted by the discount)"));
      }
      w.Close("p");
    }
    if (!o.TaxLabel.empty()) w.Element("p", "tax-label mt-1 text-xs text-stone-400", t(o.TaxLabel));
    w.Close("div");
  }
  WriteAvailability(w, o, t);
}

void WriteOfferOptions(html::Writer& w, const std::vector<viewmodel::OptionGroup>& groups,
                       const Translator& t) {
  if (groups.empty()) return;
  w.Open("div", "product-variants mt-6 space-y-4");
  for (const auto& g : groups) {
    using Kind = viewmodel::OptionGroup::Kind;
    if (g.Type == Kind::Select) {
      // A GET form of the shop's "group[<group id>]" fields: this group's value from the
      // select, the other groups' chosen values kept. Only the button sends it: a list
      // stepped through by arrow keys must not leave the page at each step.
      w.OpenStart("form");
      w.Attr("class", "product-variant");
      w.Attr("method", "get");
      w.Attr("data-variant-form", "");
      w.OpenEnd();
      for (const auto& other : groups) {
        if (other.ID == g.ID) continue;
        for (const auto& v : other.Values) {
          if (v.Selected) {
            w.OpenStart("input");
            w.Attr("type", "hidden");
            w.AttrText("name", "group[" + std::to_string(other.ID) + "]");
            w.AttrText("value", std::to_string(v.AttributeID));
            w.OpenEnd();
          }
        }
      }
      w.OpenStart("label");
      w.Attr("class", "eyebrow block text-stone-400");
      w.AttrText("for", "group-" + std::to_string(g.ID));
      w.OpenEnd();
      w.Text(g.Name);
      w.Close("label");
      w.Open("div", "mt-2 flex gap-2");
      w.OpenStart("select");
      w.Attr("class",
             "min-w-0 flex-1 rounded-xl border border-stone-700 bg-stone-950 px-3 py-2 text-sm "
             "text-stone-100");
      w.AttrText("id", "group-" + std::to_string(g.ID));
      w.AttrText("name", "group[" + std::to_string(g.ID) + "]");
      w.OpenEnd();
      for (const auto& v : g.Values) {
        w.OpenStart("option");
        w.AttrText("value", std::to_string(v.AttributeID));
        if (v.Selected) w.BoolAttr("selected");
        w.OpenEnd();
        w.Text(v.Name);
        w.Close("option");
      }
      w.Close("select");
      w.OpenStart("button");
      w.Attr("type", "submit");
      w.Attr("class",
             "rounded-xl border border-stone-700 px-3 py-2 text-sm text-stone-200 "
             "hover:border-amber-400/60");
      w.Attr("data-variant-submit", "");
      w.OpenEnd();
      w.Text(t("Choose"));
      w.Close("button");
      w.Close("div");
      w.Close("form");
      continue;
    }
    w.Open("fieldset", "product-variant");
    w.Element("legend", "eyebrow text-stone-400", g.Name);
    w.Open("ul", "mt-2 flex flex-wrap gap-2");
    for (const auto& v : g.Values) {
      w.Open("li");
      w.OpenStart("a");
      w.AttrURL("href", v.URL);
      w.AttrText("data-group", std::to_string(g.ID));
      w.AttrText("data-attribute", std::to_string(v.AttributeID));
      const bool swatch = g.Type == Kind::Color && IsHexColor(v.Color);
      if (swatch) {
        w.Attr("class", "variant-swatch");
      } else {
        w.Attr("class", "variant-chip");
      }
      if (v.Selected) w.Attr("aria-current", "true");
      if (!v.Available) w.Attr("data-unavailable", "");
      if (swatch) w.AttrText("title", v.Name);
      w.OpenEnd();
      if (swatch) {
        // Drawn as a filled circle: the colour is an attribute, never a style text.
        w.Static("<svg class=\"size-full\" viewBox=\"0 0 32 32\" aria-hidden=\"true\">");
        w.OpenStart("circle");
        w.Attr("cx", "16");
        w.Attr("cy", "16");
        w.Attr("r", "16");
        w.AttrText("fill", v.Color);
        w.OpenEnd();
        w.Static("</circle></svg>");
        w.Element("span", "sr-only", v.Name);
      } else {
        w.Text(v.Name);
      }
      w.Close("a");
      w.Close("li");
    }
    w.Close("ul");
    w.Close("fieldset");
  }
  w.Close("div");
}

void WriteCartForm(html::Writer& w, const viewmodel::Offer& o, const Translator& t) {
  if (!o.CanOrder || o.CartAction.empty()) return;
  w.OpenStart("form");
  w.Attr("class", "add-to-cart mt-8 border-t border-stone-800 pt-6");
  w.Attr("method", "post");
  w.AttrURL("action", o.CartAction);
  w.OpenEnd();
  Hidden(w, "token", o.Token);
  Hidden(w, "id_product", std::to_string(o.ProductID));
  Hidden(w, "id_product_attribute", std::to_string(o.CombinationID));
  Hidden(w, "add", "1");
  const std::string minimal = std::to_string(o.MinimalQuantity);
  w.OpenStart("label");
  w.Attr("class", "eyebrow block text-stone-400");
  w.Attr("for", "quantity_wanted");
  w.OpenEnd();
  w.Text(t("Quantity"));
  w.Close("label");
  w.OpenStart("input");
  w.Attr("class",
         "mt-2 mb-4 w-24 rounded-xl border border-stone-700 bg-stone-950 px-3 py-2 text-sm "
         "tabular-nums text-stone-100");
  w.Attr("type", "number");
  w.Attr("id", "quantity_wanted");
  w.Attr("name", "qty");
  w.AttrText("value", minimal);
  w.AttrText("min", minimal);
  w.OpenEnd();
  w.OpenStart("button");
  w.Attr("type", "submit");
  w.Attr("class",
         "w-full cursor-pointer rounded-full bg-amber-400 px-6 py-3.5 text-sm font-semibold "
         "text-stone-950 shadow-lg shadow-amber-500/20 transition hover:bg-amber-300 "
         "focus-visible:outline-2 focus-visible:outline-offset-2 focus-visible:outline-amber-300 "
         "disabled:cursor-wait disabled:opacity-70");
  w.OpenEnd();
  w.Text(t("Add to cart"));
  w.Close("button");
  if (o.MinimalQuantity > 1) {
    w.Open("p", "product-minimal-quantity mt-3 text-xs text-stone-400");
    w.Text(ReplaceAll(t("The minimum purchase order quantity for the product is %quantity%."),
                      "%quantity%", minimal));
    w.Close("p");
  }
  w.Close("form");
}

void WriteVolumeDiscounts(html::Writer& w, const viewmodel::Offer& o, const Translator& t) {
  if (o.VolumeDiscounts.empty()) return;
  w.Open("section", "product-discounts mt-6");
  w.Element("h3", "product-discounts-title eyebrow text-stone-400", t("Volume discounts"));
  w.Open("table", "table-product-discounts mt-2 w-full text-left text-sm tabular-nums");
  w.Open("thead", "text-stone-400");
  w.Open("tr");
  w.Element("th", "py-1 font-medium", t("Quantity"));
  w.Element("th", "py-1 font-medium", t(o.DiscountShowsPrice ? "Unit price" : "Unit discount"));
  w.Element("th", "py-1 font-medium", t("You Save"));
  w.Close("tr");
  w.Close("thead");
  w.Open("tbody", "text-stone-200");
  for (const auto& d : o.VolumeDiscounts) {
    const std::string quantity = std::to_string(d.Quantity);
    w.OpenStart("tr");
    w.Attr("class", "border-t border-stone-800");
    w.AttrText("data-discount-type", d.Percentage ? "percentage" : "amount");
    w.AttrText("data-discount", d.RealValue);
    w.AttrText("data-discount-quantity", quantity);
    w.OpenEnd();
    w.Element("td", "py-1", quantity);
    w.Element("td", "py-1", d.Discount);
    w.Element("td", "py-1", d.Save);
    w.Close("tr");
  }
  w.Close("tbody");
  w.Close("table");
  w.Close("section");
}

std::string FileSize(std::int64_t bytes) {
  if (bytes <= 0) return "0";
  // Tools::formatBytes: the size in its largest unit, rounded to two decimals as PHP
  // prints a float (no trailing zeros).
  static constexpr const char* kUnits[] = {"B", "KB", "MB", "GB", "TB"};
  const double base = std::log(static_cast<double>(bytes)) / std::log(1024.0);
  const int unit = std::min(4, static_cast<int>(std::floor(base)));
  const double value = std::round(std::pow(1024.0, base - std::floor(base)) * 100.0) / 100.0;
  char buf[32];
  std::snprintf(buf, sizeof buf, "%.2f", value);
  std::string text(buf);
  while (text.back() == '0') text.pop_back();
  if (text.back() == '.') text.pop_back();
  return text + kUnits[unit];
}

void WriteCardPrice(html::Writer& w, const viewmodel::Offer& o, const Translator& t) {
  if (!o.PriceVisible) return;
  w.Open("div", "product-price-and-shipping flex flex-wrap items-baseline gap-x-2");
  // On a card the old price and badge come before the current price, the reverse of the product
  // page. Availability is not shown here.
  WriteReduction(
      w, o, "regular-price text-sm tabular-nums text-slate-500",
      "discount rounded-full bg-rose-500/90 px-2 py-0.5 text-xs font-semibold text-white", t);
  w.Element("p", "price text-lg font-semibold tabular-nums text-emerald-300", o.PriceText);
  w.Close("div");
}

void WriteCardStock(html::Writer& w, const viewmodel::Offer& o, const Translator& t) {
  if (o.Availability != viewmodel::Offer::Stock::OutOfStock) return;
  for (const auto& f : o.Flags) {
    if (f.Type == "out_of_stock" && !f.Label.empty()) return;
  }
  w.Element("p", "product-availability text-sm font-medium text-rose-300",
            o.AvailabilityText.empty() ? t("Out of stock") : std::string_view(o.AvailabilityText));
}

void WriteCardCartButton(html::Writer& w, const viewmodel::Offer& o, const Translator& t) {
  if (!o.CanOrder || o.CartAction.empty()) return;
  w.OpenStart("form");
  w.Attr("class", "card-add-to-cart");
  w.Attr("method", "post");
  w.AttrURL("action", o.CartAction);
  w.OpenEnd();
  Hidden(w, "token", o.Token);
  Hidden(w, "id_product", std::to_string(o.ProductID));
  Hidden(w, "id_product_attribute", "0");
  Hidden(w, "add", "1");
  Hidden(w, "qty", std::to_string(o.MinimalQuantity));
  w.OpenStart("button");
  w.Attr("type", "submit");
  w.Attr("class",
         "relative z-10 cursor-pointer rounded-full bg-emerald-400 px-4 py-2 text-xs "
         "font-semibold text-slate-950 transition hover:bg-emerald-300");
  w.OpenEnd();
  w.Text(t("Add to cart"));
  w.Close("button");
  w.Close("form");
}

}  // namespace storefront::templates
