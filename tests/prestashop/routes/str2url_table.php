<?php
// Writes the table of Tools::str2url inputs and outputs that tests/prestashop/routes/
// str2url_test.cpp checks our port against, as an installed shop computes them: its own
// bootstrap (locale included), its own StringModifier (what Tools::str2url runs), both
// settings of PS_ALLOW_ACCENTED_CHARS_URL. One JSON object per line; a text that is not
// UTF-8 is given in hex ("in_hex", "out_hex").
//
//   php tests/prestashop/routes/str2url_table.php SHOP_ROOT > tests/prestashop/routes/str2url_table.jsonl
//
// tests/shop/routes.test.mjs runs it against the test shop and compares with the
// committed table.
if ($argc !== 2) {
    fwrite(STDERR, "usage: php str2url_table.php SHOP_ROOT\n");
    exit(2);
}
$root = $argv[1];
require __DIR__ . '/../../../scripts/prestashop/bootstrap.php';

use PrestaShop\PrestaShop\Core\Util\String\StringModifier;

$ascii = '';
for ($c = 0; $c < 128; ++$c) {
    $ascii .= chr($c);
}
$inputs = [
    '', '0', '   ', "\t\n\r\0\x0B", "\0\x0B abc \x0B\0", 'Hello World', 'ABC xyz 123',
    $ascii, 'a_b', 'a.b,c;d!e?f', '50% off! (today)', 'C++ & C#', 'a/b/c', 'a:b', '[x] [y]',
    "it's", 'a--b', 'a - b', '-a-', ' - a - ', "a  ::  b // c [] d ''", "line1\nline2\r\nline3",
    "tab\there", "a\x0Bb\x0Cc", 'demo_1', 'REF-00042/B', 'Studio Design', 'Fashion supplier',
    'Hummingbird printed t-shirt, Cotton', 'Crème brûlée', 'Ærøskøbing', 'straße', 'ẞ',
    'œuvre', 'Łódź', 'ñandú', 'Déjà vu', 'ÀÉÎÕÜ àéîõü', 'İstanbul', 'ı', 'ΣΊΣΥΦΟΣ',
    'Καλημέρα κόσμε', 'Привет, мир', 'Ёжик', 'ǅungla', 'ǈ', 'Ⅻ', 'Ａｂｃ１２３', 'ﬁne',
    '½ price', 'x² + y³', '١٢٣ ٤', 'مرحبا بالعالم', 'שלום', '中文标签', 'ひらがな カタカナ',
    '한국어', 'ภาษาไทย', 'हिन्दी', '€100', '£5 $3 ¥7', '™®©', '😀 smile', 'café☕', "e\u{0301}t\u{0301}e",
    "a\u{00A0}b", "a\u{2003}b", "a\u{3000}b", "a\u{200B}b", "a\u{2028}b", "a\u{0085}b", "a\u{180E}b",
    "a\u{FEFF}b", "a\u{00AD}b", 'Ｔｅｅ－ｓｈｉｒｔ', 'a–b—c', '«quoted» “text”', 'a ‘b’ c',
    "ab\xFFcd", "\xC3(", "\xE9t\xE9", "x\xE2\x82y", "\xED\xA0\x80z", "\xC0\xAFw", "\xF4\x90\x80\x80v",
    "中\xFF文", "Ж\x80ж", str_repeat('Long text éèê ', 20),
];

$json = function (string $key, string $s): array {
    return mb_check_encoding($s, 'UTF-8') ? [$key => $s] : [$key . '_hex' => bin2hex($s)];
};
$modifier = new StringModifier();
$accentedNow = (bool) Configuration::get('PS_ALLOW_ACCENTED_CHARS_URL');
foreach ($inputs as $in) {
    foreach ([false, true] as $accented) {
        $out = $modifier->str2url($in, $accented);
        if ($accented === $accentedNow && Tools::str2url($in) !== $out) {
            fwrite(STDERR, 'str2url_table.php: Tools::str2url differs for ' . bin2hex($in) . "\n");
            exit(1);
        }
        $row = $json('in', $in) + ['accented' => $accented] + $json('out', $out);
        echo json_encode($row, JSON_UNESCAPED_UNICODE | JSON_UNESCAPED_SLASHES), "\n";
    }
}
