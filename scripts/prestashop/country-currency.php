<?php
// Sets a country's default currency in an installed shop the way its back office does
// (International > Locations > Countries > Edit, "Default currency": the country object
// saved), so the tests can see a visitor from that country get its currency. "0" as
// the currency gives the country back the shop's default. Nothing else changes.
//
//   php country-currency.php SHOP_ROOT COUNTRY_ISO CURRENCY_ISO|0
if ($argc !== 4) {
    fwrite(STDERR, "usage: php country-currency.php SHOP_ROOT COUNTRY_ISO CURRENCY_ISO|0\n");
    exit(2);
}
[$_, $root, $countryIso, $currencyIso] = $argv;
if (!preg_match('/^[A-Z]{2}$/', $countryIso) || !preg_match('/^([A-Z]{3}|0)$/', $currencyIso)) {
    fwrite(STDERR, "country-currency.php: bad country \"$countryIso\" or currency \"$currencyIso\"\n");
    exit(2);
}
require __DIR__ . '/bootstrap.php';

$country = new Country((int) Country::getByIso($countryIso));
if (!Validate::isLoadedObject($country)) {
    fwrite(STDERR, "country-currency.php: no country $countryIso\n");
    exit(1);
}
$currency = $currencyIso === '0' ? 0 : (int) Currency::getIdByIsoCode($currencyIso);
if ($currencyIso !== '0' && !$currency) {
    fwrite(STDERR, "country-currency.php: no currency $currencyIso\n");
    exit(1);
}
$country->id_currency = $currency;
if (!$country->update()) {
    fwrite(STDERR, "country-currency.php: the country was not saved\n");
    exit(1);
}
Cache::clear();
echo "country $countryIso: currency $currency\n";
