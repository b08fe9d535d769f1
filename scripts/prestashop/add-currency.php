<?php
// Adds a currency to an installed shop the way its back office does (Localization >
// Currencies > Add: the AddCurrency command, then the payment modules' currency
// permissions), so the tests and the demo have a currency switch. Nothing else changes.
//
//   php add-currency.php SHOP_ROOT ISO_CODE EXCHANGE_RATE
if ($argc !== 4) {
    fwrite(STDERR, "usage: php add-currency.php SHOP_ROOT ISO_CODE EXCHANGE_RATE\n");
    exit(2);
}
[$_, $root, $iso, $rate] = $argv;
if (!preg_match('/^[A-Z]{3}$/', $iso) || !is_numeric($rate) || (float) $rate <= 0) {
    fwrite(STDERR, "add-currency.php: bad currency \"$iso\" or rate \"$rate\"\n");
    exit(2);
}
require __DIR__ . '/bootstrap.php';

use PrestaShop\PrestaShop\Core\Domain\Currency\Command\AddCurrencyCommand;

if (Currency::exists($iso)) {
    exit(0);
}
// The back office's services: the shop's own kernel, booted as its console does.
require_once $root . '/app/AppKernel.php';
$kernel = new AppKernel('prod', false);
$kernel->boot();
$bus = $kernel->getContainer()->get('prestashop.core.command_bus');
$id = $bus->handle(new AddCurrencyCommand($iso, (float) $rate, true));
PaymentModule::addCurrencyPermissions($id->getValue());
Cache::clear();
echo "added $iso as currency " . $id->getValue() . "\n";
