// Renders the sample product and category pages in headless Chromium with the
// built stylesheet and script, checks that they load cleanly, and saves
// screenshots at desktop and phone widths.
//
//   node tests/browser/screenshot.mjs [pages-dir] [out-dir]
//
// pages-dir holds product.html and category.html (written by test_render's
// SamplePages test into <build>/sample-pages); out-dir receives the PNGs
// (default: <pages-dir>/../screenshots). Needs web/dist (scripts/build-web.sh)
// and chromium on PATH.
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

const pagesDir = resolve(process.argv[2] ?? join(root, "build", "test", "sample-pages"));
const outDir = resolve(process.argv[3] ?? join(pagesDir, "..", "screenshots"));
const distDir = join(root, "web", "dist");

const types = { ".html": "text/html; charset=utf-8", ".css": "text/css", ".js": "text/javascript" };

// Serves the pages at / and the built assets under /dist, as the service does.
function serve() {
  const server = createServer((req, res) => {
    const path = decodeURIComponent(new URL(req.url, "http://x").pathname);
    if (path === "/favicon.ico") {
      res.writeHead(204).end(); // the shop's own file, not ours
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

const problems = [];
const viewports = [
  { name: "desktop", width: 1440, height: 900 },
  { name: "phone", width: 390, height: 844 },
];

try {
  for (const pageName of ["product", "category"]) {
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

      const file = join(outDir, `${pageName}-${vp.name}.png`);
      await page.screenshot({ path: file, fullPage: true });
      console.log(`screenshot: ${file}`);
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
console.log("browser check: both pages loaded cleanly");
