<?php
// Back-office changes of an installed shop through its own classes, for the tests of the
// service's shop state: languages, currencies and categories added, enabled, disabled or
// deleted, configuration values set and read at one level. Prints what it made or read.
//
//   php shop-state.php SHOP_ROOT language-add ISO NAME LOCALE   prints the new id
//   php shop-state.php SHOP_ROOT language-active ID 0|1
//   php shop-state.php SHOP_ROOT language-delete ID
//   php shop-state.php SHOP_ROOT currency-active ISO 0|1
//   php shop-state.php SHOP_ROOT category-add PARENT_ID NAME    prints the new id
//   php shop-state.php SHOP_ROOT category-active ID 0|1
//   php shop-state.php SHOP_ROOT category-delete ID
//   php shop-state.php SHOP_ROOT config-set KEY VALUE GROUP SHOP
//       Configuration::updateValue at one level: GROUP and SHOP 0 for the global row, a
//       group alone for the group's, both for the shop's.
//   php shop-state.php SHOP_ROOT config-unset KEY GROUP SHOP
//       Removes that level's row (Configuration::deleteFromContext).
//   php shop-state.php SHOP_ROOT config-get GROUP SHOP KEY...
//       Configuration::get of each key for that shop, as JSON ({"KEY": value|false}).
//   php shop-state.php SHOP_ROOT multistore-add NAME
//       A second shop in a shop group of its own (ShopGroup and Shop objects, as Advanced
//       Parameters > Multistore adds them, without data copied) and the multistore feature
//       on; prints "GROUP_ID SHOP_ID".
//   php shop-state.php SHOP_ROOT multistore-remove GROUP_ID SHOP_ID FEATURE
//       Deletes that shop and group and sets PS_MULTISHOP_FEATURE_ACTIVE back to FEATURE.
$usage = "usage: php shop-state.php SHOP_ROOT ACTION ARGS... (see the script's head)\n";
if ($argc < 3) {
    fwrite(STDERR, $usage);
    exit(2);
}
$root = $argv[1];
$action = $argv[2];
$args = array_slice($argv, 3);
require __DIR__ . '/bootstrap.php';

function fail(string $message): void
{
    fwrite(STDERR, "shop-state.php: $message\n");
    exit(1);
}

// Every language's text, as the back office's form fills each language's field.
function inEveryLanguage(string $text): array
{
    $out = [];
    foreach (Language::getLanguages(false) as $l) {
        $out[(int) $l['id_lang']] = $text;
    }
    return $out;
}

function done(): void
{
    Cache::clear();
    Tools::clearSmartyCache();
}

switch ($action) {
    case 'language-add':
        [$iso, $name, $locale] = $args + [null, null, null];
        if (!$iso || !$name || !$locale) {
            fail('language-add ISO NAME LOCALE');
        }
        $l = new Language();
        $l->name = $name;
        $l->iso_code = $iso;
        $l->locale = $locale;
        $l->language_code = strtolower($locale);
        $l->date_format_lite = 'Y-m-d';
        $l->date_format_full = 'Y-m-d H:i:s';
        $l->active = 1;
        if (!$l->add()) {
            fail("could not add language $iso");
        }
        done();
        echo $l->id, "\n";
        break;
    case 'language-active':
        $l = new Language((int) $args[0]);
        $l->active = (int) $args[1];
        $l->update() || fail('could not save the language');
        done();
        break;
    case 'language-delete':
        $l = new Language((int) $args[0]);
        Validate::isLoadedObject($l) && ($l->delete() || fail('could not delete the language'));
        done();
        break;
    case 'currency-active':
        $id = Currency::getIdByIsoCode($args[0]);
        $id || fail("no currency {$args[0]}");
        $c = new Currency($id);
        $c->active = (int) $args[1];
        $c->update() || fail('could not save the currency');
        done();
        break;
    case 'category-add':
        $c = new Category();
        $c->id_parent = (int) $args[0];
        $c->name = inEveryLanguage($args[1]);
        $c->link_rewrite = inEveryLanguage(Tools::str2url($args[1]));
        $c->active = 1;
        $c->add() || fail('could not add the category');
        done();
        echo $c->id, "\n";
        break;
    case 'category-active':
        $c = new Category((int) $args[0]);
        $c->active = (int) $args[1];
        $c->update() || fail('could not save the category');
        done();
        break;
    case 'category-delete':
        $c = new Category((int) $args[0]);
        Validate::isLoadedObject($c) && ($c->delete() || fail('could not delete the category'));
        done();
        break;
    case 'config-set':
        [$key, $value, $group, $shop] = $args + [null, null, 0, 0];
        Configuration::updateValue($key, $value, false, (int) $group, (int) $shop) || fail("could not store $key");
        done();
        break;
    case 'config-unset':
        [$key, $group, $shop] = $args + [null, 0, 0];
        $id = Configuration::getIdByName($key, (int) $group, (int) $shop);
        if ($id) {
            (new Configuration($id))->delete() || fail("could not remove $key");
        }
        done();
        break;
    case 'config-get':
        $group = (int) array_shift($args);
        $shop = (int) array_shift($args);
        $out = [];
        foreach ($args as $key) {
            $out[$key] = Configuration::get($key, null, $group, $shop);
        }
        echo json_encode($out), "\n";
        break;
    case 'multistore-add':
        $g = new ShopGroup();
        $g->name = $args[0] . ' group';
        $g->active = 1;
        $g->add() || fail('could not add the shop group');
        $shop = new Shop();
        $shop->name = $args[0];
        $shop->id_shop_group = (int) $g->id;
        $shop->id_category = (int) Configuration::get('PS_HOME_CATEGORY');
        $shop->theme_name = Context::getContext()->shop->theme_name;
        $shop->active = 1;
        $shop->add() || fail('could not add the shop');
        Configuration::updateGlobalValue('PS_MULTISHOP_FEATURE_ACTIVE', '1');
        done();
        echo $g->id, ' ', $shop->id, "\n";
        break;
    case 'multistore-remove':
        [$group, $shop, $feature] = $args + [0, 0, '0'];
        $s = new Shop((int) $shop);
        Validate::isLoadedObject($s) && ($s->delete() || fail('could not delete the shop'));
        $g = new ShopGroup((int) $group);
        Validate::isLoadedObject($g) && ($g->delete() || fail('could not delete the shop group'));
        Configuration::updateGlobalValue('PS_MULTISHOP_FEATURE_ACTIVE', $feature);
        done();
        break;
    default:
        fwrite(STDERR, $usage);
        exit(2);
}
