<?php
// Changes an installed shop's URL settings the way its back office does (Shop Parameters
// > Traffic & SEO), for tests that need another product rule or accented URLs; prints the
// value it replaced as JSON (null: none was stored), so a test can put it back. The
// shop's rendered-template cache is cleared after each change.
//
//   php url-settings.php SHOP_ROOT rule ROUTE_ID [RULE]
//       Schema of URLs: RULE checked as the form checks it (the shop's route validator:
//       the pattern, the route's required keywords), then stored as PS_ROUTE_<ROUTE_ID>.
//       Without RULE the stored rule is removed and the shop's built-in rule applies.
//   php url-settings.php SHOP_ROOT accented [0|1]
//       Accented URL: PS_ALLOW_ACCENTED_CHARS_URL; without a value the stored one is
//       removed.
$usage = ($argv[2] ?? '') === 'rule' ? $argc === 4 || $argc === 5 : ($argv[2] ?? '') === 'accented' && $argc <= 4;
if (!$usage) {
    fwrite(STDERR, "usage: php url-settings.php SHOP_ROOT rule ROUTE_ID [RULE] | accented [0|1]\n");
    exit(2);
}
$root = $argv[1];
require __DIR__ . '/bootstrap.php';

use PrestaShop\PrestaShop\Adapter\Routes\RouteValidator;

function stored(string $name)
{
    return Configuration::hasKey($name) ? Configuration::get($name) : null;
}

function put(string $name, ?string $value): void
{
    $before = stored($name);
    $done = $value === null ? Configuration::deleteByName($name) : Configuration::updateValue($name, $value);
    if (!$done) {
        fwrite(STDERR, "url-settings.php: could not store $name\n");
        exit(1);
    }
    // Module blocks the shop keeps rendered hold links built by the old settings.
    Tools::clearSmartyCache();
    echo json_encode($before), "\n";
}

if ($argv[2] === 'accented') {
    $value = $argv[3] ?? null;
    if ($value !== null && $value !== '0' && $value !== '1') {
        fwrite(STDERR, "url-settings.php: accented takes 0 or 1\n");
        exit(2);
    }
    put('PS_ALLOW_ACCENTED_CHARS_URL', $value);
    exit(0);
}

$routeId = $argv[3];
$rule = $argv[4] ?? null;
if (!preg_match('/^[a-z_]+$/', $routeId)) {
    fwrite(STDERR, "url-settings.php: bad route id \"$routeId\"\n");
    exit(2);
}
if ($rule !== null) {
    $validator = new RouteValidator();
    if (!$validator->isRoutePattern($rule)) {
        fwrite(STDERR, "url-settings.php: the route $rule is not valid\n");
        exit(1);
    }
    $missing = $validator->doesRouteContainsRequiredKeywords($routeId, $rule);
    if ($missing) {
        fwrite(STDERR, 'url-settings.php: ' . $rule . ' lacks {' . implode('}, {', $missing) . "}\n");
        exit(1);
    }
}
put('PS_ROUTE_' . $routeId, $rule);
