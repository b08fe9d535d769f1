// Listings and head tags against the shop's own pages, for what the field-by-field
// comparison does not read: the listing requests the shop answers itself (filters, orders
// and parameters we do not serve), a price order in a currency the shop's price index
// lacks, and the head's language, favicon and product data.
import assert from "node:assert/strict";
import { describe, test } from "node:test";

import { Jar, direct, document, query, via } from "./lib.mjs";

const shopCards = (html) =>
  [...document(html).querySelectorAll("#js-product-list .product-miniature")].map((a) => a.getAttribute("data-id-product"));
// The cards of a listing the service rendered itself (in our own look, or in the shop's
// theme, whose markup is the shop's); none for an answer the shop made (the proxy passes its
// Apache's Server header on).
const ourCards = (r) => {
  if (/Apache/.test(r.headers.server ?? "")) return [];
  const own = [...document(r.body).querySelectorAll("main article.product-card a.product-card-link")].map(
    (a) => /\/(\d+)-[^/]*\.html$/.exec(new URL(a.getAttribute("href"), "http://x").pathname)?.[1],
  );
  return own.length ? own : shopCards(r.body);
};

describe("listing requests the shop answers itself", () => {
  // A filter, orders only the shop knows (or answers with an error), another parameter:
  // through the service these are the shop's own page, never our unfiltered listing.
  const targets = [
    "/en/2-home?q=Categories-Art",
    "/en/3-clothes?q=Size-S&page=1",
    "/en/2-home?order=product.price.random",
    "/en/2-home?order=manufacturer.name.asc",
    "/en/2-home?order=product.foo.asc",
    "/en/2-home?order=foo",
    "/en/2-home?utm_source=mail",
    "/en/2-home?page=2&page=1",
  ];
  for (const target of targets) {
    test(target, async () => {
      // One after the other: the shop rebuilds its translation catalogues on some requests,
      // and two at once can fail (a 500 of its own).
      const shop = await direct(target);
      const ours = await via(target);
      assert.equal(ours.status, shop.status);
      assert.deepEqual(shopCards(ours.body), shopCards(shop.body));
      assert.deepEqual(ourCards(ours), [], "our listing markup must not answer it");
    });
  }

  test("a page number past any listing is the empty page, not the shop's error", async () => {
    // The shop answers 500 here (its page arithmetic overflows); ours is its page past the last.
    const r = await via("/en/2-home?page=99999999999999999999");
    assert.equal(r.status, 200);
    assert.deepEqual(ourCards(r), []);
  });
});

describe("price orders in a currency the shop's price index lacks", () => {
  test("list every product, in the order of the shop's own currency", async () => {
    const usd = query("SELECT id_currency FROM ps_currency WHERE iso_code = 'USD' AND deleted = 0")[0]?.[0];
    assert.ok(usd, "the test shop has US dollars");
    assert.equal(
      query(`SELECT COUNT(*) FROM ps_layered_price_index WHERE id_currency = ${usd}`)[0][0],
      "0",
      "the shop's index has no dollar rows (the premise of this test)",
    );
    for (const order of ["product.price.asc", "product.price.desc"]) {
      const target = `/en/2-home?order=${order}&resultsPerPage=50`;
      const euros = shopCards((await direct(target)).body);
      const jar = new Jar();
      await via("/en/", { cookies: jar });
      await via(`/en/?SubmitCurrency=1&id_currency=${usd}`, { cookies: jar });
      // One after the other: the shop rebuilds its translation catalogues on some requests,
      // and two at once can fail (a 500 of its own).
      const shop = await direct(target, { cookies: jar });
      const ours = await via(target, { cookies: jar });
      // The shop's own module lists nothing at all for this visitor.
      assert.deepEqual(shopCards(shop.body), [], order);
      assert.deepEqual(ourCards(ours), euros, order);
      assert.match(ours.body, /\$\d/, "priced in dollars");
    }
  });
});

describe("the head as the shop's", () => {
  const langs = query("SELECT iso_code FROM ps_lang WHERE active = 1 ORDER BY id_lang").map((r) => r[0]);
  const product = query(
    "SELECT p.id_product, cl.link_rewrite, pl.link_rewrite FROM ps_product p " +
      "JOIN ps_product_lang pl ON pl.id_product = p.id_product AND pl.id_shop = 1 AND pl.id_lang = 1 " +
      "JOIN ps_category_lang cl ON cl.id_category = p.id_category_default AND cl.id_shop = 1 AND cl.id_lang = 1 " +
      "WHERE p.active = 1 ORDER BY p.id_product LIMIT 1",
  )[0];
  const pages = [`/${langs[0]}/2-home`, `/${langs[0]}/${product[1]}/${product[0]}-${product[2]}.html`];
  if (langs[1]) pages.push(`/${langs[1]}/2-home`);

  const head = (html) => {
    const doc = document(html);
    const attr = (sel, name) => doc.querySelector(sel)?.getAttribute(name) ?? "";
    return {
      lang: doc.documentElement.getAttribute("lang"),
      favicon: attr('link[rel="icon"]', "href"),
      shortcut: attr('link[rel="shortcut icon"]', "href"),
    };
  };
  for (const path of pages) {
    test(`language tag, og:locale and favicon: ${path}`, async () => {
      // One after the other: the shop rebuilds its translation catalogues on some requests,
      // and two at once can fail (a 500 of its own).
      const shop = await direct(path);
      const ours = await via(path);
      assert.equal(ours.status, 200);
      const s = head(shop.body);
      const o = head(ours.body);
      assert.deepEqual(o, s);
      // The shop writes no og:locale; ours is the language's locale in Open Graph's form.
      const locale = document(ours.body).querySelector('meta[property="og:locale"]')?.getAttribute("content");
      assert.equal(locale, s.lang.replace("-", "_"));
    });
  }

  // The classic theme's product data, field by field (the price, name, sku, brand and
  // availability are in the page comparison).
  const products = query(
    "SELECT p.id_product, cl.link_rewrite, pl.link_rewrite FROM ps_product p " +
      "JOIN ps_product_shop ps ON ps.id_product = p.id_product AND ps.id_shop = 1 " +
      "JOIN ps_product_lang pl ON pl.id_product = p.id_product AND pl.id_shop = 1 AND pl.id_lang = 1 " +
      "JOIN ps_category_lang cl ON cl.id_category = ps.id_category_default AND cl.id_shop = 1 AND cl.id_lang = 1 " +
      "WHERE ps.active = 1 AND ps.visibility <> 'none' ORDER BY p.id_product",
  );
  const productData = (html) => {
    for (const s of document(html).querySelectorAll('script[type="application/ld+json"]')) {
      const data = JSON.parse(s.textContent);
      if (data["@type"] === "Product") return data;
    }
    return null;
  };
  const fields = (d) => ({
    category: d.category,
    image: d.image,
    sku: d.sku,
    gtin13: d.gtin13,
    brand: d.brand?.name,
    weight: d.weight && `${d.weight.value} ${d.weight.unitCode}`,
    offer: d.offers && {
      priceValidUntil: d.offers.priceValidUntil,
      images: d.offers.image,
      sku: d.offers.sku,
      seller: d.offers.seller?.name,
    },
  });
  // The theme means to write the condition, but compares the presenter's condition (an
  // array, or false when hidden) with a string, so 8.1.7 never writes it; ours says what
  // its template reads: new always, used and refurbished where the shop shows them.
  const conditions = new Map(
    query("SELECT id_product, `condition`, show_condition FROM ps_product_shop WHERE id_shop = 1").map(
      ([id, condition, shown]) => [id, { condition, shown: shown === "1" }],
    ),
  );
  const customizable = new Set(
    query("SELECT id_product FROM ps_product_shop WHERE id_shop = 1 AND customizable <> 0").map((r) => r[0]),
  );
  const schemaCondition = ({ condition, shown }) =>
    condition === "new"
      ? "https://schema.org/NewCondition"
      : shown && condition === "used"
        ? "https://schema.org/UsedCondition"
        : shown && condition === "refurbished"
          ? "https://schema.org/RefurbishedCondition"
          : undefined;
  test("product data: category, pictures, sku, weight, validity, condition, seller", async () => {
    for (const [id, category, rewrite] of products) {
      // A customizable product's page is the shop's own, handed over by the service.
      if (customizable.has(id)) continue;
      const path = `/${langs[0]}/${category}/${id}-${rewrite}.html`;
      // One after the other: the shop rebuilds its translation catalogues on some requests,
      // and two at once can fail (a 500 of its own).
      const shop = await direct(path);
      const ours = await via(path);
      const s = productData(shop.body);
      const o = productData(ours.body);
      assert.ok(s && o, path);
      assert.deepEqual(fields(o), fields(s), path);
      assert.equal(s.offers?.itemCondition, undefined, `${path}: the shop now writes a condition`);
      assert.equal(o.offers?.itemCondition, schemaCondition(conditions.get(id)), path);
    }
  });
});
