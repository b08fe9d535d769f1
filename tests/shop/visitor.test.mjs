// The visitor as the shop itself records and settles it, compared between the shop
// (direct) and our pages (through the service): the guest and connection rows of a
// first visit, the country and currency the shop gives a new visitor, the currency and
// language switches, hosts that are not the shop's, and HEAD.
import assert from "node:assert/strict";
import { readFileSync } from "node:fs";
import { join } from "node:path";
import { describe, test } from "node:test";

import { Jar, direct, document, domain, query, root, shopAdmin, shopCookie, via } from "./lib.mjs";

const product = "/en/men/1-1-hummingbird-printed-t-shirt.html";
const category = "/en/3-clothes";

const chromeLinux =
  "Mozilla/5.0 (X11; Linux x86_64) AppleWebKit/537.36 (KHTML, like Gecko) Chrome/120.0.0.0 Safari/537.36";
const firefoxWindows = "Mozilla/5.0 (Windows NT 10.0; Win64; x64; rv:121.0) Gecko/20100101 Firefox/121.0";
const safariIPhone =
  "Mozilla/5.0 (iPhone; CPU iPhone OS 17_1 like Mac OS X) AppleWebKit/605.1.15 (KHTML, like Gecko) " +
  "Version/17.1 Mobile/15E148 Safari/604.1";

const both = [
  ["direct", direct],
  ["through the service", via],
];

// The pairs of the cookie that the shop's front controller settles; the modules' own
// (viewed products, the last listing) are theirs.
const settled = ["id_lang", "id_currency", "iso_code_country"];
function settledPairs(jar) {
  const pairs = shopCookie(jar);
  assert.ok(pairs, "no shop cookie");
  return Object.fromEntries(settled.filter((k) => pairs.has(k)).map((k) => [k, pairs.get(k)]));
}

// The price the page shows: a product's (the shop's element or ours), else a listing's
// first card's.
function priceOf(html) {
  const doc = document(html);
  const el = doc.querySelector(".current-price-value") ?? doc.querySelector(".product-price") ?? doc.querySelector(".price");
  return el?.textContent.trim() ?? "";
}

// The guest and connection rows of a cookie's visitor, by column, ids and date left out.
function rowsOf(jar) {
  const pairs = shopCookie(jar);
  const guest = Number(pairs.get("id_guest"));
  const connection = Number(pairs.get("id_connections"));
  assert.ok(guest > 0 && connection > 0, `no guest in ${[...pairs.keys()]}`);
  const row = (table, key, id) => {
    const cols = query(`SHOW COLUMNS FROM ps_${table}`).map((r) => r[0]);
    const [values] = query(`SELECT * FROM ps_${table} WHERE ${key} = ${id}`);
    return Object.fromEntries(cols.map((c, i) => [c, values[i]]));
  };
  const g = row("guest", "id_guest", guest);
  const c = row("connections", "id_connections", connection);
  delete g.id_guest;
  delete c.id_guest;
  delete c.id_connections;
  delete c.date_add;
  return { guest: g, connection: c };
}

describe("the visitor as the shop records and settles it", () => {
  test("a first visit's guest and connection rows, column by column", async () => {
    const cases = [
      { path: product, ua: chromeLinux, lang: "en-US,en;q=0.9" },
      { path: category, ua: firefoxWindows, lang: "fr-FR,fr;q=0.9,en;q=0.8", referer: "https://search.example/?q=shirt" },
      { path: "/en/stationery/16-mountain-fox-notebook.html", ua: safariIPhone, lang: "de;q=0.5, pt-br", referer: `http://${domain}/en/` },
      { path: "/en/9-art", ua: "shop-tests/1.0", lang: "" },
    ];
    for (const c of cases) {
      const headers = { "user-agent": c.ua };
      if (c.lang) headers["accept-language"] = c.lang;
      if (c.referer) headers.referer = c.referer;
      const rows = {};
      // Ours first: a page the shop has no page row for yet gets the one the shop makes.
      for (const [name, get] of [...both].reverse()) {
        const jar = new Jar();
        const r = await get(c.path, { cookies: jar, headers });
        assert.equal(r.status, 200, `${c.path} ${name}`);
        rows[name] = rowsOf(jar);
      }
      assert.deepEqual(rows["through the service"], rows.direct, `${c.path} (${c.ua})`);
    }
  });

  test("a new visitor's country and currency, from the browser's language", async () => {
    const cases = [
      { lang: "en-US,en;q=0.9", price: "€19.12" },
      { lang: "fr-FR,fr;q=0.9", price: "€22.94" },
      { lang: "de-DE" },
      { lang: "us" },
      { lang: "en" },
      { lang: "", target: `${product}?id_country=21` },
      { lang: "en-US", target: `${product}?SubmitCurrency=1&id_currency=2` },
      // A return visit: the cookie has its currency, so the shop detects nothing more
      // and shows its default country's prices again.
      { lang: "en-US", again: true, price: "€22.94" },
      { lang: "en-US", target: category, price: "€19.12" },
    ];
    for (const c of cases) {
      const target = c.target ?? product;
      const headers = c.lang ? { "accept-language": c.lang } : {};
      const seen = {};
      for (const [name, get] of both) {
        const jar = new Jar();
        let r = await get(target, { cookies: jar, headers });
        if (c.again) r = await get(target, { cookies: jar, headers });
        assert.equal(r.status, 200, `${target} ${name}`);
        const pairs = shopCookie(jar);
        seen[name] = { price: priceOf(r.body), cookie: settledPairs(jar), keys: [...pairs.keys()] };
      }
      const label = `${c.lang || "no Accept-Language"} ${target}${c.again ? " (again)" : ""}`;
      const [d, v] = [seen.direct, seen["through the service"]];
      assert.deepEqual(v.cookie, d.cookie, label);
      assert.equal(v.price, d.price, label);
      if (c.price) assert.equal(v.price, c.price, label);
      const extra = v.keys.filter((k) => !d.keys.includes(k));
      assert.deepEqual(extra, [], `${label}: pairs the shop does not write`);
    }
  });

  test("a country with a currency of its own", async (t) => {
    const [[before]] = query("SELECT c.iso_code FROM ps_country co LEFT JOIN ps_currency c ON c.id_currency = co.id_currency WHERE co.iso_code = 'US'");
    shopAdmin("country-currency", "US", "USD");
    t.after(async () => {
      shopAdmin("country-currency", "US", before ?? "0");
      // The service reads countries with its other shop-wide settings: wait until it
      // has the shop's again, so later tests see the shop as it was.
      await until(async () => priceOf((await via(product, { headers: { "accept-language": "en-US" } })).body) === "€19.12");
    });
    const headers = { "accept-language": "en-US,en;q=0.9" };
    await until(async () => priceOf((await via(product, { headers })).body).startsWith("$"));
    const seen = {};
    for (const [name, get] of both) {
      const jar = new Jar();
      const r = await get(product, { cookies: jar, headers });
      seen[name] = { price: priceOf(r.body), cookie: settledPairs(jar) };
    }
    assert.deepEqual(seen["through the service"], seen.direct);
    assert.deepEqual(seen.direct.cookie, { id_lang: "1", id_currency: "2", iso_code_country: "US" });
  });

  test("the currency and language switches are answered as the shop answers them", async () => {
    const cases = [
      { path: product, switch: "?SubmitCurrency=1&id_currency=2" },
      { path: category, switch: "?SubmitCurrency=1&id_currency=2" },
      { path: category, switch: "?SubmitCurrency=1&id_currency=99" },
      { path: product, switch: "?SubmitCurrency=1&id_currency=0" },
      { path: category, switch: "?id_currency=2" },
      { path: category, language: "fr" },
      { path: product, language: "fr" },
    ];
    for (const c of cases) {
      const seen = {};
      for (const [name, get] of both) {
        const jar = new Jar();
        const first = await get(c.path, { cookies: jar });
        assert.equal(first.status, 200, `${c.path} ${name}`);
        let target = c.path + (c.switch ?? "");
        if (c.language) {
          // The page's own link to its French version.
          const links = [...document(first.body).querySelectorAll("a[href]")].map((a) => new URL(a.getAttribute("href"), `http://${domain}`));
          const fr = links.find((u) => u.host === domain && u.pathname.startsWith(`/${c.language}/`) && /\d/.test(u.pathname));
          assert.ok(fr, `${c.path} ${name}: no ${c.language} link`);
          target = fr.pathname + fr.search;
        }
        const r = await get(target, { cookies: jar });
        if (get === via) assert.ok(!answeredByShop(r), `${target}: answered by the shop`);
        seen[name] = { status: r.status, location: r.location, price: priceOf(r.body), cookie: settledPairs(jar) };
      }
      assert.deepEqual(seen["through the service"], seen.direct, `${c.path} ${c.switch ?? c.language}`);
    }
  });

  test("a host that is none of the shop's is sent where the shop sends it", async () => {
    // A shop chosen by an id_shop parameter is the shop's to answer.
    const cases = [
      { host: "other.example", path: category },
      { host: "other.example", path: `${product}?a=b%20c&group[1]=2&q` },
      { host: "127.0.0.1", path: category },
      { host: `127.0.0.1:${Number(domain.split(":")[1]) + 1}`, path: product },
      { host: domain.toUpperCase(), path: category },
      { host: "other.example", path: "/en/999-nothing" },
      { host: "other.example", path: `${category}?id_shop=1`, shop: true },
      { host: domain, path: `${category}?id_shop=7&page=2`, shop: true },
    ];
    for (const c of cases) {
      const seen = {};
      for (const [name, get] of both) {
        const r = await get(c.path, { headers: { host: c.host } });
        if (get === via) assert.equal(answeredByShop(r), !!c.shop, `${c.host} ${c.path}: who answered`);
        seen[name] = { status: r.status, location: r.location, cacheControl: r.status < 400 && r.location ? r.headers["cache-control"] ?? "" : "" };
      }
      assert.deepEqual(seen["through the service"], seen.direct, `${c.host} ${c.path}`);
    }
  });

  test("HEAD of our pages and files is answered by us, as GET without the body", async () => {
    // The stylesheet our own look loads (in the shop's theme our pages load the shop's files;
    // ours are still served, by the name the build's manifest gives).
    const css =
      document((await via(category)).body).querySelector('link[rel=stylesheet][href^="/dist/"]')?.getAttribute("href") ??
      JSON.parse(readFileSync(join(root, "web/dist/manifest.json"), "utf8"))["app.css"];
    assert.ok(css, "no stylesheet of ours");
    for (const path of [product, category, css]) {
      const get = await via(path);
      const head = await via(path, { method: "HEAD" });
      assert.equal(head.status, get.status, path);
      assert.equal(head.body, "", path);
      for (const field of ["content-type", "cache-control", "etag", "content-length"]) {
        if (field === "content-length" && !path.startsWith("/dist/")) continue;
        assert.equal(head.headers[field], get.headers[field], `${path} ${field}`);
      }
      assert.ok(!answeredByShop(head), `${path}: answered by the shop`);
    }
    // A new visitor's HEAD of a page records the visit on the shop and here alike.
    for (const [name, get] of both) {
      const jar = new Jar();
      const head = await get(category, { method: "HEAD", cookies: jar });
      assert.equal(head.status, 200, name);
      assert.ok(shopCookie(jar)?.get("id_guest"), `${name}: no guest`);
    }
  });
});

// Whether the shop's web server made the answer (the proxy passes its headers on).
function answeredByShop(r) {
  return /Apache/.test(r.headers.server ?? "");
}

// Polls `check` every 250 ms until it holds, for at most 40 s (the service reloads the
// shop-wide settings every SNAPSHOT_MAX_AGE, 10 s by default).
async function until(check) {
  const end = Date.now() + 40_000;
  while (!(await check())) {
    if (Date.now() > end) throw new Error("the service did not take the shop's change");
    await new Promise((r) => setTimeout(r, 250));
  }
}
