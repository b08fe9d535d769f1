<?php
// Gives the demo catalogue the product details it lacks, the way the back office saves
// them (the shop's own classes: Product, SpecificPrice, Attachment, Configuration), so
// product pages show every block the theme has: volume discounts (one for the whole
// product, one for a single combination), a minimal quantity, a unit price, an eco-tax, a
// refurbished condition, an attachment and accessories. The demo already has brands, features, a pack, virtual products and a
// customizable one. Run once after the installer; a second run changes nothing.
//
//   php details.php SHOP_ROOT
if ($argc !== 2) {
    fwrite(STDERR, "usage: php details.php SHOP_ROOT\n");
    exit(2);
}
$root = $argv[1];
require __DIR__ . '/bootstrap.php';

$shop = (int) Configuration::get('PS_SHOP_DEFAULT');
$langs = Language::getLanguages(false);

// A product's quantity discount from `from` units, unless it has one from there already.
$volume = static function (int $product, int $combination, int $from, string $type, float $reduction, bool $taxIncluded) use ($shop) {
    $exists = Db::getInstance()->getValue(
        'SELECT id_specific_price FROM ' . _DB_PREFIX_ . 'specific_price WHERE id_product = ' . $product
        . ' AND id_product_attribute = ' . $combination . ' AND from_quantity = ' . $from
    );
    if ($exists) {
        return;
    }
    $sp = new SpecificPrice();
    $sp->id_product = $product;
    $sp->id_product_attribute = $combination;
    $sp->id_shop = $shop;
    $sp->id_shop_group = 0;
    $sp->id_currency = 0;
    $sp->id_country = 0;
    $sp->id_group = 0;
    $sp->id_customer = 0;
    $sp->id_cart = 0;
    $sp->price = -1;
    $sp->from_quantity = $from;
    $sp->reduction = $reduction;
    $sp->reduction_type = $type;
    $sp->reduction_tax = $taxIncluded;
    $sp->from = '0000-00-00 00:00:00';
    $sp->to = '0000-00-00 00:00:00';
    if (!$sp->add()) {
        throw new RuntimeException("specific price for product $product not saved");
    }
};

// The mug "Today is a good day": 10 % off from 3 units, €2.00 off each from 6.
$volume(8, 0, 3, 'percentage', 0.1, true);
$volume(8, 0, 6, 'amount', 2.0, true);
// The sweater: its first combination €5.00 off (tax excluded) from 4 units.
$sweater = new Product(2);
$first = (int) Db::getInstance()->getValue(
    'SELECT MIN(id_product_attribute) FROM ' . _DB_PREFIX_ . 'product_attribute WHERE id_product = 2'
);
if ($first) {
    $volume(2, $first, 4, 'amount', 5.0, false);
}

// The brown bear vector graphics (no combinations) sell by two at least.
$graphics = new Product(13, false, null, $shop);
if ((int) $graphics->minimal_quantity !== 2) {
    $graphics->minimal_quantity = 2;
    $graphics->save();
}

// The mountain fox notebook has a unit price: €1.29 per 10 sheets, tax excluded.
$notebook = new Product(16, false, null, $shop);
if ((float) $notebook->unit_price != 1.29) {
    $notebook->unity = 'per 10 sheets';
    $notebook->unit_price = 1.29;
    $notebook->save();
}

// The hummingbird cushion carries €0.50 of eco-tax (before its tax), with eco-tax on in
// the shop's settings as its back office turns it on.
if (!Configuration::get('PS_USE_ECOTAX')) {
    Configuration::updateValue('PS_USE_ECOTAX', 1);
}
$cushion = new Product(11, false, null, $shop);
if ((float) $cushion->ecotax != 0.5) {
    $cushion->ecotax = 0.5;
    $cushion->save();
}

// The brown bear notebook says it is refurbished.
$refurbished = new Product(17, false, null, $shop);
if (!$refurbished->show_condition) {
    $refurbished->condition = 'refurbished';
    $refurbished->show_condition = true;
    $refurbished->save();
}

// The poster "The best is yet to come": a care sheet to download, and the two other
// posters as accessories.
$poster = 3;
if (!Db::getInstance()->getValue('SELECT 1 FROM ' . _DB_PREFIX_ . 'product_attachment WHERE id_product = ' . $poster)) {
    $body = "Keep the poster out of direct sunlight and dust the frame with a dry cloth.\n";
    $file = sha1('poster-care' . microtime());
    file_put_contents(_PS_DOWNLOAD_DIR_ . $file, $body);
    $a = new Attachment();
    $a->file = $file;
    $a->file_name = 'poster-care.txt';
    $a->mime = 'text/plain';
    $a->file_size = strlen($body);
    foreach ($langs as $l) {
        $fr = $l['iso_code'] === 'fr';
        $a->name[$l['id_lang']] = $fr ? 'Entretien du cadre' : 'Frame care';
        $a->description[$l['id_lang']] = $fr ? "Comment garder l'affiche comme neuve." : 'How to keep the poster as new.';
    }
    if (!$a->add()) {
        throw new RuntimeException('attachment not saved');
    }
    $a->attachProduct($poster);
}
$product = new Product($poster);
if (!$product->getAccessoriesLight((int) Configuration::get('PS_LANG_DEFAULT'), $poster)) {
    $product->changeAccessories([4, 5]);
}
Cache::clear();
echo "product details added\n";
