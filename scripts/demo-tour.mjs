// Walks a running demo (make demo) in headless Chromium: every stop of the README's
// "What the demo shows" list loads with its status, shows what it is there to show,
// has no broken picture, and is saved as a screenshot.
//
//   node scripts/demo-tour.mjs [base-url] [out-dir]
//
// Defaults: http://localhost:8080 and .tmp/demo-tour. Needs the npm packages of web/
// and chromium on PATH. Exits 1 naming every stop that failed.
import { execFileSync } from "node:child_process";
import { mkdirSync } from "node:fs";
import { createRequire } from "node:module";
import { dirname, join, resolve } from "node:path";
import { fileURLToPath } from "node:url";

const root = resolve(dirname(fileURLToPath(import.meta.url)), "..");
const require = createRequire(join(root, "web", "package.json"));
const { chromium } = require("playwright-core");

const base = (process.argv[2] ?? "http://localhost:8080").replace(/\/$/, "");
const outDir = resolve(process.argv[3] ?? join(root, ".tmp", "demo-tour"));

const product1 = "/en/coffee/1-ethiopia-yirgacheffe-whole-beans-250g-3760123450010.html";
// Each stop: its path, the status of the first answer, what the page must hold (CSS
// selectors that must match, texts that must appear).
const stops = [
  { name: "category", path: "/en/3-coffee", status: 200,
    has: ["nav a[href*='/en/4-tea']", "a.product-card-link", "img[src*='/img/c/9-']"] },
  { name: "product", path: product1, status: 200,
    has: ["img[src*='1-large_default']", "img[src*='32-medium_default']", "form[action*='cart'] button"], text: ["€17.88"] },
  { name: "discount", path: "/en/coffee/3-house-espresso-blend-1kg-3760123450034.html",
    status: 200, text: ["-10%"] },
  { name: "combinations", path: "/en/kitchen-linen/30-barista-apron-waxed-canvas-3760123450300.html",
    status: 200, has: ["select, input[type='radio']"] },
  { name: "french", path: "/fr/4-the", status: 200, has: ["html[lang^='fr']"], text: ["Thé"] },
  { name: "paging", path: "/en/9-espresso?page=2", status: 200,
    has: ["a[rel='prev']", "a[rel='next']"], text: ["13-24"] },
  { name: "switchers", path: "/en/3-coffee", status: 200,
    has: ["a[hreflang='fr'], a[href^='/fr/'], a[href*='/fr/']", "a[href*='SubmitCurrency=1']"] },
  { name: "breadcrumb", path: "/en/11-single-estate", status: 200,
    has: ["nav[aria-label] ol a[href*='/en/3-coffee'], nav ol a[href*='3-coffee']"] },
  { name: "redirect", path: "/en/coffee/1-wrong-slug.html", status: 301 },
  { name: "not-found", path: "/en/999-nothing", status: 404, has: ["form[action*='search']"] },
];

const chromiumPath = execFileSync("sh", ["-c", "command -v chromium"]).toString().trim();
const browser = await chromium.launch({ executablePath: chromiumPath, args: ["--no-sandbox"] });
mkdirSync(outDir, { recursive: true });
const failures = [];
for (const stop of stops) {
  const page = await browser.newPage({ viewport: { width: 1280, height: 900 } });
  const problems = [];
  const first = await fetch(base + stop.path, { redirect: "manual" });
  if (first.status !== stop.status) problems.push(`status ${first.status}, want ${stop.status}`);
  await page.goto(base + stop.path, { waitUntil: "networkidle" });
  for (const selector of stop.has ?? []) {
    if ((await page.locator(selector).count()) === 0) problems.push(`nothing matches ${selector}`);
  }
  const body = await page.locator("body").innerText();
  for (const text of stop.text ?? []) {
    if (!body.includes(text)) problems.push(`no "${text}"`);
  }
  const broken = await page.$$eval("img", (imgs) =>
    imgs.filter((i) => i.complete && i.naturalWidth === 0 && i.loading !== "lazy").map((i) => i.src));
  for (const src of broken) problems.push(`broken picture ${src}`);
  await page.screenshot({ path: join(outDir, `${stop.name}.png`), fullPage: true });
  await page.close();
  console.log(`${problems.length ? "FAIL" : "ok  "} ${stop.name} ${stop.path}`);
  for (const p of problems) console.log(`     ${p}`);
  if (problems.length) failures.push(stop.name);
}
await browser.close();
if (failures.length) {
  console.log(`failed: ${failures.join(", ")}`);
  process.exit(1);
}
console.log(`screenshots in ${outDir}`);
