<?php
// Sets an installed shop's product price the way its back office does: the product
// loaded and saved through the shop's own Product class (its shop rows and date_upd
// with it). Prints the price it had.
//
//   php product-price.php SHOP_ROOT ID_PRODUCT PRICE
if ($argc !== 4 || !ctype_digit($argv[2]) || !is_numeric($argv[3])) {
    fwrite(STDERR, "usage: php product-price.php SHOP_ROOT ID_PRODUCT PRICE\n");
    exit(2);
}
$root = $argv[1];
require __DIR__ . '/bootstrap.php';

$product = new Product((int) $argv[2]);
if (!Validate::isLoadedObject($product)) {
    fwrite(STDERR, "product-price.php: no such product\n");
    exit(1);
}
$before = $product->price;
$product->price = (float) $argv[3];
if (!$product->save()) {
    fwrite(STDERR, "product-price.php: the shop refused the price\n");
    exit(1);
}
echo $before, "\n";
