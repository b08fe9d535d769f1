// The shop state against the real install: on a shop of two, values at shop, group and
// global level read as the shop's own Configuration::get reads them; and the back office's
// changes reach our pages without a restart: a language, a currency or a category added,
// enabled or disabled through the shop's own classes, and a setting changed through
// Configuration::updateValue, show on our pages within the shop state's reload interval (an
// instance of the service of our own, reloading every 200 ms). Each check polls for the
// change with a bound; nothing waits for time to pass.
//
// The shop is put back as it was found (by the next run, should this one be cut short).
import assert from "node:assert/strict";
import { existsSync, readFileSync, unlinkSync, writeFileSync } from "node:fs";
import { join } from "node:path";
import { setTimeout as sleep } from "node:timers/promises";
import { after, before, describe, test } from "node:test";

import { direct, document, query, shopPHP, startService } from "./lib.mjs";

const shopDir = process.env.SF_SHOP_DIR;
const serviceBin = process.env.SF_SHOP_SERVICE_BIN;
const state = (...args) => shopPHP("scripts/prestashop/shop-state.php", ...args).trim();

// Polls `check` until it holds, for at most 10 s (50 reload intervals).
async function eventually(what, check) {
  let last;
  for (let i = 0; i < 200; i++) {
    last = await check();
    if (last === true) return;
    await sleep(50);
  }
  assert.fail(`${what}: not seen within 10 s (${last})`);
}

const homePath = (iso) => {
  const [[slug]] = query(
    "SELECT cl.link_rewrite FROM ps_category_lang cl JOIN ps_lang l USING (id_lang) " +
      `WHERE cl.id_category = 2 AND cl.id_shop = 1 AND l.iso_code = '${iso}'`,
  );
  return `/${iso}/2-${slug}`;
};
// Product cards: the classic theme's (the shop's pages, ours in its look) or our own look's.
const cards = (html) =>
  document(html).querySelectorAll("#js-product-list .product-miniature, article.product-card").length;

// What the test changed, kept in a file until it is put back.
const journal = join(shopDir, "state-test-found.json");
function putBack(found) {
  for (const [key, group, shop] of found.levels ?? []) state("config-unset", key, group, shop);
  if (found.multistore) {
    const { group, shop, feature } = found.multistore;
    state("multistore-remove", group, shop, feature);
  }
  if (found.category) state("category-delete", found.category);
  if (found.language) state("language-delete", found.language);
  state("currency-active", "USD", "1");
  if (found.perPage !== undefined) state("config-set", "PS_PRODUCTS_PER_PAGE", found.perPage, "0", "0");
  unlinkSync(journal);
}
const found = {};
const remember = (key, value) => {
  found[key] = value;
  writeFileSync(journal, JSON.stringify(found));
};

let svc;
before(async () => {
  assert.ok(serviceBin, "SF_SHOP_SERVICE_BIN is not set: run these tests through tests/shop/run.sh");
  if (existsSync(journal)) putBack(JSON.parse(readFileSync(journal, "utf8")));
  writeFileSync(journal, "{}");
  // The shop state reloaded every 200 ms.
  svc = await startService("service-state.log", { SNAPSHOT_MAX_AGE: "200ms" });
});

after(async () => {
  await svc?.stop();
  if (existsSync(journal)) putBack(JSON.parse(readFileSync(journal, "utf8")));
});

describe("the back office's changes without a restart", () => {
  test("a setting changed by Configuration::updateValue: our listing pages as the shop's", async () => {
    const { PS_PRODUCTS_PER_PAGE: before } = JSON.parse(state("config-get", "1", "1", "PS_PRODUCTS_PER_PAGE"));
    remember("perPage", before);
    const want = Number(before) === 5 ? 7 : 5;
    state("config-set", "PS_PRODUCTS_PER_PAGE", String(want), "0", "0");
    // The shop's own answer for its shop: Configuration::get, and its listing.
    const { PS_PRODUCTS_PER_PAGE: got } = JSON.parse(state("config-get", "1", "1", "PS_PRODUCTS_PER_PAGE"));
    assert.equal(got, String(want));
    const shop = await direct(homePath("en"));
    assert.equal(cards(shop.body), want, "the shop's own listing");
    await eventually("our listing with the new page size", async () => {
      const ours = await svc.get(homePath("en"));
      return ours.status === 200 && cards(ours.body) === want ? true : `${ours.status}, ${cards(ours.body)} cards`;
    });
  });

  // The shop's precedence on a shop of two: our listing's page size is the one the shop's
  // own Configuration::get gives shop 1 (its row, else its group's, else the global one),
  // whatever the other shop and group hold.
  test("shop, group and global values of a multistore shop: ours as Configuration::get", async () => {
    const { PS_MULTISHOP_FEATURE_ACTIVE: feature } = JSON.parse(
      state("config-get", "0", "0", "PS_MULTISHOP_FEATURE_ACTIVE"),
    );
    const [group, shop] = state("multistore-add", "Outlet").split(" ");
    remember("multistore", { group, shop, feature: feature || "0" });
    const levels = [];
    const set = (key, value, g, s) => {
      levels.push([key, g, s]);
      remember("levels", levels);
      state("config-set", key, value, g, s);
    };
    const perPage = (g, s) => Number(JSON.parse(state("config-get", g, s, "PS_PRODUCTS_PER_PAGE")).PS_PRODUCTS_PER_PAGE);
    const agree = async (want, what) => {
      assert.equal(perPage("1", "1"), want, `${what}: the shop's Configuration::get`);
      assert.equal(cards((await direct(homePath("en"))).body), want, `${what}: the shop's own listing`);
      await eventually(`${what}: our listing`, async () => {
        const ours = await svc.get(homePath("en"));
        return ours.status === 200 && cards(ours.body) === want ? true : `${ours.status}, ${cards(ours.body)} cards`;
      });
    };
    // The other group and shop: not shop 1's.
    set("PS_PRODUCTS_PER_PAGE", "4", group, "0");
    set("PS_PRODUCTS_PER_PAGE", "8", group, shop);
    assert.equal(perPage(group, shop), 8);
    set("PS_PRODUCTS_PER_PAGE", "6", "1", "0");
    await agree(6, "shop 1's group over the global value");
    set("PS_PRODUCTS_PER_PAGE", "3", "1", "1");
    await agree(3, "shop 1's own over its group's");
  });

  test("a category added, disabled and enabled: in our menu, then out, then in", async () => {
    const id = state("category-add", "2", "State Test Shelf");
    remember("category", id);
    const linked = async () => {
      const ours = await svc.get(homePath("en"));
      assert.equal(ours.status, 200);
      return [...document(ours.body).querySelectorAll("a[href]")].some((a) =>
        new URL(a.getAttribute("href"), "http://x").pathname.endsWith(`/${id}-state-test-shelf`),
      );
    };
    await eventually("the new category in the menu", async () => (await linked()) || "not linked");
    // Its own page is ours too, as the shop's.
    const page = await svc.get(`/en/${id}-state-test-shelf`);
    assert.equal(page.status, 200);
    assert.equal((await direct(`/en/${id}-state-test-shelf`)).status, 200);
    state("category-active", id, "0");
    await eventually("the disabled category out of the menu", async () => !(await linked()) || "still linked");
    state("category-active", id, "1");
    await eventually("the enabled category back", async () => (await linked()) || "not linked");
  });

  test("a currency disabled and enabled: out of our switcher, then back", async () => {
    const [[usd]] = query("SELECT id_currency FROM ps_currency WHERE iso_code = 'USD' AND deleted = 0");
    const offered = async () => {
      const ours = await svc.get(homePath("en"));
      assert.equal(ours.status, 200);
      return ours.body.includes(`id_currency=${usd}"`);
    };
    assert.ok(await offered(), "USD in the switcher at first");
    state("currency-active", "USD", "0");
    await eventually("USD out of the switcher", async () => !(await offered()) || "still offered");
    state("currency-active", "USD", "1");
    await eventually("USD back in the switcher", async () => (await offered()) || "not offered");
  });

  test("a language added and disabled: its pages ours in it, then not", async () => {
    const id = state("language-add", "de", "Deutsch (German)", "de-DE");
    remember("language", id);
    const path = homePath("de");
    // The shop serves the new language at once.
    const shop = await direct(path);
    assert.equal(shop.status, 200, `${path} direct`);
    await eventually("the new language's page in that language", async () => {
      const ours = await svc.get(path);
      const lang = ours.status === 200 ? document(ours.body).documentElement.getAttribute("lang") : null;
      return lang === "de-DE" ? true : `${ours.status} ${ours.location ?? ""} lang=${lang}`;
    });
    state("language-active", id, "0");
    await eventually("the disabled language's path no page of ours in it", async () => {
      const ours = await svc.get(path);
      const lang = ours.status === 200 ? document(ours.body).documentElement.getAttribute("lang") : null;
      return lang !== "de-DE" ? true : "still shown in German";
    });
  });
});
