// A shop whose product rule holds the keywords the shop fills from each product's own
// fields (brand, supplier, reference, tags, meta texts, the visitor's price), set the way
// its back office sets it: a service started after the change (rules are read at
// start-up) opens the shop's own product links as our pages, and links cards, canonical
// and alternate addresses exactly as the shop does, accented characters allowed or not.
// The shop is put back as it was found: its rule, its accented-URL setting, its tags (by
// the next run, should this one be cut short).
import assert from "node:assert/strict";
import { existsSync, readFileSync, unlinkSync, writeFileSync } from "node:fs";
import { join } from "node:path";
import { setTimeout as sleep } from "node:timers/promises";
import { after, before, describe, test } from "node:test";

import { Jar, direct, document, domain, follow, query, request, root, shopPHP, startService } from "./lib.mjs";

const shopDir = process.env.SF_SHOP_DIR;
const serviceBin = process.env.SF_SHOP_SERVICE_BIN;

// Product pages the instance rendered itself (2xx), from its metrics.
async function productPagesServed(svc) {
  const r = await request(svc.metrics, "/metrics");
  const m = /^storefront_http_requests_total\{kind="product",code="2xx"\} (\d+)/m.exec(r.body);
  assert.ok(m, "no product page counter in the metrics");
  return Number(m[1]);
}

// Whether the counter reaches `want`: a request counts when its exchange ends, which may
// be just after its answer arrived.
async function servedReaches(svc, want) {
  for (let i = 0; i < 50; i++) {
    const n = await productPagesServed(svc);
    if (n >= want) return n === want;
    await sleep(20);
  }
  return false;
}

const local = (href, base) => {
  const u = new URL(href, base);
  return u.pathname + u.search;
};

// The product cards of a listing page as the shop links them: id and address (the
// default combination's, anchor dropped).
async function shopCards(path, jar) {
  const r = await direct(path, { cookies: jar });
  assert.equal(r.status, 200, `${path} direct`);
  return [...document(r.body).querySelectorAll("article.product-miniature")].map((a) => ({
    id: a.getAttribute("data-id-product"),
    path: local(a.querySelector("a.product-thumbnail").getAttribute("href"), `http://${domain}`),
  }));
}

// A product page's canonical address and its other languages' addresses.
function pageLinks(html) {
  const doc = document(html);
  const canonical = doc.querySelector('link[rel="canonical"]')?.getAttribute("href");
  const alternates = [...doc.querySelectorAll('link[rel="alternate"][hreflang]')]
    .map((l) => local(l.getAttribute("href"), `http://${domain}`))
    .sort();
  return { canonical: canonical && local(canonical, `http://${domain}`), alternates: [...new Set(alternates)] };
}

// Every product link of our listing page (the shop's rules end them in ".html").
function ourProductLinks(html) {
  const links = [...document(html).querySelectorAll("a[href]")]
    .map((a) => local(a.getAttribute("href"), `http://${domain}`))
    .filter((p) => p.endsWith(".html"));
  return [...new Set(links)].sort();
}

// The home category's listing (every demo product) in a language.
function listing(iso) {
  const [[slug]] = query(
    "SELECT cl.link_rewrite FROM ps_category_lang cl JOIN ps_lang l USING (id_lang) " +
      `WHERE cl.id_category = 2 AND cl.id_shop = 1 AND l.iso_code = '${iso}'`,
  );
  return `/${iso}/2-${slug}?resultsPerPage=24`;
}

// The shop's listing in each language against the instance: every card's own link opens
// our page of that product with the shop's canonical and alternate addresses, and our
// listing links the same products by the same addresses as the shop's (a product sold in
// combinations by its default combination's).
async function checkAgainstShop(svc, jar, langs) {
  for (const iso of langs) {
    const cards = await shopCards(listing(iso), jar);
    assert.ok(cards.length >= 19, `${iso}: only ${cards.length} cards on the shop's listing`);
    for (const card of cards) {
      const shop = await follow(direct, card.path, { cookies: jar });
      assert.equal(shop.last.status, 200, `${card.path}: the shop's own link, direct`);
      const want = pageLinks(shop.last.body);

      const served = await productPagesServed(svc);
      const ours = await svc.get(card.path, { cookies: jar });
      assert.equal(ours.status, 200, `${card.path} through the service: ${ours.status} ${ours.location}`);
      assert.ok(await servedReaches(svc, served + 1), `${card.path}: not our product page`);
      const got = pageLinks(ours.body);
      assert.match(ours.body, new RegExp(`name="id_product" value="${card.id}"`), `${card.path}: another product`);
      assert.equal(got.canonical, want.canonical, `${card.path}: canonical address`);
      assert.deepEqual(got.alternates, want.alternates, `${card.path}: other languages`);
    }
    const page = await svc.get(listing(iso), { cookies: jar });
    assert.equal(page.status, 200, `${listing(iso)} through the service`);
    assert.deepEqual(
      ourProductLinks(page.body),
      [...new Set(cards.map((card) => card.path))].sort(),
      `${iso}: our cards' links`,
    );
  }
}

const productRule = (rule) =>
  shopPHP("scripts/prestashop/url-settings.php", "rule", "product_rule", ...(rule === null ? [] : [rule]));
const accented = (v) => shopPHP("scripts/prestashop/url-settings.php", "accented", ...(v === null ? [] : [v]));
const stored = (name) => query(`SELECT value FROM ps_configuration WHERE name = '${name}' LIMIT 1`)[0]?.[0] ?? null;

// What the shop held before the test, kept in a file until it is put back, so that a run
// cut short (the shop's database gone, the runner killed) is undone by the next one.
const journal = join(shopDir, "routes-test-found.json");
function putBack(found) {
  shopPHP("scripts/prestashop/product-tags.php", "1", "--none");
  productRule(found.rule);
  accented(found.accented);
  unlinkSync(journal);
}

before(() => {
  assert.ok(serviceBin, "SF_SHOP_SERVICE_BIN is not set: run these tests through tests/shop/run.sh");
  if (existsSync(journal)) putBack(JSON.parse(readFileSync(journal, "utf8")));
  assert.deepEqual(query("SELECT COUNT(*) FROM ps_product_tag WHERE id_product = 1"), [["0"]], "product 1 has tags already");
  writeFileSync(journal, JSON.stringify({ rule: stored("PS_ROUTE_product_rule"), accented: stored("PS_ALLOW_ACCENTED_CHARS_URL") }));
  // Tags the demo lacks, in two languages, given in an order their names do not sort in.
  shopPHP("scripts/prestashop/product-tags.php", "1", "1", "Zèbre, Ardoise, Été");
  shopPHP("scripts/prestashop/product-tags.php", "1", "2", "Mouette");
});

after(() => {
  if (existsSync(journal)) putBack(JSON.parse(readFileSync(journal, "utf8")));
});

describe("product rules with the shop's keywords", () => {
  test("the shop's own Tools::str2url gives the table our port is tested on", () => {
    const table = "tests/prestashop/routes/str2url_table.jsonl";
    const computed = shopPHP(table.replace(/jsonl$/, "php"));
    assert.equal(computed, readFileSync(join(root, table), "utf8"));
  });

  const rules = [
    // Brand as a folder (empty for the demo's one product without a brand), reference,
    // supplier and tags behind the name.
    ["{manufacturer}/{id}{-:id_product_attribute}-{rewrite}{-:reference}{-:supplier}{-:tags}.html", "0"],
    ["{manufacturer}/{id}{-:id_product_attribute}-{rewrite}{-:reference}{-:supplier}{-:tags}.html", "1"],
    // The visitor's price, and the meta texts (empty in the demo).
    ["{category:/}{id}{-:id_product_attribute}-{rewrite}{-:price}{-:meta_title}{-:meta_keywords}.html", "0"],
    // The id made optional by its affix, behind the name.
    ["{category:/}{rewrite}{-:id}{-:id_product_attribute}.html", "0"],
  ];
  for (const [rule, accents] of rules) {
    test(`${rule}, accented characters ${accents === "1" ? "allowed" : "replaced"}`, async () => {
      productRule(rule);
      accented(accents);
      const svc = await startService("service-routes.log");
      try {
        await checkAgainstShop(svc, new Jar(), ["en", "fr"]);
        if (rule.includes("{-:price}")) {
          // Another currency: the shop's links and ours carry the price in it.
          const jar = new Jar();
          const switched = await direct(`${listing("en")}&SubmitCurrency=1&id_currency=2`, { cookies: jar });
          assert.ok(switched.status < 400, `currency switch: ${switched.status}`);
          await checkAgainstShop(svc, jar, ["en"]);
        }
      } finally {
        await svc.stop();
      }
    });
  }
});
