// Shared pieces of the real-shop tests: the two addresses of the shop (through the
// service, and Apache directly with the shop's own Host), plain HTTP without redirects,
// the shop's database, HTML parsing and the browser. tests/shop/run.sh sets the
// environment; see there.
import { execFileSync } from "node:child_process";
import crypto from "node:crypto";
import { readFileSync } from "node:fs";
import http from "node:http";
import { createRequire } from "node:module";
import { dirname, join, resolve } from "node:path";
import { fileURLToPath } from "node:url";

export const root = resolve(dirname(fileURLToPath(import.meta.url)), "../..");
const require = createRequire(join(root, "web", "package.json"));
export const { parseHTML } = require("linkedom");

function need(name) {
  const v = process.env[name];
  if (!v) throw new Error(`${name} is not set: run these tests through tests/shop/run.sh`);
  return v;
}

// Through the service, as shoppers reach it: http://127.0.0.1:PORT (the shop's domain).
export const publicURL = need("SF_SHOP_PUBLIC");
// Apache itself; requests to it carry the shop's domain as Host.
export const directURL = need("SF_SHOP_DIRECT");
export const domain = new URL(publicURL).host;

// One request, no redirect followed. opts: method, headers, body, cookies (a Jar).
export function request(base, path, opts = {}) {
  const url = new URL(path, base);
  const headers = { "user-agent": "Mozilla/5.0 (X11; Linux x86_64) shop-tests", ...opts.headers };
  headers.host = domain;
  if (opts.cookies) {
    const c = opts.cookies.header();
    if (c) headers.cookie = c;
  }
  let body = opts.body;
  if (body && typeof body !== "string") {
    body = new URLSearchParams(body).toString();
    headers["content-type"] ??= "application/x-www-form-urlencoded";
  }
  if (body) headers["content-length"] = Buffer.byteLength(body);
  return new Promise((resolveReq, reject) => {
    const req = http.request(
      url,
      { method: opts.method ?? "GET", headers, agent: false },
      (res) => {
        const chunks = [];
        res.on("data", (c) => chunks.push(c));
        res.on("end", () => {
          const r = {
            status: res.statusCode,
            headers: res.headers,
            body: Buffer.concat(chunks).toString("utf8"),
            location: res.headers.location ?? "",
          };
          opts.cookies?.take(res.headers["set-cookie"]);
          resolveReq(r);
        });
        res.on("error", reject);
      },
    );
    req.setTimeout(60_000, () => req.destroy(new Error(`timeout: ${url}`)));
    req.on("error", reject);
    if (body) req.write(body);
    req.end();
  });
}

export const direct = (path, opts) => request(directURL, path, opts);
export const via = (path, opts) => request(publicURL, path, opts);

// Follows redirects up to `max` hops; the chain's statuses and addresses, and whether it
// ended (a loop or an endless chain does not).
export async function follow(get, path, opts = {}, max = 10) {
  const chain = [];
  let target = path;
  for (let i = 0; i <= max; i++) {
    const r = await get(target, { ...opts, method: "GET", body: undefined });
    chain.push({ status: r.status, path: target });
    if (r.status < 300 || r.status >= 400 || !r.location) return { ended: true, chain, last: r };
    const next = new URL(r.location, publicURL);
    if (next.host !== domain) return { ended: true, chain, last: r, offsite: next.href };
    target = next.pathname + next.search;
  }
  return { ended: false, chain };
}

// The cookies a browser would keep for the shop's domain (names and values only).
export class Jar {
  constructor() {
    this.map = new Map();
  }
  take(setCookies) {
    for (const line of setCookies ?? []) {
      const [pair, ...attrs] = line.split(";");
      const eq = pair.indexOf("=");
      const name = pair.slice(0, eq).trim();
      const value = pair.slice(eq + 1).trim();
      const expired = attrs.some((a) => /^\s*expires=.*19[67]\d/i.test(a)) || value === "deleted";
      if (expired) this.map.delete(name);
      else this.map.set(name, value);
    }
  }
  header() {
    return [...this.map].map(([k, v]) => `${k}=${v}`).join("; ");
  }
  names() {
    return [...this.map.keys()];
  }
}

// Rows of a statement on the shop's database, as arrays of strings (NULL as null).
export function query(sql) {
  const out = execFileSync(
    "mariadb",
    [`--defaults-file=${need("SF_SHOP_DB_CNF")}`, "--batch", "--skip-column-names", "prestashop", "-e", sql],
    { encoding: "utf8" },
  );
  return out
    .split("\n")
    .filter((l) => l !== "")
    .map((l) => l.split("\t").map((v) => (v === "NULL" ? null : v)));
}

// Runs a PHP script of the repository against the installed shop (its root as the first
// argument), as the shop's web user so that nothing it writes is out of Apache's reach;
// its standard output.
export function shopPHP(script, ...args) {
  const shop = need("PRESTASHOP_PROJECT_ROOT");
  const argv = ["php", join(root, script), shop, ...args];
  const asWeb = process.getuid?.() === 0 ? ["runuser", "-u", "www-data", "--", ...argv] : argv;
  return execFileSync(asWeb[0], asWeb.slice(1), { encoding: "utf8", cwd: shop });
}

// The shop's cookie in a jar, decrypted as the shop does (its new_cookie_key, read from
// the installation): its pairs in order, the checksum left out; null without one.
export function shopCookie(jar) {
  const name = jar.names().find((n) => n.startsWith("PrestaShop-"));
  if (!name) return null;
  const params = readFileSync(join(need("PRESTASHOP_PROJECT_ROOT"), "app/config/parameters.php"), "utf8");
  const keyHex = /'new_cookie_key' => '([0-9a-f]+)'/.exec(params)?.[1];
  if (!keyHex) throw new Error("no new_cookie_key in the shop's parameters.php");
  const key = Buffer.from(keyHex, "hex").subarray(4, 36);
  const c = Buffer.from(jar.map.get(name), "hex");
  const salt = c.subarray(4, 36);
  const iv = c.subarray(36, 52);
  const body = c.subarray(0, c.length - 32);
  const derive = (info) => Buffer.from(crypto.hkdfSync("sha256", key, salt, info, 32));
  const mac = crypto.createHmac("sha256", derive("DefusePHP|V2|KeyForAuthentication")).update(body).digest();
  if (!mac.equals(c.subarray(c.length - 32))) throw new Error(`${name}: not the shop's key`);
  const d = crypto.createDecipheriv("aes-256-ctr", derive("DefusePHP|V2|KeyForEncryption"), iv);
  const plain = Buffer.concat([d.update(c.subarray(52, c.length - 32)), d.final()]).toString("utf8");
  const pairs = new Map();
  for (const field of plain.split("\u00a4")) {
    const bar = field.indexOf("|");
    if (bar > 0 && field.slice(0, bar) !== "checksum") pairs.set(field.slice(0, bar), field.slice(bar + 1));
  }
  return pairs;
}

// A back-office action on the shop (scripts/prestashop/NAME.php), run as the shop's
// web user: how tests change shop data.
export function shopAdmin(name, ...args) {
  return execFileSync(join(root, "scripts/prestashop.sh"), ["admin", name, ...args], { encoding: "utf8" });
}

export function document(html) {
  return parseHTML(html).document;
}

// Headless Chromium from PATH (or CHROMIUM), through playwright-core.
export async function launchBrowser() {
  const { chromium } = require("playwright-core");
  const exe = process.env.CHROMIUM ?? execFileSync("sh", ["-c", "command -v chromium || command -v chromium-browser"], { encoding: "utf8" }).trim();
  return chromium.launch({
    executablePath: exe,
    args: [
      "--disable-gpu",
      "--disable-quic",
      "--no-first-run",
      "--disable-background-networking",
      "--disable-component-update",
      "--disable-sync",
    ],
  });
}

// The demo's shopper, as the installer's fixtures create them.
export const demoCustomer = { email: "pub@prestashop.com", password: "123456789", firstname: "John", lastname: "DOE" };

// An instance of the service of a test's own (the operator's settings run.sh gave this
// process, with `env` over them), on loopback ports of its own; its log in the shop's
// directory as service-<name>.log. Resolves once it is ready.
export async function startService(name, env = {}) {
  const { spawn } = require("node:child_process");
  const net = require("node:net");
  const { closeSync, openSync } = require("node:fs");
  const freePort = () =>
    new Promise((resolveP, reject) => {
      const s = net.createServer();
      s.on("error", reject);
      s.listen(0, "127.0.0.1", () => {
        const { port } = s.address();
        s.close(() => resolveP(port));
      });
    });
  const port = await freePort();
  const metricsPort = await freePort();
  const logPath = join(need("SF_SHOP_DIR"), `service-${name}.log`);
  const log = openSync(logPath, "a");
  const child = spawn(need("SF_SHOP_SERVICE_BIN"), [], {
    env: { ...process.env, APP_ADDR: `127.0.0.1:${port}`, METRICS_ADDR: `127.0.0.1:${metricsPort}`, ...env },
    stdio: ["ignore", log, log],
  });
  closeSync(log);
  const svc = {
    url: `http://127.0.0.1:${port}`,
    metrics: `http://127.0.0.1:${metricsPort}`,
    get: (path, opts) => request(svc.url, path, opts),
    stop: () =>
      child.exitCode !== null
        ? Promise.resolve()
        : new Promise((resolveStop) => {
            child.once("exit", resolveStop);
            child.kill("SIGTERM");
          }),
  };
  for (let i = 0; i < 300; i++) {
    if (child.exitCode !== null) throw new Error(`the service exited at start-up: see ${logPath}`);
    const ready = await svc.get("/readyz").catch(() => null);
    if (ready?.status === 200) return svc;
    await new Promise((r) => setTimeout(r, 100));
  }
  await svc.stop();
  throw new Error(`the service is not ready: see ${logPath}`);
}
