<?php
// Gives an installed shop's product tags the way its back office does (the product
// form's tags: Tag::addTags, the shop's own counts), or takes them all away again
// (Tag::deleteTagsForProduct, which also drops tags no product has any more).
//
//   php product-tags.php SHOP_ROOT ID_PRODUCT ID_LANG "tag one, tag two"
//   php product-tags.php SHOP_ROOT ID_PRODUCT --none
if ($argc < 4 || $argc > 5 || !ctype_digit($argv[2]) || ($argc === 4) !== ($argv[3] === '--none')) {
    fwrite(STDERR, "usage: php product-tags.php SHOP_ROOT ID_PRODUCT ID_LANG TAGS | ID_PRODUCT --none\n");
    exit(2);
}
$root = $argv[1];
require __DIR__ . '/bootstrap.php';

$product = (int) $argv[2];
if ($argc === 4) {
    $done = Tag::deleteTagsForProduct($product);
} else {
    $done = ctype_digit($argv[3]) && Tag::addTags((int) $argv[3], $product, $argv[4]);
}
if (!$done) {
    fwrite(STDERR, "product-tags.php: the shop refused the tags\n");
    exit(1);
}
