// Kept rows and pages end by change, not by age: a service instance that keeps them ten
// minutes still shows a price changed in the shop at once, because it follows the shop
// database's binary log (the grants the README gives its user). The change is made as
// the back office makes it, through the shop's Product class, and put back after (with the
// faceted search module's price index, which the product's save indexes anew in every
// currency: the rows it adds go again, so the other tests find the index as installed).
import assert from "node:assert/strict";
import { after, before, describe, test } from "node:test";

import { direct, document, follow, query, shopPHP, startService } from "./lib.mjs";

const priceOf = (html) =>
  document(html).querySelector('meta[property="product:price:amount"]')?.getAttribute("content");

// Views `path` until its price is `want`, for at most `ms`; the last price seen.
async function priceBecomes(svc, path, want, ms) {
  const until = Date.now() + ms;
  let seen;
  for (;;) {
    const r = await svc.get(path);
    seen = priceOf(r.body);
    if (seen === want || Date.now() > until) return seen;
    await new Promise((res) => setTimeout(res, 10));
  }
}

describe("changes end kept rows", () => {
  let svc;
  let id;
  let path;
  let stored;
  let indexed; // the currencies the product's price index rows were in before

  before(async () => {
    svc = await startService("service-changes.log", { CATALOG_MAX_AGE: "10m" });
    [[id]] = query(
      "SELECT p.id_product FROM ps_product_shop p WHERE p.active = 1 AND p.visibility = 'both' " +
        "AND p.cache_default_attribute = 0 AND NOT EXISTS (SELECT 1 FROM ps_specific_price sp " +
        "WHERE sp.id_product IN (0, p.id_product)) ORDER BY p.id_product LIMIT 1",
    );
    const shop = await follow(direct, `/index.php?controller=product&id_product=${id}&id_lang=1`);
    assert.ok(shop.ended && shop.last.status === 200, `product ${id} direct`);
    path = shop.chain.at(-1).path;
    indexed = query(`SELECT DISTINCT id_currency FROM ps_layered_price_index WHERE id_product = ${id}`).map(
      ([c]) => Number(c),
    );
  });
  after(async () => {
    if (stored !== undefined) shopPHP("scripts/prestashop/product-price.php", id, stored);
    if (indexed !== undefined) {
      const kept = indexed.length ? ` AND id_currency NOT IN (${indexed.join(",")})` : "";
      query(`DELETE FROM ps_layered_price_index WHERE id_product = ${id}${kept}`);
    }
    await svc?.stop();
  });

  test("the service follows the shop's binary log", async () => {
    const ready = JSON.parse((await svc.get("/readyz")).body);
    assert.equal(ready.changes?.mode, "binlog", JSON.stringify(ready));
  });

  test("a price saved through the shop's Product class shows at once, rows kept ten minutes", async () => {
    const before = priceOf((await svc.get(path)).body);
    assert.ok(before, "our page shows a price");
    assert.equal(priceOf((await svc.get(path)).body), before, "kept");
    stored = shopPHP("scripts/prestashop/product-price.php", id, "123.45").trim();
    // The shop's own page says what the new price displays as.
    const want = priceOf((await direct(path)).body);
    assert.notEqual(want, before);
    assert.equal(await priceBecomes(svc, path, want, 5000), want);
    shopPHP("scripts/prestashop/product-price.php", id, stored);
    const back = stored;
    stored = undefined;
    assert.equal(await priceBecomes(svc, path, before, 5000), before, `price ${back} again`);
  });
});
