// Our pages in the shop's own theme, in Chromium: the same product, combination and category
// pages from the shop and from us, at a phone's and a desktop's width, compared pixel by
// pixel (the first screen and the whole page); and the theme's scripts on our pages (the
// add-to-cart modal, the quantity buttons, the combination change, the mobile menu) with
// no console error. The figures go to $SF_SHOP_DIR/theme-diff.md, the screenshots and
// their differences beside it in theme-shots/.
import assert from "node:assert/strict";
import { mkdirSync, writeFileSync } from "node:fs";
import { createRequire } from "node:module";
import { join } from "node:path";
import { after, before, describe, test } from "node:test";
import { pathToFileURL } from "node:url";

import { direct, launchBrowser, publicURL, root } from "./lib.mjs";

const require = createRequire(join(root, "web", "package.json"));
const { PNG } = require("pngjs");
const { default: pixelmatch } = await import(
  pathToFileURL(join(root, "web/node_modules/pixelmatch/index.js")).href
);

const outDir = join(process.env.SF_SHOP_DIR, "theme-shots");

const pages = [
  { name: "product", path: "/en/men/1-1-hummingbird-printed-t-shirt.html" },
  { name: "combination", path: "/en/men/1-2-hummingbird-printed-t-shirt.html" },
  { name: "category", path: "/en/3-clothes" },
];
const viewports = [
  { width: 360, height: 800 },
  { width: 1280, height: 900 },
];

// The shares of differing pixels allowed: the targets, which every page and width reaches
// today (the figures are in theme-diff.md).
const bounds = { firstScreen: 0.02, fullPage: 0.05 };

let browser;
before(async () => {
  browser = await launchBrowser();
  mkdirSync(outDir, { recursive: true });
});
after(async () => browser?.close());

// A page of ours, or the shop's own page at the same address: the document is fetched
// straight from the shop's Apache (with the shop's Host), everything it loads goes
// through the service as for any shopper.
async function open(side, path, viewport) {
  const context = await browser.newContext({ viewport, deviceScaleFactor: 1 });
  const page = await context.newPage();
  const errors = [];
  page.on("console", (m) => {
    if (m.type() === "error") errors.push(m.text());
  });
  page.on("pageerror", (e) => errors.push(String(e)));
  const url = new URL(path, publicURL).href;
  if (side === "shop") {
    // The browser's own request headers (its language and cookies decide the country, the
    // currency and the session), its cookies set as the shop sets them.
    await page.route(url, async (route) => {
      const asked = route.request().headers();
      const headers = {};
      for (const h of ["accept-language", "user-agent", "cookie", "accept"]) if (asked[h]) headers[h] = asked[h];
      const r = await direct(path, { headers });
      const back = { "content-type": "text/html; charset=utf-8" };
      if (r.headers["set-cookie"]) back["set-cookie"] = [r.headers["set-cookie"]].flat().join("\n");
      await route.fulfill({ status: r.status, headers: back, body: r.body });
    });
  }
  const answer = await page.goto(url, { waitUntil: "load" });
  await page.waitForLoadState("networkidle");
  // The page's weight: its HTML, and everything it loaded (the same files on both sides).
  const html = (await answer.body()).length;
  const loaded = await page.evaluate(() =>
    performance.getEntriesByType("resource").reduce((n, e) => n + (e.decodedBodySize || 0), 0),
  );
  // Nothing blinks or moves while the pictures are taken.
  await page.addStyleTag({ content: "*, *::before, *::after { transition: none !important; animation: none !important; caret-color: transparent !important; }" });
  return { context, page, errors, weight: { html, loaded } };
}

function decode(buf) {
  return PNG.sync.read(buf);
}

// The share of pixels that differ, the shorter picture padded with white to the taller.
function difference(a, b, file) {
  const width = Math.max(a.width, b.width);
  const height = Math.max(a.height, b.height);
  const pad = (img) => {
    const out = new PNG({ width, height });
    out.data.fill(255);
    PNG.bitblt(img, out, 0, 0, img.width, img.height, 0, 0);
    return out;
  };
  const pa = pad(a);
  const pb = pad(b);
  const diff = new PNG({ width, height });
  const n = pixelmatch(pa.data, pb.data, diff.data, width, height, { threshold: 0.1 });
  writeFileSync(file, PNG.sync.write(diff));
  return n / (width * height);
}

const figures = [];

describe("our pages against the shop's own, pixel by pixel", () => {
  for (const p of pages) {
    for (const vp of viewports) {
      test(`${p.name} at ${vp.width}×${vp.height}`, async () => {
        const shots = {};
        for (const side of ["shop", "ours"]) {
          const { context, page, errors, weight } = await open(side, p.path, vp);
          const first = await page.screenshot();
          const full = await page.screenshot({ fullPage: true });
          const stem = join(outDir, `${p.name}-${vp.width}-${side}`);
          writeFileSync(`${stem}-first.png`, first);
          writeFileSync(`${stem}-full.png`, full);
          shots[side] = { first: decode(first), full: decode(full), errors, weight };
          await context.close();
        }
        const stem = join(outDir, `${p.name}-${vp.width}-diff`);
        const firstScreen = difference(shots.shop.first, shots.ours.first, `${stem}-first.png`);
        const fullPage = difference(shots.shop.full, shots.ours.full, `${stem}-full.png`);
        const kb = (n) => `${(n / 1024).toFixed(1)} KB`;
        figures.push({
          page: p.name,
          viewport: `${vp.width}×${vp.height}`,
          firstScreen,
          fullPage,
          heights: `${shots.shop.full.height} / ${shots.ours.full.height}`,
          html: `${kb(shots.shop.weight.html)} / ${kb(shots.ours.weight.html)}`,
          loaded: `${kb(shots.shop.weight.loaded)} / ${kb(shots.ours.weight.loaded)}`,
        });
        assert.deepEqual(shots.ours.errors, [], "console errors on our page");
        assert.ok(firstScreen <= bounds.firstScreen, `first screen differs in ${(firstScreen * 100).toFixed(2)}%`);
        assert.ok(fullPage <= bounds.fullPage, `full page differs in ${(fullPage * 100).toFixed(2)}%`);
      });
    }
  }

  after(() => {
    const pct = (x) => `${(x * 100).toFixed(2)}%`;
    const lines = [
      "| page | viewport | first screen | full page | page heights (shop / ours) | HTML (shop / ours) | files loaded, decoded (shop / ours) |",
      "|---|---|---|---|---|---|---|",
      ...figures.map(
        (f) =>
          `| ${f.page} | ${f.viewport} | ${pct(f.firstScreen)} | ${pct(f.fullPage)} | ${f.heights} | ${f.html} | ${f.loaded} |`,
      ),
    ];
    writeFileSync(join(process.env.SF_SHOP_DIR, "theme-diff.md"), lines.join("\n") + "\n");
    console.log(lines.join("\n"));
  });
});

describe("the theme's scripts on our pages", () => {
  test("quantity buttons and add to cart through the theme's modal", async () => {
    const { context, page, errors } = await open("ours", pages[0].path, viewports[1]);
    await page.click(".bootstrap-touchspin-up");
    assert.equal(await page.inputValue("#quantity_wanted"), "2");
    await page.click("[data-button-action=add-to-cart]");
    await page.waitForSelector("#blockcart-modal", { state: "visible", timeout: 10000 });
    const count = await page.textContent("#blockcart-modal .modal-body");
    assert.match(count, /2/);
    assert.deepEqual(errors, []);
    await context.close();
  });

  test("a combination chosen in the selector refreshes the page as the shop's", async () => {
    const { context, page, errors } = await open("ours", pages[0].path, viewports[1]);
    await page.check("input[name='group[2]'][title='Black']");
    await page.waitForFunction(() => /\/1-2-/.test(location.pathname), null, { timeout: 10000 });
    await page.waitForFunction(
      () => document.querySelector(".product-cover img")?.getAttribute("src")?.includes("/1-large_default/"),
      null,
      { timeout: 10000 },
    );
    assert.deepEqual(errors, []);
    await context.close();
  });

  test("the mobile menu opens", async () => {
    const { context, page, errors } = await open("ours", pages[2].path, viewports[0]);
    assert.equal(await page.isVisible("#mobile_top_menu_wrapper"), false);
    await page.click("#menu-icon");
    await page.waitForSelector("#mobile_top_menu_wrapper", { state: "visible" });
    assert.ok(await page.isVisible("#_mobile_top_menu .top-menu"));
    assert.deepEqual(errors, []);
    await context.close();
  });
});
