// Renders the sample pages (product, category, a right-to-left product page and a
// 404 page) in headless Chromium with the built stylesheet and script, and checks
// that each loads cleanly, is no wider than the window at 360 and 1280 px, and has
// no accessibility violation (axe-core); validates their HTML (html-validate) and
// saves screenshots.
//
//   node tests/browser/screenshot.mjs [pages-dir] [out-dir]
//
// pages-dir holds the pages (written by test_render's SamplePages test into
// <build>/sample-pages); out-dir receives the PNGs (default:
// <pages-dir>/../screenshots). Needs web/dist (scripts/build-web.sh), the npm
// packages of web/ and chromium on PATH.
import { execFileSync } from "node:child_process";
import { mkdtempSync, mkdirSync, readFileSync, rmSync } from "node:fs";
import { createServer } from "node:http";
import { createRequire } from "node:module";
import { tmpdir } from "node:os";
import { dirname, extname, join, normalize, resolve, sep } from "node:path";
import { fileURLToPath } from "node:url";

const root = resolve(dirname(fileURLToPath(import.meta.url)), "../..");
const require = createRequire(join(root, "web", "package.json"));
const { chromium } = require("playwright-core");
const axePath = require.resolve("axe-core/axe.min.js");
const { HtmlValidate } = require("html-validate");

const pageNames = [
  "product", "category", "product-rtl", "not-found",
  // A discounted product in sizes and colours, one of them sold out.
  "product-combinations",
];

const pagesDir = resolve(process.argv[2] ?? join(root, "build", "test", "sample-pages"));
const outDir = resolve(process.argv[3] ?? join(pagesDir, "..", "screenshots"));
const distDir = join(root, "web", "dist");
const imgDir = join(root, "tools", "stub-shop", "img");

const types = {
  ".html": "text/html; charset=utf-8",
  ".css": "text/css",
  ".js": "text/javascript",
  ".svg": "image/svg+xml",
};

// Serves the pages at / and the built assets under /dist, as the service does.
function serve() {
  const server = createServer((req, res) => {
    const path = decodeURIComponent(new URL(req.url, "http://x").pathname);
    if (path === "/favicon.ico") {
      res.writeHead(204).end(); // the shop's own file, not ours
      return;
    }
    // The shop's product pictures, from the stand-in shop's data (PNG files under .jpg names).
    if (path.startsWith("/img/p/")) {
      const file = normalize(join(imgDir, path.slice(5).replace(/\.jpg$/, ".png")));
      try {
        if (!file.startsWith(imgDir + sep)) throw new Error("outside");
        res.writeHead(200, { "Content-Type": "image/png" }).end(readFileSync(file));
      } catch {
        res.writeHead(404).end();
      }
      return;
    }
    const [base, rel] = path.startsWith("/dist/") ? [distDir, path.slice(6)] : [pagesDir, path.slice(1)];
    const file = normalize(join(base, rel));
    if (!file.startsWith(base + sep)) {
      res.writeHead(403).end();
      return;
    }
    try {
      const body = readFileSync(file);
      res.writeHead(200, { "Content-Type": types[extname(file)] ?? "application/octet-stream" });
      res.end(body);
    } catch {
      res.writeHead(404).end();
    }
  });
  return new Promise((ok) => server.listen(0, "127.0.0.1", () => ok(server)));
}

function chromiumPath() {
  for (const name of ["chromium", "chromium-browser"]) {
    try {
      return execFileSync("sh", ["-c", `command -v ${name}`], { encoding: "utf8" }).trim();
    } catch {}
  }
  throw new Error("chromium not found on PATH (Debian package chromium)");
}

const problems = [];

// The markup itself, before any browser forgives it. The doctype is written in lower
// case on purpose (as HTML allows); everything else follows the recommended rules.
const validator = new HtmlValidate({
  extends: ["html-validate:recommended"],
  rules: { "doctype-style": "off" },
});
for (const pageName of pageNames) {
  const report = await validator.validateFile(join(pagesDir, `${pageName}.html`));
  for (const result of report.results) {
    for (const m of result.messages) {
      problems.push(`${pageName}: html-validate ${m.ruleId} at ${m.line}:${m.column}: ${m.message}`);
    }
  }
}

const server = await serve();
const origin = `http://127.0.0.1:${server.address().port}`;
const profile = mkdtempSync(join(tmpdir(), "storefront-chromium-"));
mkdirSync(outDir, { recursive: true });

const context = await chromium.launchPersistentContext(profile, {
  executablePath: chromiumPath(),
  headless: true,
  args: [
    "--headless",
    "--disable-gpu",
    "--disable-quic",
    "--no-first-run",
    "--disable-background-networking",
    "--disable-component-update",
    "--disable-sync",
  ],
});

const viewports = [
  { name: "desktop", width: 1280, height: 900 },
  { name: "phone", width: 360, height: 780 },
];

try {
  for (const pageName of pageNames) {
    for (const vp of viewports) {
      const page = await context.newPage();
      await page.setViewportSize({ width: vp.width, height: vp.height });
      const where = `${pageName} (${vp.name})`;
      page.on("console", (m) => m.type() === "error" && problems.push(`${where}: console: ${m.text()}`));
      page.on("pageerror", (e) => problems.push(`${where}: script error: ${e.message}`));
      page.on("requestfailed", (r) => problems.push(`${where}: failed: ${r.url()}`));
      page.on("response", (r) => r.status() >= 400 && problems.push(`${where}: ${r.status()} ${r.url()}`));

      const resp = await page.goto(`${origin}/${pageName}.html`, { waitUntil: "networkidle" });
      if (resp?.status() !== 200) problems.push(`${where}: page status ${resp?.status()}`);

      const look = await page.evaluate(() => {
        const css = [...document.styleSheets].some((s) => s.href && s.cssRules.length > 0);
        const bg = getComputedStyle(document.body).backgroundColor;
        const h1 = getComputedStyle(document.querySelector("h1")).fontFamily;
        return { css, bg, h1 };
      });
      if (!look.css) problems.push(`${where}: stylesheet not applied`);
      // stone-950 in the stylesheet's own colour space.
      if (!/^oklch\(0\.147 0\.004 49\.2/.test(look.bg)) problems.push(`${where}: body background ${look.bg}`);
      if (!/serif/i.test(look.h1) || /sans-serif/i.test(look.h1)) problems.push(`${where}: heading font ${look.h1}`);

      // Nothing may push the page sideways: long words wrap, wide content scrolls inside.
      const width = await page.evaluate(() => ({
        page: document.documentElement.scrollWidth,
        window: window.innerWidth,
        widest: [...document.body.querySelectorAll("*")]
          .map((el) => ({ el, box: el.getBoundingClientRect() }))
          // Visually hidden text (1 px boxes) names nothing useful.
          .filter(({ el, box }) => box.width > 1 && (box.right > window.innerWidth + 0.5 || box.left < -0.5 || el.scrollWidth > window.innerWidth))
          .slice(-3)
          .map((x) => `${x.el.tagName.toLowerCase()}.${[...x.el.classList].slice(0, 3).join(".")}`),
      }));
      if (width.page > width.window) {
        problems.push(`${where}: page ${width.page}px wide in a ${width.window}px window (${width.widest.join(", ")})`);
      }

      await page.addScriptTag({ path: axePath });
      const violations = await page.evaluate(async () => {
        const result = await window.axe.run(document, { resultTypes: ["violations"] });
        return result.violations.map(
          (v) => `${v.id} (${v.impact}): ${v.help}: ${v.nodes.slice(0, 3).map((n) => n.target.join(" ")).join("; ")}`,
        );
      });
      for (const v of violations) problems.push(`${where}: axe ${v}`);

      const file = join(outDir, `${pageName}-${vp.name}.png`);
      await page.screenshot({ path: file, fullPage: true });
      console.log(`screenshot: ${file}`);
      await page.close();
    }
  }

  // Moving around the category page: the menu opens by keyboard alone, the pager and
  // the language switcher lead where their links say. The shop's paths are answered
  // with the same sample page.
  {
    const where = "navigation";
    const page = await context.newPage();
    await page.setViewportSize({ width: 1280, height: 900 });
    const categoryHTML = readFileSync(join(pagesDir, "category.html"));
    await page.route(/\/(en|fr)\//, (route) =>
      route.fulfill({ status: 200, contentType: "text/html; charset=utf-8", body: categoryHTML }),
    );
    await page.goto(`${origin}/category.html`, { waitUntil: "networkidle" });
    const menuLink = page.locator("#top-menu > ul > li > a", { hasText: "Knitwear" });
    const submenu = page.locator("#top-menu .submenu").first();
    if (await submenu.isVisible()) problems.push(`${where}: the submenu shows before it is opened`);
    let reached = false;
    for (let i = 0; i < 40 && !reached; i++) {
      await page.keyboard.press("Tab");
      reached = await menuLink.evaluate((el) => el === document.activeElement);
    }
    if (!reached) problems.push(`${where}: Tab never reaches the menu entry`);
    if (!(await submenu.isVisible())) problems.push(`${where}: the submenu does not open on focus`);
    await page.keyboard.press("Tab");
    const focused = await page.evaluate(() => document.activeElement?.textContent);
    if (focused !== "Cardigans") problems.push(`${where}: Tab goes to "${focused}", not into the submenu`);

    await Promise.all([page.waitForURL(/\/en\/3-knitwear\?page=2$/), page.click("a[rel=next]")]);
    await Promise.all([
      page.waitForURL(/\/fr\/3-tricots$/),
      page.click("nav[aria-label=Language] a:not([aria-current])"),
    ]);
    console.log(`browser check: menu opened by keyboard, paged to ${new URL(page.url()).pathname}`);
    await page.close();
  }

  // A combination list changes the page only on an explicit choice: arrow keys step
  // through its values in place, the button beside it goes to the chosen one.
  {
    const where = "combination list";
    const page = await context.newPage();
    await page.setViewportSize({ width: 1280, height: 900 });
    await page.goto(`${origin}/product-combinations.html`, { waitUntil: "networkidle" });
    const start = page.url();
    await page.focus("#group-1");
    await page.keyboard.press("ArrowDown");
    await page.waitForTimeout(300);
    if (page.url() !== start) problems.push(`${where}: an arrow key left the page for ${page.url()}`);
    const value = await page.inputValue("#group-1");
    if (value !== "13") problems.push(`${where}: the arrow key chose ${value}, not L (13)`);
    const button = page.locator("form[data-variant-form] button[type=submit]");
    const shown = await button.evaluate(
      (el) => el.getBoundingClientRect().width >= 4 && getComputedStyle(el).clipPath === "none",
    );
    if (!shown) {
      problems.push(`${where}: its button is not shown`);
    } else {
      await Promise.all([page.waitForURL(/[?&]group%5B1%5D=13(&|$)/), button.click()]);
      if (!/group%5B2%5D=21/.test(page.url())) problems.push(`${where}: the other group's choice was lost: ${page.url()}`);
    }
    await page.close();
  }

  // A card is one link, its cart button still its own; a sold-out card says so.
  {
    const where = "cards";
    const page = await context.newPage();
    await page.setViewportSize({ width: 1280, height: 900 });
    await page.goto(`${origin}/category.html`, { waitUntil: "networkidle" });
    const cards = await page.evaluate(() =>
      [...document.querySelectorAll("main article")].map((card) => {
        const at = (el) => {
          el.scrollIntoView({ block: "center", behavior: "instant" });
          const box = el.getBoundingClientRect();
          return document.elementFromPoint(box.x + box.width / 2, box.y + box.height / 2);
        };
        const name = card.querySelector("h3").textContent;
        const link = card.querySelector("a[href]")?.getAttribute("href");
        // The picture, the name and the text all lead to the product.
        const leads = [card.querySelector("img"), card.querySelector("h3"), card.querySelector("p")]
          .filter(Boolean)
          .every((el) => at(el)?.closest("a")?.getAttribute("href") === link);
        const button = card.querySelector("button");
        return {
          name,
          leads,
          button: button ? at(button) === button : null,
          text: card.innerText,
        };
      }),
    );
    for (const c of cards) {
      if (!c.leads) problems.push(`${where}: "${c.name}" is not a link all over`);
      if (c.button === false) problems.push(`${where}: "${c.name}"'s cart button is covered`);
    }
    if (!cards.some((c) => c.button)) problems.push(`${where}: no card has a cart button`);
    const soldOut = cards.find((c) => c.name === "Lambswool V-Neck");
    if (!soldOut || !soldOut.text.includes("Out-of-Stock")) problems.push(`${where}: the sold-out card does not say so`);
    if (soldOut?.button !== null) problems.push(`${where}: the sold-out card offers its cart button`);
    const others = cards.filter((c) => c.name !== "Lambswool V-Neck" && /out.of.stock/i.test(c.text));
    if (others.length > 0) problems.push(`${where}: in-stock cards say they are sold out`);
    await page.close();
  }

  // A signed-in visitor can sign out from the header, by the shop's own address; a guest
  // is offered to sign in instead.
  for (const vp of viewports) {
    for (const [pageName, signedIn] of [["product", true], ["category", false]]) {
      const where = `sign out on ${pageName} (${vp.name})`;
      const page = await context.newPage();
      await page.setViewportSize({ width: vp.width, height: vp.height });
      await page.goto(`${origin}/${pageName}.html`, { waitUntil: "networkidle" });
      const out = page.locator("header a", { hasText: "Sign out" });
      const count = await out.count();
      if (!signedIn) {
        if (count !== 0) problems.push(`${where}: a guest is offered to sign out`);
      } else if (count !== 1 || !(await out.isVisible())) {
        problems.push(`${where}: no visible "Sign out" link`);
      } else if ((await out.getAttribute("href")) !== "https://shop.example.test/?mylogout=") {
        problems.push(`${where}: "Sign out" leads to ${await out.getAttribute("href")}`);
      }
      await page.close();
    }
  }

  // Whatever takes focus can be seen: Tab through each page at both widths and look at
  // each stop's box (a visually hidden element is a 1 px box or clipped away).
  for (const pageName of ["product-combinations", "category", "product"]) {
    for (const vp of viewports) {
      const where = `focus on ${pageName} (${vp.name})`;
      const page = await context.newPage();
      await page.setViewportSize({ width: vp.width, height: vp.height });
      await page.goto(`${origin}/${pageName}.html`, { waitUntil: "networkidle" });
      const seen = new Set();
      for (let i = 0; i < 120; i++) {
        await page.keyboard.press("Tab");
        const stop = await page.evaluate(() => {
          const el = document.activeElement;
          if (!el || el === document.body) return null;
          el.dataset.focusStop ??= String((window.focusStops = (window.focusStops ?? 0) + 1));
          const box = el.getBoundingClientRect();
          const visible =
            box.width >= 4 && box.height >= 4 &&
            el.checkVisibility({ opacityProperty: true, visibilityProperty: true }) &&
            getComputedStyle(el).clipPath === "none";
          const name = `${el.tagName.toLowerCase()} "${(el.textContent || el.getAttribute("aria-label") || "").trim().slice(0, 40)}"`;
          return { id: el.dataset.focusStop, visible, name };
        });
        if (!stop || seen.has(stop.id)) break;
        seen.add(stop.id);
        if (!stop.visible) problems.push(`${where}: ${stop.name} takes focus unseen`);
      }
      if (seen.size < 3) problems.push(`${where}: Tab reached only ${seen.size} elements`);
      await page.close();
    }
  }
} finally {
  await context.close();
  server.close();
  rmSync(profile, { recursive: true, force: true });
}

if (problems.length > 0) {
  console.error(problems.join("\n"));
  process.exit(1);
}
console.log(`browser check: ${pageNames.length} pages loaded cleanly, fit 360 and 1280 px, no axe violation, valid HTML`);
