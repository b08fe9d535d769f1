// Our product and category pages against the shop's own page for the same address, field
// by field, over the whole demo catalogue in every language: each product, each of its
// combinations, each category, and the category addresses the shop links to for paging
// and sorting. The addresses come from the shop's database (built as Link::getProductLink
// and the category rule build them) and from the shop's own category pages.
//
// A field is one entry of `fields`: a name, the kind of page it is read on, one function
// that reads it from the shop's markup (the classic theme) and one that reads it from ours,
// both returning the text a shopper sees, normalised alike. Our pages in the shop's own
// theme (the default for a classic-based shop) are read by the shop's function too. The per-field table goes to
// stdout and $SF_SHOP_DIR/compare.md, every difference to compare-differences.txt there.
// A field differs today only with a line in `known`; every other field matches on every
// page, and a known field that now matches everywhere fails until its line is removed.
import assert from "node:assert/strict";
import { existsSync, writeFileSync } from "node:fs";
import { join } from "node:path";
import { before, describe, test } from "node:test";

import { direct, document, domain, follow, publicURL, query, via } from "./lib.mjs";

// What differs today, by field, and why.
const known = {
  hreflang: "we add x-default (the default language's address); the shop writes none",
};

// ---------------------------------------------------------------------------------------
// Reading a page.

// Blanks of every kind (the shop's and ICU's no-break and narrow spaces in prices
// included) become one space, so "22,94 €" reads the same whichever space it carries.
const norm = (s) => (s ?? "").replace(/[\s\u00a0\u202f\u2009]+/g, " ").trim();

// The visible text of an element, without the theme's icon ligatures (<i class=
// "material-icons">search</i>) or scripts.
function text(el) {
  if (!el) return "";
  let out = "";
  const walk = (node) => {
    for (const child of node.childNodes) {
      if (child.nodeType === 3) out += child.textContent;
      else if (child.nodeType === 1 && !child.matches("i.material-icons, script, style")) walk(child);
    }
  };
  walk(el);
  return norm(out);
}

// An element's own text, without that of its children.
const ownText = (el) =>
  el
    ? norm(
        [...el.childNodes]
          .filter((n) => n.nodeType === 3)
          .map((n) => n.textContent)
          .join(" "),
      )
    : "";

const attr = (el, name) => norm(el?.getAttribute(name) ?? "");
const all = (root, sel) => (root ? [...root.querySelectorAll(sel)] : []);
const one = (root, sel) => root?.querySelector(sel) ?? null;

// A link as the address it leads to: absolute, its query in a fixed order (the shop
// reads parameters by name), without the fragment (the browser keeps that to itself).
function link(href, base) {
  if (!href) return "";
  let u;
  try {
    u = new URL(href, base);
  } catch {
    return `(not an address: ${href})`;
  }
  u.hash = "";
  u.searchParams.sort();
  return u.href;
}

const meta = (side, key) => attr(one(side.doc, `meta[name="${key}"], meta[property="${key}"]`), "content");

// The image a picture shows, by id: /{id}-{type}/{name}.jpg (friendly) or
// /img/p/1/2/12-{type}.jpg (plain); a no-picture image has none.
function imageID(src) {
  if (!src) return "";
  const m = /\/(\d+)-[a-z_]+(?:\/[^/]*)?\.(?:jpe?g|png|gif|webp|avif)$/.exec(new URL(src, publicURL).pathname);
  return m ? m[1] : "no picture";
}

// The product a product address names: the id before the optional combination and the
// rewrite, as the shop's product rule writes it.
function productIDOf(href, base) {
  if (!href) return "";
  const last = new URL(href, base).pathname.split("/").pop();
  return /^(\d+)-.*\.html$/.exec(last)?.[1] ?? "";
}

// A discount as its amount: "Save 20%" (the shop's price block), "-20%" (a flag or our
// badge) and "Save €2.00" all read as the amount after the words and the sign.
const amount = (s) =>
  norm(s)
    .replace(/^[^\d\p{Sc}\-−]*/u, "")
    .replace(/^[-−]\s*/, "");

// Whole numbers in a text, thousands separators dropped: "Showing 1-12 of 1,234" -> 1 12 1234.
const numbers = (s) => (norm(s).match(/\d+(?:[.,\s]\d{3})*/g) ?? []).map((n) => n.replace(/\D/g, ""));

// The page's structured data item of a type; a block that does not parse is reported
// when no other block has the item.
function jsonLD(side, type) {
  let broken = null;
  for (const s of all(side.doc, 'script[type="application/ld+json"]')) {
    let data;
    try {
      data = JSON.parse(s.textContent);
    } catch (e) {
      broken ??= `(invalid JSON: ${e.message})`;
      continue;
    }
    for (const item of [data, ...(data?.["@graph"] ?? [])]) if (item?.["@type"] === type) return item;
  }
  return broken;
}

const list = (items) => items.filter((x) => x !== "").join("; ");
const byNumber = (a, b) => parseInt(a, 10) - parseInt(b, 10) || (a < b ? -1 : a > b ? 1 : 0);

// ---------------------------------------------------------------------------------------
// The fields. kind: "any" (every address, the answer itself), "page" (product and category
// pages), "product" or "category". shop and ours take a side: { status, path, doc, base,
// label }; label(text) is the text, or a placeholder on pages in a language the shop has
// no theme catalogue for (see untranslated below), so a theme label is compared in
// English and its presence everywhere.

// opts.empty: why the field may read nothing on every page of the demo (else a field
// empty on both sides everywhere fails: its extractors have stopped finding it).
const field = (name, kind, shop, ours = shop, opts = {}) => ({ name, kind, shop, ours, ...opts });

const crumbs = (side, items, textOf) =>
  list(
    items.map((li, i) => {
      const a = one(li, "a");
      const t = textOf(li);
      // The first entry is the home page, whose title is the theme's "Home" label.
      return `${i === 0 ? side.label(t) : t}${a ? ` <${link(a.getAttribute("href"), side.base)}>` : ""}`;
    }),
  );

// The selector's groups: "Size: S*, M; Color: White, Black*" (* the selected value).
function shopCombinations(side) {
  return list(
    all(side.doc, ".product-variants .product-variants-item").map((item) => {
      const select = one(item, "select");
      let name;
      let values;
      if (select) {
        name = attr(select, "aria-label");
        values = all(select, "option").map((o) => `${text(o)}${o.hasAttribute("selected") ? "*" : ""}`);
      } else {
        const inputs = all(item, "input[type=radio]");
        values = inputs.map((i) => `${attr(i, "title")}${i.hasAttribute("checked") ? "*" : ""}`);
        // "Color: Black": the group's name, the theme's ": " and the selected value.
        const selected = inputs.filter((i) => i.hasAttribute("checked")).map((i) => attr(i, "title"));
        name = text(one(item, ".control-label"));
        for (const s of selected) if (name.endsWith(s)) name = norm(name.slice(0, -s.length));
        name = name.replace(/\s*:$/, "");
      }
      return `${name}: ${values.join(", ")}`;
    }),
  );
}

function ourCombinations(side) {
  return list(
    all(side.doc, ".product-variants .product-variant").map((group) => {
      const select = one(group, "select");
      if (select) {
        const values = all(select, "option").map((o) => `${text(o)}${o.hasAttribute("selected") ? "*" : ""}`);
        return `${text(one(group, "label"))}: ${values.join(", ")}`;
      }
      const values = all(group, "li a").map((a) => `${text(a)}${attr(a, "aria-current") === "true" ? "*" : ""}`);
      return `${text(one(group, "legend"))}: ${values.join(", ")}`;
    }),
  );
}

// Our product's pictures: the images of the page's content before its name, the first
// the cover (our markup has no class of its own for them).
function ourPictures(side) {
  const out = [];
  for (const el of all(side.doc, "main img, main h1")) {
    if (el.tagName === "H1") break;
    out.push(imageID(el.getAttribute("src")));
  }
  return out;
}

function shopGallery(side) {
  const cover = imageID(attr(one(side.doc, ".product-cover img"), "src"));
  return list(
    all(side.doc, ".product-images img")
      .map((img) => imageID(img.getAttribute("src")))
      .filter((id) => id !== cover),
  );
}

// The shop's templates escape texts for HTML inside their JSON ("&#039;"); a JSON text is
// compared as the text it stands for.
const entities = { amp: "&", lt: "<", gt: ">", quot: '"', apos: "'", nbsp: "\u00a0" };
const jsonText = (v) =>
  norm(
    String(v ?? "").replace(/&(#x[0-9a-f]+|#\d+|[a-z]+);/gi, (m, e) => {
      if (e[0] !== "#") return entities[e.toLowerCase()] ?? m;
      const hex = e[1] === "x" || e[1] === "X";
      return String.fromCodePoint(parseInt(e.slice(hex ? 2 : 1), hex ? 16 : 10));
    }),
  );

// A machine-read amount as the number it is: "10.8" and "10.80" are one price.
const decimal = (v) => {
  const t = norm(String(v ?? ""));
  return t !== "" && Number.isFinite(Number(t)) ? String(Number(t)) : t;
};

function productData(item) {
  if (item === null || typeof item === "string") return item ?? "";
  const offer = [item.offers].flat()[0] ?? {};
  return list([
    `name=${jsonText(item.name)}`,
    `sku=${jsonText(item.sku)}`,
    `brand=${jsonText(item.brand?.name)}`,
    `price=${decimal(offer.price)} ${jsonText(offer.priceCurrency)}`,
    `availability=${jsonText(offer.availability)}`,
  ]);
}

function breadcrumbData(side, item) {
  if (item === null || typeof item === "string") return item ?? "";
  return list(
    (item.itemListElement ?? []).map((e, i) => {
      const name = jsonText(e.name);
      return `${i === 0 ? side.label(name) : name} <${link(e.item, side.base)}>`;
    }),
  );
}

function shopCards(side) {
  return all(side.doc, "#js-product-list .product-miniature").map((card) => ({
    id: attr(card, "data-id-product"),
    name: text(one(card, ".product-title")),
    price: text(one(card, ".price")),
    regular: text(one(card, ".regular-price")),
    discount: amount(text(one(card, ".discount-product"))),
    link: link(attr(one(card, ".product-title a"), "href"), side.base),
  }));
}

function ourCards(side) {
  return all(side.doc, "main article.product-card").map((card) => {
    const href = attr(one(card, "a.product-card-link"), "href");
    return {
      id: productIDOf(href, side.base),
      name: text(one(card, "h3")),
      price: text(one(card, ".price")),
      regular: text(one(card, ".regular-price")),
      discount: amount(text(one(card, ".discount"))),
      link: link(href, side.base),
    };
  });
}

// One value per card, by product id, so a card is compared with the same product's.
const perCard = (cards, show) => list(cards.map((c) => `${c.id} ${show(c)}`).sort(byNumber));

const cardPrice = (c) => list([c.price, c.regular && `was ${c.regular}`, c.discount && `off ${c.discount}`]);

// The page list: "prev <url>; 1* <url>; 2 <url>; …; next <url>" (* the current page);
// previous and next by their rel, as their words are labels.
const pageList = (side, items, current) =>
  list(
    items.map((li) => {
      const a = one(li, "a");
      if (!a) return "…";
      const rel = attr(a, "rel");
      const label = rel === "prev" || rel === "next" ? rel : text(a);
      return `${label}${current(li, a) ? "*" : ""} <${link(a.getAttribute("href"), side.base)}>`;
    }),
  );

const shopPaging = (side) =>
  pageList(side, all(side.doc, "nav.pagination .page-list li"), (li) => li.classList.contains("current"));

// Ours is the nav in the content with page links (its label is translated).
function ourPaging(side) {
  const nav = all(side.doc, "main nav").find((n) => one(n, 'a[rel="prev"], a[rel="next"], a[aria-current="page"]'));
  return pageList(side, all(nav, "li"), (li, a) => attr(a, "aria-current") === "page");
}

const sortLinks = (side, anchors, current) =>
  list(
    anchors.map((a) => `${side.label(text(a))}${current(a) ? "*" : ""} <${link(a.getAttribute("href"), side.base)}>`),
  );

const namedLinks = (side, anchors) =>
  list(anchors.map((a) => `${text(a)} <${link(a.getAttribute("href"), side.base)}>`));

const headLinks = (side, sel, name) =>
  all(side.doc, sel).map((l) => `${attr(l, name)} <${link(l.getAttribute("href"), side.base)}>`);

const shopFlags = (side) =>
  list(
    // The discount flag carries the amount; the others ("New", "Pack", "Online only") are
    // the theme's labels.
    all(side.doc, "#content > .product-flags > li").map((li) =>
      /\d/.test(text(li)) ? amount(text(li)) : side.label(text(li)),
    ),
  );

// The product's details block as "label: value" lines; `value` reads one block.
const detail = (side, sel, value) => {
  const el = one(side.doc, sel);
  return el ? value(el) : "";
};

const stockText = (side, el) => {
  const m = /^(\d+)\s*(.*)$/.exec(text(el));
  return m ? `${m[1]} ${side.label(m[2])}` : text(el);
};

// The brand: where its link goes and what it shows (the logo's alt text, else the name).
const brand = (side) =>
  detail(side, ".product-manufacturer", (el) => {
    const a = one(el, "a");
    const img = one(a, "img");
    return `${img ? attr(img, "alt") : text(a)} <${link(attr(a, "href"), side.base)}>`;
  });

// The data sheet: "Composition: Cotton; Property: Short sleeves" (several values of one
// feature as they read, line breaks as blanks).
const dataSheet = (side) =>
  detail(side, "dl.data-sheet", (dl) =>
    list(all(dl, "dt").map((dt) => `${text(dt)}: ${text(dt.nextElementSibling)}`)),
  );

// Each file: its name, link, description and size ("Download (76B)" reads "76B").
const attachments = (side) =>
  list(
    all(side.doc, ".product-attachments .attachment").map((a) => {
      const first = one(a, "a");
      const size = /\(([^)]*)\)\s*$/.exec(text(all(a, "a").at(-1)))?.[1] ?? "";
      return `${text(first)} <${link(attr(first, "href"), side.base)}> ${text(one(a, "p"))} ${size}`;
    }),
  );

// The volume discounts: the middle column's heading, then "quantity: discount, saving".
const volumeDiscounts = (side) =>
  detail(side, ".product-discounts table", (table) =>
    list([
      side.label(text(all(table, "thead th")[1])),
      ...all(table, "tbody tr").map((tr) => {
        const [q, d, save] = all(tr, "td").map(text);
        return `${q}: ${d}, ${save}`;
      }),
    ]),
  );

// A pack's items: "name x5 €34.80 <link>".
const packItems = (side, items, nameLink) =>
  list(
    items.map((item) => {
      const a = one(item, nameLink);
      return `${text(a)} ${text(one(item, ".pack-product-quantity"))} ${text(one(item, ".pack-product-price"))} <${link(attr(a, "href"), side.base)}>`;
    }),
  );

// The accessories: "name €34.80 <link>" per card, in the page's order.
const accessories = (side, cards, nameLink) =>
  list(
    cards.map((card) => {
      const a = one(card, nameLink);
      return `${text(one(card, ".product-title"))} ${text(one(card, ".price"))} <${link(attr(a, "href"), side.base)}>`;
    }),
  );

const fields = [
  field("answer", "any", (s) => `${s.status} ${s.path}`),
  field("title", "page", (s) => text(one(s.doc, "head title"))),
  field("meta description", "page", (s) => meta(s, "description")),
  field("robots", "page", (s) => meta(s, "robots"), undefined, {
    empty: "the shop sends no robots tag on product and category pages (paged, sorted or not), nor do we",
  }),
  field("canonical", "page", (s) => link(attr(one(s.doc, 'link[rel="canonical"]'), "href"), s.base)),
  field("hreflang", "page", (s) => list(headLinks(s, 'link[rel="alternate"][hreflang]', "hreflang").sort())),
  field("head prev/next", "category", (s) => list(headLinks(s, 'link[rel="prev"], link[rel="next"]', "rel"))),
  ...["og:type", "og:title", "og:description", "og:url", "og:site_name", "og:image"].map((p) =>
    field(p, "page", (s) => (p === "og:url" || p === "og:image" ? link(meta(s, p), s.base) : meta(s, p))),
  ),
  field("product:price:amount", "product", (s) => decimal(meta(s, "product:price:amount"))),
  field("product:price:currency", "product", (s) => meta(s, "product:price:currency")),
  field(
    "breadcrumb",
    "page",
    (s) => crumbs(s, all(s.doc, "nav.breadcrumb li"), text),
    (s) => crumbs(s, all(s.doc, "body > nav ol > li"), (li) => text(one(li, "a, span:not([aria-hidden])"))),
  ),
  field(
    "name",
    "page",
    (s) => text(one(s.doc, "#main h1")),
    (s) => text(one(s.doc, "main h1")),
  ),

  // Product pages.
  field(
    "price",
    "product",
    (s) => text(one(s.doc, ".product-prices .current-price-value")),
    (s) => text(one(s.doc, ".product-prices .product-price")),
  ),
  field("regular price", "product", (s) => text(one(s.doc, ".product-prices .regular-price"))),
  field("discount", "product", (s) => amount(text(one(s.doc, ".product-prices .discount")))),
  field(
    "tax label",
    "product",
    (s) => s.label(ownText(one(s.doc, ".product-prices .tax-shipping-delivery-label"))),
    (s) => s.label(text(one(s.doc, ".product-prices .tax-label"))),
  ),
  field(
    "availability",
    "product",
    (s) => text(one(s.doc, "#product-availability")),
    (s) => text(one(s.doc, ".product-availability")),
    { empty: "every demo product is in stock and the shop's in-stock label is empty" },
  ),
  field(
    "flags",
    "product",
    shopFlags,
    (s) =>
      list(
        all(s.doc, "main .product-flags > li").map((li) =>
          /\d/.test(text(li)) ? amount(text(li)) : s.label(text(li)),
        ),
      ),
  ),
  field("combinations", "product", shopCombinations, ourCombinations),
  field(
    "quantities",
    "product",
    // "900 Items": the stock, then the theme's label.
    (s) => stockText(s, one(s.doc, ".product-quantities span")),
    (s) => stockText(s, one(s.doc, ".product-quantities span[data-stock]")),
  ),
  field("brand", "product", brand),
  field("reference", "product", (s) => text(one(s.doc, ".product-reference span:not(.label)"))),
  field("condition", "product", (s) => s.label(text(one(s.doc, ".product-condition span:not(.label)")))),
  field("data sheet", "product", dataSheet),
  field("attachments", "product", attachments),
  field("volume discounts", "product", volumeDiscounts),
  field(
    "pack contents",
    "product",
    (s) => packItems(s, all(s.doc, ".product-pack article"), ".pack-product-name a"),
    (s) => packItems(s, all(s.doc, ".product-pack .pack-product"), "a.pack-product-name"),
  ),
  field(
    "accessories",
    "product",
    (s) => accessories(s, all(s.doc, ".product-accessories .product-miniature"), ".product-title a"),
    (s) => accessories(s, all(s.doc, ".product-accessories article"), "a"),
  ),
  field("pack price", "product", (s) => {
    // "Instead of €245.40": the items bought one by one, the amount compared in every language.
    const t = text(one(s.doc, ".product-prices .product-pack-price"));
    const amount = /\p{Sc}\s?[\d.,]+|[\d.,]+\s?\p{Sc}/u.exec(t)?.[0] ?? "";
    return t ? `${amount} (${s.label(t)})` : "";
  }),
  field("eco-tax", "product", (s) => {
    // The theme's sentence, and the amount in it compared in every language.
    const t = text(one(s.doc, ".product-prices .price-ecotax"));
    const amount = /\p{Sc}\s?[\d.,]+|[\d.,]+\s?\p{Sc}/u.exec(t)?.[0] ?? "";
    return t ? `${amount} (${s.label(t)})` : "";
  }),
  field("unit price", "product", (s) => text(one(s.doc, ".product-unit-price"))),
  field("minimal quantity", "product", (s) => s.label(text(one(s.doc, ".product-minimal-quantity")))),
  field(
    "cover image",
    "product",
    (s) => imageID(attr(one(s.doc, ".product-cover img"), "src")),
    (s) => ourPictures(s)[0] ?? "",
  ),
  field("gallery images", "product", shopGallery, (s) => list(ourPictures(s).slice(1)), {
    empty: "in the demo each combination has one image of its own, and the other products one image",
  }),
  field("json-ld product", "product", (s) => productData(jsonLD(s, "Product"))),
  field("json-ld breadcrumb", "page", (s) => breadcrumbData(s, jsonLD(s, "BreadcrumbList"))),

  // Category pages.
  field(
    "count",
    "category",
    (s) => numbers(text(one(s.doc, "#js-product-list-top .total-products"))).join(" "),
    (s) => numbers(text(one(s.doc, ".listing-count"))).at(-1) ?? "",
  ),
  field(
    "range shown",
    "category",
    (s) => numbers(text(one(s.doc, "nav.pagination > div"))).join(" "),
    (s) => numbers(text(one(s.doc, ".listing-count"))).join(" "),
  ),
  field(
    "count text",
    "category",
    (s) => s.label(text(one(s.doc, "nav.pagination > div"))),
    (s) => s.label(text(one(s.doc, ".listing-count"))),
  ),
  field(
    "card names",
    "category",
    (s) => perCard(shopCards(s), (c) => c.name),
    (s) => perCard(ourCards(s), (c) => c.name),
  ),
  field(
    "card prices",
    "category",
    (s) => perCard(shopCards(s), cardPrice),
    (s) => perCard(ourCards(s), cardPrice),
  ),
  field(
    "card links",
    "category",
    (s) => perCard(shopCards(s), (c) => c.link),
    (s) => perCard(ourCards(s), (c) => c.link),
  ),
  field(
    "order",
    "category",
    (s) => shopCards(s).map((c) => c.id).join(" "),
    (s) => ourCards(s).map((c) => c.id).join(" "),
  ),
  field("paging", "category", shopPaging, ourPaging),
  field(
    "sort links",
    "category",
    (s) => sortLinks(s, all(s.doc, ".products-sort-order .dropdown-menu a"), (a) => a.classList.contains("current")),
    // Our sort links are the content's nofollow links (pages and cards have none).
    (s) => sortLinks(s, all(s.doc, 'main a[rel="nofollow"]'), (a) => attr(a, "aria-current") === "true"),
  ),
  field(
    "subcategories",
    "category",
    (s) => namedLinks(s, all(s.doc, "#subcategories .subcategory-name")),
    (s) => namedLinks(s, all(s.doc, "#subcategories li a")),
  ),
];

const applies = (f, page) =>
  f.kind === "any" || f.kind === page.kind || (f.kind === "page" && page.kind !== "address");

// ---------------------------------------------------------------------------------------
// The addresses.

const SHOP = 1; // the demo's one shop
// The shop's installation (www/) and where the tables go: tests/shop/run.sh sets it.
const shopDir = process.env.SF_SHOP_DIR;
if (!shopDir) throw new Error("SF_SHOP_DIR is not set: run these tests through tests/shop/run.sh");
// Categories listing at least this many products are also compared sorted by every order
// the shop offers, and with this many to a page.
const SORTED_FROM = 5;
const SMALL_PAGE = 4;

function catalogue() {
  for (const rule of ["product_rule", "category_rule"]) {
    const custom = query(`SELECT value FROM ps_configuration WHERE name = 'PS_ROUTE_${rule}' AND value <> ''`);
    assert.deepEqual(custom, [], `the shop has its own ${rule}; these addresses follow the default one`);
  }
  const langs = query(
    "SELECT l.id_lang, l.iso_code, l.locale FROM ps_lang l JOIN ps_lang_shop s ON s.id_lang = l.id_lang " +
      `AND s.id_shop = ${SHOP} WHERE l.active = 1 ORDER BY l.id_lang`,
  ).map(([id, iso, locale]) => ({ id, iso, locale }));
  // The language segment is there when the shop has more than one language.
  const prefix = (lang) => (langs.length > 1 ? `/${lang.iso}/` : "/");
  const products = query(
    "SELECT p.id_product, pl.id_lang, pl.link_rewrite, cl.link_rewrite, p.ean13, ps.customizable FROM ps_product p " +
      `JOIN ps_product_shop ps ON ps.id_product = p.id_product AND ps.id_shop = ${SHOP} ` +
      `JOIN ps_product_lang pl ON pl.id_product = p.id_product AND pl.id_shop = ${SHOP} ` +
      "JOIN ps_category_lang cl ON cl.id_category = ps.id_category_default AND cl.id_shop = pl.id_shop " +
      "AND cl.id_lang = pl.id_lang WHERE ps.active = 1 AND ps.visibility <> 'none' " +
      "ORDER BY p.id_product, pl.id_lang",
  );
  const combinations = new Map();
  for (const [product, ipa] of query(
    "SELECT pa.id_product, pa.id_product_attribute FROM ps_product_attribute pa " +
      "JOIN ps_product_attribute_shop s ON s.id_product_attribute = pa.id_product_attribute " +
      `AND s.id_shop = ${SHOP} ` +
      "ORDER BY pa.id_product, pa.id_product_attribute",
  )) {
    combinations.set(product, [...(combinations.get(product) ?? []), ipa]);
  }
  const categories = query(
    "SELECT c.id_category, cl.id_lang, cl.link_rewrite FROM ps_category c " +
      `JOIN ps_category_shop s ON s.id_category = c.id_category AND s.id_shop = ${SHOP} ` +
      `JOIN ps_category_lang cl ON cl.id_category = c.id_category AND cl.id_shop = ${SHOP} ` +
      "WHERE c.active = 1 AND c.id_parent <> 0 ORDER BY c.id_category, cl.id_lang",
  );
  const langByID = new Map(langs.map((l) => [l.id, l]));
  const pages = [];
  for (const [id, langID, rewrite, category, ean13, customizable] of products) {
    const lang = langByID.get(langID);
    if (!lang) continue;
    // {category:/}{id}{-:id_product_attribute}-{rewrite}{-:ean13}.html
    const address = (ipa) =>
      `${prefix(lang)}${category ? `${category}/` : ""}${id}${ipa ? `-${ipa}` : ""}-${rewrite}` +
      `${ean13 ? `-${ean13}` : ""}.html`;
    // A customizable product's page is the shop's own, handed over by the service.
    const shops = customizable !== "0";
    pages.push({ kind: "product", lang, path: address(null), shops });
    for (const ipa of combinations.get(id) ?? []) pages.push({ kind: "product", lang, path: address(ipa), shops });
  }
  for (const [id, langID, rewrite] of categories) {
    const lang = langByID.get(langID);
    if (lang) pages.push({ kind: "category", lang, path: `${prefix(lang)}${id}-${rewrite}`, base: true });
  }
  const perPage = parseInt(
    query("SELECT value FROM ps_configuration WHERE name = 'PS_PRODUCTS_PER_PAGE'")[0]?.[0] ?? "12",
    10,
  );
  return { langs, pages, perPage };
}

// Languages whose theme labels the shop shows untranslated: the theme's own are English,
// and any other needs the shop's catalogue for its locale (translations/<locale>), which
// the offline install leaves out. There the labels are compared by presence only.
function untranslatedLangs(langs) {
  const www = join(shopDir, "www");
  const missing = langs.filter((l) => !/^en\b/i.test(l.locale) && !existsSync(join(www, "translations", l.locale)));
  return new Set(missing.map((l) => l.iso));
}

// ---------------------------------------------------------------------------------------
// Fetching and reading.

async function inTurn(items, concurrency, fn) {
  let next = 0;
  await Promise.all(
    Array.from({ length: concurrency }, async () => {
      while (next < items.length) await fn(items[next++]);
    }),
  );
}

// The answer a shopper ends on (redirects followed) and what it shows.
async function visit(get, page, untranslated) {
  const r = await follow(get, page.path);
  const path = r.ended ? r.chain.at(-1).path : `(redirect loop from ${page.path})`;
  const status = r.ended ? r.last.status : 0;
  const doc = document(status === 200 ? r.last.body : "<html><head></head><body></body></html>");
  const side = {
    status,
    path,
    redirected: r.chain.length > 1,
    doc,
    base: new URL(path.startsWith("/") ? path : page.path, publicURL).href,
    label: untranslated.has(page.lang.iso) ? (t) => (t ? "‹theme label›" : "") : (t) => t,
  };
  return side;
}

// Our page in the shop's theme carries the theme's markup: the shop's extractor reads it.
const themed = (side) => one(side.doc, "body > main > section#wrapper") !== null;

function read(side, page, which) {
  const values = {};
  const as = which === "ours" && themed(side) ? "shop" : which;
  for (const f of fields) if (applies(f, page)) values[f.name] = f[as](side);
  return values;
}

// More addresses from a shop category page: its sort orders (for a category with enough
// products), its pages, and a small page size to page through.
function harvest(side, page, perPage) {
  const found = [];
  const add = (href) => {
    const u = new URL(href, side.base);
    if (u.host !== domain) return;
    found.push({ kind: "category", lang: page.lang, path: u.pathname + u.search, base: false });
  };
  const total = parseInt(numbers(text(one(side.doc, "#js-product-list-top .total-products")))[0] ?? "0", 10);
  for (const a of all(side.doc, "nav.pagination .page-list a")) add(a.getAttribute("href"));
  if (page.base) {
    if (total >= SORTED_FROM) {
      for (const a of all(side.doc, ".products-sort-order .dropdown-menu a")) add(a.getAttribute("href"));
      add(`${page.path}?resultsPerPage=${SMALL_PAGE}`);
    }
    // One page past the last: only the answer is compared there.
    const past = Math.max(1, Math.ceil(total / perPage)) + 1;
    found.push({ kind: "address", lang: page.lang, path: `${page.path}?page=${past}` });
  }
  const products = all(side.doc, "#js-product-list .product-miniature .product-title a").map(
    (a) => new URL(a.getAttribute("href"), side.base).pathname,
  );
  return { found, products };
}

// ---------------------------------------------------------------------------------------

const results = new Map(fields.map((f) => [f.name, { compared: 0, matches: 0, shown: 0, differ: [] }]));
const shopRefused = [];
const handedOver = [];
const shopLinks = new Set();
let compared = [];

function cell(s, max = 90) {
  let v = s === "" ? "(none)" : s;
  if (v.length > max) v = `${v.slice(0, max - 1)}…`;
  return v.replace(/\|/g, "\\|").replace(/\n/g, " ");
}

function table() {
  const counts = {};
  for (const p of compared) counts[p.kind] = (counts[p.kind] ?? 0) + 1;
  const lines = [
    `Our pages against the shop's for the same address: ${compared.length} addresses ` +
      `(${Object.entries(counts).map(([k, n]) => `${n} ${k}`).join(", ")}).`,
    "",
    "| field | pages compared | matches | % | first differing address | shop's value | ours |",
    "|---|---:|---:|---:|---|---|---|",
  ];
  for (const f of fields) {
    const r = results.get(f.name);
    const pct = r.compared ? ((100 * r.matches) / r.compared).toFixed(1) : "-";
    const d = r.differ[0];
    if (!d && !r.shown) {
      lines.push(`| ${f.name} | ${r.compared} | ${r.matches} | ${pct} | (empty on both sides everywhere) | | |`);
      continue;
    }
    const example = d ? [`\`${cell(d.path)}\``, cell(d.shop), cell(d.ours)] : ["", "", ""];
    lines.push(`| ${f.name} | ${r.compared} | ${r.matches} | ${pct} | ${example.join(" | ")} |`);
  }
  const reasons = Object.entries(known);
  if (reasons.length) {
    lines.push("", "Known differences:", "");
    for (const [name, reason] of reasons) lines.push(`- ${name}: ${reason}`);
  }
  return `${lines.join("\n")}\n`;
}

// Every difference, field by field, for whoever fixes one.
function differences() {
  const out = [];
  for (const f of fields) {
    const r = results.get(f.name);
    if (!r.differ.length) continue;
    out.push(`## ${f.name}: ${r.differ.length} of ${r.compared} pages differ`, "");
    for (const d of r.differ) out.push(d.path, `  shop: ${d.shop}`, `  ours: ${d.ours}`);
    out.push("");
  }
  return `${out.join("\n")}\n`;
}

describe("our pages against the shop's own, field by field", () => {
  before(async () => {
    const { langs, pages, perPage } = catalogue();
    const untranslated = untranslatedLangs(langs);
    const seen = new Set(pages.map((p) => p.path));
    const shopValues = new Map();
    let wave = pages;
    while (wave.length) {
      const next = [];
      // One shop request at a time: the shop rewrites its translation catalogues on every
      // request, and two requests doing so at once can fail with a 500.
      await inTurn(wave, 1, async (page) => {
        const side = await visit(direct, page, untranslated);
        if (page.kind !== "address" && (side.status !== 200 || side.redirected)) {
          shopRefused.push(`${page.path}: the shop answers ${side.status} ${side.path}`);
          return;
        }
        shopValues.set(page.path, read(side, page, "shop"));
        if (page.kind !== "category") return;
        const { found, products } = harvest(side, page, perPage);
        for (const p of products) shopLinks.add(p);
        for (const p of found) {
          if (seen.has(p.path)) continue;
          seen.add(p.path);
          next.push(p);
          pages.push(p);
        }
      });
      wave = next;
    }
    compared = pages.filter((p) => shopValues.has(p.path));
    await inTurn(compared, 4, async (page) => {
      const ourSide = await visit(via, page, untranslated);
      if (page.shops) handedOver.push({ path: page.path, customization: !!one(ourSide.doc, ".product-customization") });
      const ours = read(ourSide, page, page.shops ? "shop" : "ours");
      const shop = shopValues.get(page.path);
      for (const f of fields) {
        if (!applies(f, page)) continue;
        const r = results.get(f.name);
        r.compared++;
        if (shop[f.name] !== "" || ours[f.name] !== "") r.shown++;
        if (shop[f.name] === ours[f.name]) r.matches++;
        else r.differ.push({ path: page.path, shop: shop[f.name], ours: ours[f.name] });
      }
    });
    // Pages were compared as they came back; the examples go by address.
    for (const r of results.values()) r.differ.sort((a, b) => (a.path < b.path ? -1 : a.path > b.path ? 1 : 0));
    const md = table();
    console.log(md);
    writeFileSync(join(shopDir, "compare.md"), md);
    writeFileSync(join(shopDir, "compare-differences.txt"), differences());
  });

  test("every address compared is one the shop itself serves, and covers its own product links", () => {
    assert.deepEqual(shopRefused, []);
    const paths = new Set(compared.map((p) => p.path));
    assert.deepEqual(
      [...shopLinks].filter((p) => !paths.has(p)),
      [],
      "product links on the shop's category pages that the comparison misses",
    );
    for (const kind of ["product", "category", "address"]) {
      assert.ok(compared.some((p) => p.kind === kind), `no ${kind} page compared`);
    }
  });

  test("a customizable product's page is the shop's, with its customization form", () => {
    assert.ok(handedOver.length > 0, "no customizable product compared");
    assert.deepEqual(
      handedOver.filter((h) => !h.customization).map((h) => h.path),
      [],
    );
  });

  test("every entry of known is a field of the table", () => {
    const names = new Set(fields.map((f) => f.name));
    assert.deepEqual(
      Object.keys(known).filter((k) => !names.has(k)),
      [],
    );
  });

  for (const f of fields) {
    test(f.name, () => {
      const r = results.get(f.name);
      assert.ok(r.compared > 0, `${f.name}: no page compared`);
      assert.ok(r.shown > 0 || f.empty, `${f.name} reads nothing on any page, the shop's or ours`);
      const shown = r.differ.slice(0, 15).map((d) => `${d.path}\n    shop: ${d.shop}\n    ours: ${d.ours}`);
      if (known[f.name]) {
        assert.ok(r.matches < r.compared, `${f.name} now matches on all ${r.compared} pages: remove it from known`);
        return;
      }
      assert.equal(
        r.differ.length,
        0,
        `${f.name} differs on ${r.differ.length} of ${r.compared} pages:\n  ${shown.join("\n  ")}` +
          (r.differ.length > shown.length ? `\n  … and ${r.differ.length - shown.length} more` : ""),
      );
    });
  }
});
