<?php
// Gives a product a price for one customer group, or takes it away again, the way the
// back office does (Catalog > Products > Pricing > Specific prices: the
// AddSpecificPriceCommand and DeleteSpecificPriceCommand), so a test can see a group's
// own price. Nothing else changes.
//
//   php group-price.php SHOP_ROOT add ID_PRODUCT ID_GROUP PERCENT   prints the new id
//   php group-price.php SHOP_ROOT delete ID_SPECIFIC_PRICE
$usage = "usage: php group-price.php SHOP_ROOT add ID_PRODUCT ID_GROUP PERCENT\n" .
    "       php group-price.php SHOP_ROOT delete ID_SPECIFIC_PRICE\n";
$positive = static function (string $v): bool {
    return preg_match('/^[1-9][0-9]*$/', $v) === 1;
};
$action = $argv[2] ?? '';
if (!(($action === 'add' && $argc === 6 && $positive($argv[3]) && $positive($argv[4])
        && is_numeric($argv[5]) && (float) $argv[5] > 0 && (float) $argv[5] < 100)
    || ($action === 'delete' && $argc === 4 && $positive($argv[3])))) {
    fwrite(STDERR, $usage);
    exit(2);
}
$root = $argv[1];
require __DIR__ . '/bootstrap.php';

use PrestaShop\PrestaShop\Core\Domain\Product\SpecificPrice\Command\AddSpecificPriceCommand;
use PrestaShop\PrestaShop\Core\Domain\Product\SpecificPrice\Command\DeleteSpecificPriceCommand;
use PrestaShop\PrestaShop\Core\Domain\Product\SpecificPrice\ValueObject\InitialPrice;
use PrestaShop\PrestaShop\Core\Domain\ValueObject\Reduction;
use PrestaShop\PrestaShop\Core\Util\DateTime\NullDateTime;

// The back office's services: the shop's own kernel, booted as its console does.
require_once $root . '/app/AppKernel.php';
$kernel = new AppKernel('prod', false);
$kernel->boot();
$bus = $kernel->getContainer()->get('prestashop.core.command_bus');
if ($action === 'add') {
    // A percentage off the shop's price, tax included, from one unit, with no dates: what
    // the back office's form sends for "Customer group X gets N % off".
    $command = new AddSpecificPriceCommand(
        (int) $argv[3],
        Reduction::TYPE_PERCENTAGE,
        $argv[5],
        true,
        InitialPrice::INITIAL_PRICE_VALUE,
        1,
        new NullDateTime(),
        new NullDateTime()
    );
    $command->setGroupId((int) $argv[4]);
    $id = $bus->handle($command);
    echo $id->getValue() . "\n";
} else {
    $bus->handle(new DeleteSpecificPriceCommand((int) $argv[3]));
}
Cache::clear();
