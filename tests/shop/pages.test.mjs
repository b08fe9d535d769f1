// Every page a shopper reaches on the shop answers through the service as it does
// direct: the same status, the same final address, no redirect loop. The pages are the
// shop's own links (its home pages, sitemap, brand and supplier lists, in both
// languages), its controller pages, and the images, stylesheets and scripts its pages
// load.
import assert from "node:assert/strict";
import { before, describe, test } from "node:test";

import { Jar, direct, document, domain, follow, query, via } from "./lib.mjs";

// Links a shopper follows but that act rather than show (sign out, add to cart, sort and
// filter variants of a listing) stay out of the crawl; so do other hosts.
function keep(url) {
  if (url.host !== domain) return false;
  if (/mylogout|[?&](add|delete|token|order|q|page|resultsPerPage)=/.test(url.search)) return false;
  if (url.pathname.startsWith("/admin")) return false;
  return true;
}

async function linksOf(path) {
  const r = await direct(path);
  assert.equal(r.status, 200, `${path} direct`);
  const doc = document(r.body);
  const pages = new Set();
  const assets = new Set();
  for (const a of doc.querySelectorAll("a[href]")) {
    const u = new URL(a.getAttribute("href"), `http://${domain}${path}`);
    u.hash = "";
    if (keep(u)) pages.add(u.pathname + u.search);
  }
  for (const el of doc.querySelectorAll("img[src], link[rel=stylesheet][href], script[src]")) {
    const u = new URL(el.getAttribute("src") ?? el.getAttribute("href"), `http://${domain}${path}`);
    if (u.host === domain) assets.add(u.pathname + u.search);
  }
  return { pages, assets };
}

const pages = new Set();
const assets = new Set();

before(async () => {
  const langs = query("SELECT iso_code FROM ps_lang WHERE active = 1 ORDER BY id_lang").map((r) => r[0]);
  const rewrites = query(
    "SELECT DISTINCT ml.url_rewrite FROM ps_meta m JOIN ps_meta_lang ml USING (id_meta) " +
      "WHERE ml.url_rewrite <> '' ORDER BY 1",
  ).map((r) => r[0]);
  const starts = ["/"];
  for (const iso of langs) {
    starts.push(`/${iso}/`, `/${iso}/sitemap`, `/${iso}/brands`, `/${iso}/suppliers`);
    for (const rw of rewrites) pages.add(`/${iso}/${rw}`);
    pages.add(`/${iso}/search?s=mug`);
    pages.add(`/${iso}/search?s=`);
  }
  for (const s of starts) {
    pages.add(s);
    const r = await direct(s);
    if (r.status !== 200) continue;
    const found = await linksOf(s);
    for (const p of found.pages) pages.add(p);
    for (const a of found.assets) assets.add(a);
  }
});

describe("pages through the service answer as the shop's own", () => {
  test("status, final address and no redirect loop, page by page", async () => {
    const differ = [];
    for (const path of [...pages].sort()) {
      const d = await follow(direct, path);
      const v = await follow(via, path);
      assert.ok(d.ended, `${path}: the shop itself loops: ${JSON.stringify(d.chain)}`);
      if (!v.ended) {
        differ.push(`${path}: loops through the service: ${v.chain.map((c) => `${c.status} ${c.path}`).join(" -> ")}`);
        continue;
      }
      const dEnd = `${d.last.status} ${d.chain.at(-1).path}`;
      const vEnd = `${v.last.status} ${v.chain.at(-1).path}`;
      if (dEnd !== vEnd) differ.push(`${path}: direct ends ${dEnd}, through the service ${vEnd}`);
    }
    console.log(`# ${pages.size} pages compared`);
    assert.deepEqual(differ, []);
  });

  test("images, stylesheets and scripts the shop's pages load", async () => {
    assert.ok(assets.size > 20, `only ${assets.size} assets found`);
    const bad = [];
    for (const path of [...assets].sort()) {
      const d = await direct(path);
      const v = await via(path);
      if (d.status !== 200) bad.push(`${path}: ${d.status} direct`);
      else if (v.status !== 200 || v.body.length !== d.body.length) {
        bad.push(`${path}: ${v.status} through the service, ${v.body.length} bytes of ${d.body.length}`);
      }
    }
    console.log(`# ${assets.size} assets compared`);
    assert.deepEqual(bad, []);
  });

  test("the order page with an item in the cart", async () => {
    for (const [name, get] of [
      ["direct", direct],
      ["through the service", via],
    ]) {
      const jar = new Jar();
      const home = await get("/en/", { cookies: jar });
      const token = /"static_token":"([0-9a-f]+)"/.exec(home.body)?.[1];
      assert.ok(token, `${name}: no static token on the home page`);
      const added = await get("/en/cart", {
        method: "POST",
        cookies: jar,
        headers: { accept: "application/json" },
        body: { token, id_product: "1", id_product_attribute: "1", qty: "1", add: "1", action: "update", ajax: "1" },
      });
      assert.equal(added.status, 200, `${name}: add to cart`);
      assert.equal(JSON.parse(added.body).success, true, `${name}: ${added.body.slice(0, 200)}`);
      const order = await follow(get, "/en/order", { cookies: jar });
      assert.ok(order.ended, `${name}: the order page loops: ${JSON.stringify(order.chain)}`);
      assert.equal(order.last.status, 200, `${name}: ${JSON.stringify(order.chain)}`);
      assert.match(order.last.body, /checkout-personal-information-step/, `${name}: no checkout steps`);
    }
  });
});
