// A shopper's session in Chromium through the service, on the shop's own demo: a first
// visit on our page then the shop's, the cart filled with our form, signing in and out
// at the shop, language and currency switched from both kinds of page, and an order
// placed through the shop's checkout. Our pages (product and category pages) must log
// no console error; the shop's own pages may (their web fonts are on another host), so
// theirs are only recorded. No page of the journey may loop in redirects.
import assert from "node:assert/strict";
import { execFileSync } from "node:child_process";
import { createDecipheriv, hkdfSync } from "node:crypto";
import { readFileSync } from "node:fs";
import { join } from "node:path";
import { after, before, describe, test } from "node:test";

import { Jar, demoCustomer, direct, document, follow, launchBrowser, publicURL, query, root } from "./lib.mjs";

// ---------------------------------------------------------------------------------------
// The shop's visitor cookie, read as the shop reads it (defuse/php-encryption v2 with the
// installation's new_cookie_key), so the test sees which guest each page wrote.

function cookieKey() {
  const root = process.env.PRESTASHOP_PROJECT_ROOT;
  assert.ok(root, "PRESTASHOP_PROJECT_ROOT is not set: run these tests through tests/shop/run.sh");
  const params = readFileSync(join(root, "app/config/parameters.php"), "utf8");
  const hex = /'new_cookie_key'\s*=>\s*'([0-9a-f]+)'/.exec(params)?.[1];
  assert.ok(hex, "no new_cookie_key in the shop's parameters.php");
  // DE F0 00 00, 32 key bytes, their SHA-256.
  return Buffer.from(hex, "hex").subarray(4, 36);
}

let keyBytes;
function decodeShopCookie(value) {
  keyBytes ??= cookieKey();
  const raw = Buffer.from(value, "hex");
  assert.equal(raw.subarray(0, 4).toString("hex"), "def50200", "not a defuse v2 cookie");
  const salt = raw.subarray(4, 36);
  const iv = raw.subarray(36, 52);
  const body = raw.subarray(52, raw.length - 32);
  const key = Buffer.from(hkdfSync("sha256", keyBytes, salt, "DefusePHP|V2|KeyForEncryption", 32));
  const d = createDecipheriv("aes-256-ctr", key, iv);
  const text = Buffer.concat([d.update(body), d.final()]).toString("utf8");
  const out = {};
  for (const field of text.split("\u00a4")) {
    const bar = field.indexOf("|");
    if (bar > 0) out[field.slice(0, bar)] = field.slice(bar + 1);
  }
  return out;
}

// ---------------------------------------------------------------------------------------
// The browser, and what it saw: console messages by page, and every document's
// redirect chain.

let browser;
let context;
let page;

const ourErrors = []; // console errors of our pages: must stay empty
const shopMessages = []; // console errors of the shop's pages: recorded only
const loops = []; // redirect chains that came back to an address they had left
const pageKind = new Map(); // document URL -> "ours" | "shop"
const rendered = new Map(); // document URL -> whether the service rendered it
const pendingConsole = []; // errors logged before their page was classified

function watch(p) {
  p.on("console", (m) => {
    if (m.type() !== "error") return;
    pendingConsole.push({ url: p.url(), text: `${m.text()} (${m.location()?.url ?? ""})` });
  });
  p.on("pageerror", (e) => pendingConsole.push({ url: p.url(), text: `uncaught: ${e.message}` }));
  // Who answered each document: the shop's answers pass the proxy with its Apache's Server
  // header; the pages the service renders itself carry none.
  p.on("response", (r) => {
    const q = r.request();
    if (!q.isNavigationRequest() || q.frame() !== p.mainFrame() || r.status() >= 300) return;
    rendered.set(r.url(), !("server" in r.headers()));
  });
  p.on("request", (r) => {
    if (!r.isNavigationRequest() || r.frame() !== p.mainFrame()) return;
    const chain = [];
    for (let q = r; q; q = q.redirectedFrom()) chain.unshift(`${q.method()} ${q.url()}`);
    if (new Set(chain).size !== chain.length || chain.length > 10) loops.push(chain.join(" -> "));
  });
  p.on("requestfailed", (r) => {
    const f = r.failure()?.errorText ?? "";
    if (/TOO_MANY_REDIRECTS/.test(f)) loops.push(`${r.url()}: ${f}`);
  });
}

// Sorts the console errors logged so far by the kind of page that logged them.
function sortConsole() {
  while (pendingConsole.length) {
    const m = pendingConsole.shift();
    const kind = pageKind.get(m.url) ?? (isOurAddress(m.url) ? "ours" : "shop");
    (kind === "ours" ? ourErrors : shopMessages).push(`${m.url}: ${m.text}`);
  }
}

// The address shape of our pages (product and category rules, no shop parameter), for
// a message whose page was never classified.
function isOurAddress(url) {
  const u = new URL(url);
  if (/SubmitCurrency|mylogout/.test(u.search)) return false;
  return /^\/[a-z]{2}\/(\d+-[^/]+|[^/]+\/\d+(-\d+)?-[^/]+\.html)$/.test(u.pathname);
}

// After a navigation: the page loaded, and known as ours (the service rendered it: in our
// own look it carries our stylesheet) or the shop's. Our pages are also given their last
// requests (the icon, the theme's scripts), so an error they log is counted against them.
async function settle(p = page) {
  await p.waitForLoadState("load");
  const own = await p.evaluate(() => !!document.querySelector('link[rel=stylesheet][href^="/dist/"]'));
  const ours = own || rendered.get(p.url()) === true;
  pageKind.set(p.url(), ours ? "ours" : "shop");
  if (ours) await p.waitForLoadState("networkidle");
  sortConsole();
  return ours ? "ours" : "shop";
}

async function go(path, p = page) {
  const r = await p.goto(new URL(path, publicURL).href);
  assert.ok(r, `${path}: no answer`);
  const kind = await settle(p);
  return { status: r.status(), kind };
}

// Clicks something that leads to a page (a link, a form's button) and waits for that
// page, at an address that matches: the next document the tab shows, even at the
// address it is already on (the checkout's steps post to their own address).
async function clickTo(locator, urlPattern, p = page) {
  const matches = (url) => (typeof urlPattern === "function" ? urlPattern(new URL(url)) : urlPattern.test(url));
  const shown = p.waitForEvent("framenavigated", { predicate: (f) => f === p.mainFrame() && matches(f.url()) });
  await Promise.all([shown, locator.click()]);
  return settle(p);
}

async function assertOurs(what) {
  const kind = await settle();
  assert.equal(kind, "ours", `${what}: ${page.url()} is not one of our pages`);
}

async function assertShops(what) {
  const kind = await settle();
  assert.equal(kind, "shop", `${what}: ${page.url()} is not one of the shop's pages`);
}

async function shopCookies() {
  return (await context.cookies(publicURL)).filter((c) => c.name.startsWith("PrestaShop-"));
}

// The one visitor cookie, decoded.
async function theCookie(what) {
  const cookies = await shopCookies();
  assert.equal(cookies.length, 1, `${what}: PrestaShop cookies ${cookies.map((c) => `${c.name} ${c.path}`).join(", ")}`);
  return decodeShopCookie(cookies[0].value);
}

// A jar holding what the browser holds, for reading the shop directly as this shopper.
async function browserJar() {
  const jar = new Jar();
  for (const c of await context.cookies(publicURL)) jar.map.set(c.name, c.value);
  return jar;
}

// Our pages in the shop's theme (the default with a classic-based shop) or in our own look.
const themed = () => page.evaluate(() => !!document.querySelector("body > main > section#wrapper"));

// Where our page's own content is: the theme wraps header and footer in <main> too.
const content = async () => ((await themed()) ? "#content-wrapper" : "main");

// Our header: the account link (the customer's first name) or the sign-in link, and the
// cart's item count.
const ourHeader = async () => page.locator((await themed()) ? "#header" : "body > header");
async function ourVisitor() {
  const theme = await themed();
  const header = await ourHeader();
  const account = header.locator(theme ? "#_desktop_user_info a.account" : 'a[href$="/my-account"]');
  const login = header.locator(
    theme ? '#_desktop_user_info a[href*="/login"]' : 'a[href*="/login"], a[href*="/connexion"]',
  );
  const count = header.locator(theme ? "#_desktop_cart .cart-products-count" : 'a[href*="cart?action=show"] span');
  // The theme's header names the customer in full ("John DOE").
  const name = (await account.count()) ? (await account.innerText()).trim() : null;
  return {
    name: theme && name ? name.split(/\s+/)[0] : name,
    signIn: (await login.count()) > 0,
    cartItems: (await count.count()) ? Number((await count.innerText()).replace(/[()]/g, "").trim()) : 0,
  };
}

// Our product page's cart form with a quantity: in the theme the shop's script adds the
// line and shows its modal; our own form posts to the shop's cart page.
async function addToCart(qty) {
  if (await themed()) {
    if (qty) await page.locator("#quantity_wanted").fill(String(qty));
    await page.locator("#add-to-cart-or-refresh [data-button-action=add-to-cart]").click();
    await page.locator("#blockcart-modal").waitFor({ state: "visible" });
    return;
  }
  const form = page.locator("form.add-to-cart");
  if (qty) await form.locator('input[name="qty"]').fill(String(qty));
  await clickTo(form.locator('button[type="submit"]'), /\/cart(\?|$)/);
  await assertShops("the cart after our form");
}

// A choice of our language or currency switcher: by its text (a language) or by what its
// address carries (a currency); the theme's switcher opens first.
async function ourSwitch(kind, { text, href }) {
  const sel = href ? `a[href*="${href}"]` : "a";
  if (await themed()) {
    const box = page.locator(kind === "lang" ? "#_desktop_language_selector" : "#_desktop_currency_selector");
    await box.locator("button").click();
    const a = box.locator(`ul ${sel}`);
    return text ? a.filter({ hasText: text }) : a;
  }
  const a = (await ourHeader()).locator(`nav ${sel}`);
  return text ? a.filter({ hasText: text }) : a;
}

// The switchers' current choices, language first.
async function ourCurrentChoices() {
  if (await themed()) {
    return page
      .locator("#_desktop_language_selector li.current a, #_desktop_currency_selector li.current a")
      .evaluateAll((as) => as.map((a) => a.textContent.trim()));
  }
  return page.locator('header nav a[aria-current="true"]').evaluateAll((as) => as.map((a) => a.textContent.trim()));
}

// What the shop's page says of itself (its `prestashop` object).
const shopState = () =>
  page.evaluate(() => ({
    lang: prestashop.language.iso_code,
    currency: prestashop.currency.iso_code,
    customer: prestashop.customer.is_logged ? prestashop.customer.firstname : null,
    cartItems: prestashop.cart.products_count,
  }));

// Our price block: the amount, currency and text, and the regular price when reduced.
async function ourPrice() {
  const regular = page.locator(".product-prices .regular-price");
  const regularText = (await regular.count()) ? (await regular.innerText()).trim() : null;
  if (await themed()) {
    const p = page.locator(".product-prices .current-price-value");
    return {
      amount: Number(await p.getAttribute("content")).toFixed(2),
      currency: await page.evaluate(() => prestashop.currency.iso_code),
      text: (await p.innerText()).trim(),
      regular: regularText,
    };
  }
  const p = page.locator(".product-prices .product-price");
  return {
    amount: await p.getAttribute("data-amount"),
    currency: await p.getAttribute("data-currency"),
    text: (await p.innerText()).trim(),
    regular: regularText,
  };
}

// Reads again until the value is as wanted or the time is up; the last value either way.
async function poll(read, ok, timeout = 5_000) {
  const end = Date.now() + timeout;
  for (;;) {
    const v = await read();
    if (ok(v) || Date.now() > end) return v;
  }
}

// The shop's sign-in form, on the page shown, with the demo customer.
async function signIn() {
  const form = page.locator("#login-form");
  await form.locator('input[name="email"]').fill(demoCustomer.email);
  await form.locator('input[name="password"]').fill(demoCustomer.password);
  await clickTo(form.locator('button[type="submit"]'), (u) => !u.pathname.endsWith("/login"));
  assert.equal((await shopState()).customer, demoCustomer.firstname, "the shop did not sign the customer in");
}

// The shop's own price for a product page, read directly from Apache with this cookie.
async function shopPriceDirect(path, jar) {
  const r = await follow(direct, path, { cookies: jar });
  assert.ok(r.ended && r.last.status === 200, `${path} direct: ${JSON.stringify(r.chain)}`);
  const doc = document(r.last.body);
  const price = doc.querySelector(".product-prices .current-price-value");
  assert.ok(price, `${path} direct: no price`);
  const regular = doc.querySelector(".product-prices .regular-price");
  const state = JSON.parse(/var prestashop = (\{.*?\});\n/s.exec(r.last.body)?.[1] ?? "{}");
  return {
    amount: Number(price.getAttribute("content")).toFixed(2),
    text: price.textContent.trim(),
    regular: regular ? regular.textContent.trim() : null,
    customer: state.customer?.is_logged ? state.customer.firstname : null,
    currency: state.currency?.iso_code,
  };
}

// One of scripts/prestashop's helpers on the shop, which change its data through its own
// classes as its back office does; as the web server's user, as the shop's files are.
function shopPHP(script, ...args) {
  const shop = process.env.PRESTASHOP_PROJECT_ROOT;
  const cmd = ["php", join(root, "scripts/prestashop", script), shop, ...args];
  const argv = process.getuid() === 0 ? ["runuser", "-u", "www-data", "--", ...cmd] : cmd;
  return execFileSync(argv[0], argv.slice(1), { cwd: shop, encoding: "utf8" });
}

const maxID = (table, col) => Number(query(`SELECT COALESCE(MAX(${col}), 0) FROM ps_${table}`)[0][0]);

// ---------------------------------------------------------------------------------------

const started = Date.now();
// Our pages the journey starts from: the demo's Clothes category and, found on our
// Accessories pages, a mug without combinations.
const category = "/en/3-clothes";
const mug = { id: 6, name: "Mug The best is yet to come", path: "/en/home-accessories/6-mug-the-best-is-yet-to-come.html" };
let dropGroupPrice = () => {};

before(async () => {
  browser = await launchBrowser();
});

after(async () => {
  dropGroupPrice();
  await browser?.close();
  if (shopMessages.length) {
    console.log(`# the shop's pages logged ${shopMessages.length} console errors (not ours):`);
    for (const m of [...new Set(shopMessages)].slice(0, 20)) console.log(`#   ${m}`);
  }
  console.log(`# journey: ${((Date.now() - started) / 1000).toFixed(1)} s`);
});

describe("a shopper's session in Chromium through the service", () => {
  test("a first visit on our page then the shop's: one guest, one connection, one cookie", async () => {
    const guest0 = maxID("guest", "id_guest");
    const conn0 = maxID("connections", "id_connections");
    context = await browser.newContext({ locale: "en-US" });
    page = await context.newPage();
    page.setDefaultTimeout(15_000);
    watch(page);

    const first = await go(category);
    assert.equal(first.status, 200);
    assert.equal(first.kind, "ours", `${category} is not rendered by the service`);
    const ours = await theCookie("after our page");
    assert.match(ours.id_guest ?? "", /^[1-9]\d*$/, `our cookie has no guest: ${JSON.stringify(ours)}`);

    const home = await go("/en/");
    assert.equal(home.status, 200);
    assert.equal(home.kind, "shop");
    const shops = await theCookie("after the shop's home");
    assert.equal(shops.id_guest, ours.id_guest, "the shop's page took another guest than ours");
    assert.equal(shops.id_connections, ours.id_connections, "the shop's page opened another connection");

    const guests = query(`SELECT id_guest FROM ps_guest WHERE id_guest > ${guest0}`).map((r) => r[0]);
    assert.deepEqual(guests, [ours.id_guest], "new guest rows");
    const conns = query(`SELECT id_connections, id_guest FROM ps_connections WHERE id_connections > ${conn0}`);
    assert.deepEqual(conns, [[ours.id_connections, ours.id_guest]], "new connection rows");
  });

  test("add to cart with our form: the line in the shop's cart, the count in our header", async () => {
    // The shopper walks from our category to a product of ours through our links; our
    // top menu opens a category's subcategories on hover.
    await go(category);
    await assertOurs("Clothes");
    await (await ourHeader()).locator('#top-menu a[href$="/6-accessories"]').hover();
    await clickTo((await ourHeader()).locator('#top-menu a[href$="/8-home-accessories"]'), /\/8-home-accessories$/);
    await assertOurs("Home Accessories");
    await clickTo(
      page.locator(`${await content()} a[href*="/${mug.id}-"]`).first(),
      new RegExp(`/${mug.id}-[^/]*\\.html$`),
    );
    await assertOurs("the mug's page");
    const productURL = page.url();
    assert.equal((await ourVisitor()).cartItems, 0, "an empty cart shows a count");

    await addToCart(2);

    await go("/en/cart?action=show");
    const lines = page.locator(".cart-overview .cart-item");
    await lines.first().waitFor();
    assert.equal(await lines.count(), 1, "cart lines");
    assert.match(await lines.first().innerText(), new RegExp(mug.name));
    assert.equal(await lines.first().locator("input.js-cart-line-product-quantity").inputValue(), "2");
    assert.equal((await shopState()).cartItems, 2);

    await go(productURL);
    assert.equal((await ourVisitor()).cartItems, 2, "our header's cart count");
    const cookie = await theCookie("with a cart");
    assert.match(cookie.id_cart ?? "", /^[1-9]\d*$/);
  });

  test("sign in at the shop: the customer's name and group's price on our pages; sign out: a guest again", async () => {
    // The demo's customer group has no price of its own, so its price would be a guest's
    // too: for this step the mug gets a price for the customer's group (15 % off, as the
    // back office gives it), so our page must price for the group to agree with the shop.
    const group = query(`SELECT id_default_group FROM ps_customer WHERE email = '${demoCustomer.email}'`)[0][0];
    const groupPrices = () =>
      query(`SELECT id_specific_price FROM ps_specific_price WHERE id_product = ${mug.id} AND id_group = ${group}`);
    // One left by a run that was stopped.
    for (const [id] of groupPrices()) shopPHP("group-price.php", "delete", id);
    const added = shopPHP("group-price.php", "add", String(mug.id), group, "15").trim();
    dropGroupPrice = () => {
      for (const [id] of groupPrices()) if (id === added) shopPHP("group-price.php", "delete", id);
    };
    try {
      await go(category);
      assert.equal((await ourVisitor()).signIn, true, "a guest sees the sign-in link");
      // Our header's sign-in link leads to the shop's form.
      await clickTo((await ourHeader()).locator('a[href*="/login"]').first(), /\/login/);
      await assertShops("the sign-in page");
      await signIn();
      assert.equal((await theCookie("signed in")).email, demoCustomer.email);

      await go(mug.path);
      await assertOurs("the mug signed in");
      const visitor = await ourVisitor();
      assert.equal(visitor.name, demoCustomer.firstname, "our header's customer");
      assert.equal(visitor.signIn, false, "our header still offers to sign in");
      const shops = await shopPriceDirect(mug.path, await browserJar());
      assert.equal(shops.customer, demoCustomer.firstname, "the shop reads the browser's cookie as the customer");
      assert.ok(shops.regular, "the shop shows no group price: the specific price did not take");
      // The group's price shows within the service's catalogue freshness bound.
      const price = await poll(async () => {
        await go(mug.path);
        return ourPrice();
      }, (p) => p.amount === shops.amount);
      assert.deepEqual(
        { amount: price.amount, text: price.text, regular: price.regular, currency: price.currency },
        { amount: shops.amount, text: shops.text, regular: shops.regular, currency: shops.currency },
        "the group's price: ours and the shop's",
      );
      await go(category);
      assert.equal((await ourVisitor()).name, demoCustomer.firstname, "our category page's customer");
      // Our pages rewrite a signed-in customer's cookie too (for the language a path
      // names): the shop must still know the customer after it.
      for (const [name, lang] of [["Français", "2"], ["English", "1"]]) {
        await clickTo(await ourSwitch("lang", { text: new RegExp(`^${name}$`) }), /\/3-[a-z]+$/);
        await assertOurs(`our category in ${name}`);
        assert.equal((await ourVisitor()).name, demoCustomer.firstname, `our page in ${name}: the customer`);
        assert.equal((await theCookie(`our page in ${name}`)).id_lang, lang, `our page in ${name}: the cookie's language`);
      }

      // Out through the shop's sign-out link (on the shop's account page).
      await clickTo((await ourHeader()).locator('a[href$="/my-account"]').first(), /\/my-account/);
      await assertShops("the account page");
      assert.equal((await shopState()).customer, demoCustomer.firstname, "the shop lost the customer");
      await clickTo(page.locator('a[href*="mylogout"]').first(), (u) => !u.search.includes("mylogout"));
      assert.equal((await shopState()).customer, null, "the shop still signs the customer in");
      await go(mug.path);
      await assertOurs("the mug signed out");
      const guest = await ourVisitor();
      assert.equal(guest.name, null, "our page still shows the customer");
      assert.equal(guest.signIn, true, "our page shows no sign-in link");
      const guestPrice = await ourPrice();
      const shopsGuest = await shopPriceDirect(mug.path, await browserJar());
      assert.equal(shopsGuest.customer, null);
      assert.equal(shopsGuest.regular, null, "the shop gives a guest the group's price");
      assert.deepEqual(
        [guestPrice.amount, guestPrice.text, guestPrice.regular],
        [shopsGuest.amount, shopsGuest.text, null],
        "the guest's price: ours and the shop's",
      );
    } finally {
      dropGroupPrice();
    }
  });

  test("language and currency switched both ways, from our pages and from the shop's", async () => {
    const formats = {
      "en EUR": /^€\d+\.\d\d$/,
      "en USD": /^\$\d+\.\d\d$/,
      "fr EUR": /^\d+,\d\d\s€$/,
      "fr USD": /^\d+,\d\d\s\$$/,
    };
    const languageName = { en: "English", fr: "Français" };
    const currencyID = Object.fromEntries(query("SELECT iso_code, id_currency FROM ps_currency"));
    // Both kinds of page in the state chosen: the shop's home by its root address (which
    // the shop sends to the cookie's language), and our category from the shop's menu.
    const check = async (lang, currency, after) => {
      const what = `${after}: ${lang} ${currency}`;
      await go("/");
      await assertShops(`${what}: the shop's home`);
      assert.equal(new URL(page.url()).pathname, `/${lang}/`, `${what}: the shop's home`);
      const s = await shopState();
      assert.deepEqual([s.lang, s.currency], [lang, currency], `${what}: the shop's page`);
      await clickTo(page.locator('#_desktop_top_menu a[href*="/3-"]').first(), /\/3-[a-z]+$/);
      await assertOurs(`${what}: the category from the shop's menu`);
      // The theme's <html lang> is the language's locale ("en-US").
      assert.equal((await page.getAttribute("html", "lang")).slice(0, 2), lang, `${what}: our page's language`);
      const price = page.locator("main .price").first();
      assert.match((await price.innerText()).trim(), formats[`${lang} ${currency}`], `${what}: our price`);
      const current = await ourCurrentChoices();
      assert.equal(current.length, 2, `${what}: our switchers' current choices: ${current}`);
      assert.equal(current[0], languageName[lang], `${what}: our language switcher`);
      assert.match(current[1], new RegExp(`^${currency}`), `${what}: our currency switcher`);
    };

    const fromOurs = {
      // Each check ends on our category page, in the state it checked.
      lang: async (lang) => {
        await assertOurs("our page to switch on");
        await clickTo(
          await ourSwitch("lang", { text: new RegExp(`^${languageName[lang]}$`) }),
          new RegExp(`/${lang}/3-`),
        );
        await assertOurs("our page in the new language");
      },
      currency: async (iso) => {
        await assertOurs("our page to switch on");
        await clickTo(await ourSwitch("currency", { href: `id_currency=${currencyID[iso]}` }), /SubmitCurrency/);
      },
    };
    const fromShop = {
      lang: async (lang) => {
        await go("/");
        await assertShops("the shop's page to switch on");
        await page.locator("#_desktop_language_selector button").click();
        await clickTo(page.locator(`#_desktop_language_selector a[data-iso-code="${lang}"]`), new RegExp(`/${lang}/$`));
      },
      currency: async (iso) => {
        await go("/");
        await assertShops("the shop's page to switch on");
        await page.locator("#_desktop_currency_selector button").click();
        await clickTo(
          page.locator(`#_desktop_currency_selector a[href*="id_currency=${currencyID[iso]}"]`),
          /SubmitCurrency/,
        );
      },
    };

    let lang = "en";
    let currency = "EUR";
    await check(lang, currency, "before any switch");
    for (const [where, kind, to] of [
      ["ours", "lang", "fr"],
      ["ours", "currency", "USD"],
      ["shop", "lang", "en"],
      ["shop", "currency", "EUR"],
      ["shop", "lang", "fr"],
      ["shop", "currency", "USD"],
      ["ours", "lang", "en"],
      ["ours", "currency", "EUR"],
    ]) {
      await (where === "ours" ? fromOurs : fromShop)[kind](to);
      if (kind === "lang") lang = to;
      else currency = to;
      await check(lang, currency, `${kind} to ${to} from ${where === "ours" ? "our page" : "the shop's"}`);
    }
  });

  test("an order through the shop's checkout, from a cart filled with our form", async () => {
    const order0 = maxID("orders", "id_order");
    const customerID = query(`SELECT id_customer FROM ps_customer WHERE email = '${demoCustomer.email}'`)[0][0];

    // Signed in at the shop (the shop sends a customer who is already to their account).
    await go("/en/login");
    if ((await shopState()).customer !== demoCustomer.firstname) await signIn();

    // The cart filled with our forms as the signed-in customer: the product page's form,
    // then a category card's button.
    await go(mug.path);
    await assertOurs("the mug's page");
    const before = (await ourVisitor()).cartItems;
    await addToCart();
    await go("/en/8-home-accessories");
    await assertOurs("Home Accessories");
    if (await themed()) {
      // The theme's cards have no cart button: the second mug from its own page.
      await clickTo(page.locator('#content-wrapper a[href*="/7-"]').first(), /\/7-[^/]*\.html$/);
      await assertOurs("the second mug's page");
      await addToCart();
    } else {
      await clickTo(page.locator('form.card-add-to-cart:has(input[name="id_product"][value="7"]) button'), /\/cart(\?|$)/);
    }
    await go("/en/8-home-accessories");
    assert.equal((await ourVisitor()).cartItems, before + 2, "our header's count after our two forms");

    await go("/en/cart?action=show");
    const cartText = await page.locator(".cart-overview").innerText();
    assert.match(cartText, /Mug The best is yet to come/);
    assert.match(cartText, /Mug The adventure begins/);
    await clickTo(page.locator(".checkout a.btn-primary, a[href$='/order']").first(), /\/order$/);

    // Addresses: the fixtures' address is chosen already.
    await page.locator("#checkout-addresses-step.-current, #checkout-delivery-step.-current").first().waitFor();
    if (await page.locator("#checkout-addresses-step.-current").count()) {
      assert.ok(await page.locator('input[name="id_address_delivery"]:checked').count(), "no address chosen");
      await clickTo(page.locator('button[name="confirm-addresses"]'), /\/order/);
    }
    await page.locator("#checkout-delivery-step.-current").waitFor();
    const carrier = page.locator('.delivery-options input[type="radio"]:checked');
    assert.equal(await carrier.count(), 1, "no carrier chosen");
    await clickTo(page.locator('button[name="confirmDeliveryOption"]'), /\/order/);

    await page.locator("#checkout-payment-step.-current").waitFor();
    await page.locator('input[data-module-name="ps_wirepayment"]').check();
    const terms = page.locator('input[name="conditions_to_approve[terms-and-conditions]"]');
    if (await terms.count()) await terms.check();
    await clickTo(page.locator("#payment-confirmation button"), /\/order-confirmation\?/);
    await assertShops("the confirmation page");

    const confirmation = new URL(page.url()).searchParams;
    const orders = query(
      "SELECT id_order, id_cart, module, reference, id_carrier, id_address_delivery FROM ps_orders " +
        `WHERE id_order > ${order0} AND id_customer = ${customerID}`,
    );
    assert.equal(orders.length, 1, `new orders: ${JSON.stringify(orders)}`);
    const [idOrder, idCart, module, reference, carrierID, addressID] = orders[0];
    assert.equal(module, "ps_wirepayment");
    assert.ok(Number(carrierID) > 0, "the order has no carrier");
    const addresses = query(`SELECT id_address FROM ps_address WHERE id_customer = ${customerID}`).map((r) => r[0]);
    assert.ok(addresses.includes(addressID), `delivered to ${addressID}, not one of the customer's ${addresses}`);
    assert.equal(confirmation.get("id_order"), idOrder);
    assert.equal(confirmation.get("id_cart"), idCart);
    const details = query(`SELECT product_id FROM ps_order_detail WHERE id_order = ${idOrder} ORDER BY product_id`).map((r) => r[0]);
    assert.ok(details.includes("6") && details.includes("7"), `ordered products: ${details}`);
    const shown = await page.locator("#content-hook_order_confirmation").innerText();
    assert.match(shown, /order is confirmed/i);
    assert.match(await page.locator("#order-details").innerText(), new RegExp(reference));
  });

  test("no console error on our pages, no redirect loop anywhere", async () => {
    sortConsole();
    assert.ok(pageKind.size > 10, `only ${pageKind.size} pages seen`);
    assert.deepEqual(ourErrors, [], "console errors on our pages");
    assert.deepEqual(loops, [], "redirect loops");
  });
});
