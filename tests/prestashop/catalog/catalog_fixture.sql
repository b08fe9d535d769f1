-- Small catalogue for the catalogue reads; loaded after scripts/sql/shop_schema.sql.
-- Languages 1 en, 2 fr, 3 de; shops 1 and 2.
INSERT INTO ps_lang (id_lang, iso_code) VALUES (1, 'en'), (2, 'fr'), (3, 'de');
INSERT INTO ps_shop (id_shop, id_shop_group) VALUES (1, 1), (2, 1);

-- 10 has text in en and fr; 11 only in fr and de; 12 holds 60 products; 13 none.
INSERT INTO ps_category (id_category) VALUES (10), (11), (12), (13);
INSERT INTO ps_category_lang (id_category, id_shop, id_lang, name, link_rewrite, description) VALUES
  (10, 1, 1, 'Ten', 'ten', '<p>Ten &amp; more</p>'),
  (10, 1, 2, 'Dix', 'dix', NULL),
  (11, 1, 3, 'Elf', 'elf', 'de text'),
  (11, 1, 2, 'Onze', 'onze', 'fr text'),
  (12, 1, 1, 'Many', 'many', ''),
  (13, 1, 1, 'Empty', 'empty', '');

-- 7: complete, with a cover and a second picture.
-- 8: default category 11 (no en text), no cover, NULL descriptions and ean13.
-- 9: text in fr only.  10: no row for shop 1.
-- 12: quotes, backslashes and SQL in its texts.
INSERT INTO ps_product (id_product, id_category_default, ean13) VALUES
  (7, 10, '4006381333931'), (8, 11, NULL), (9, 10, ''), (10, 10, ''), (12, 10, '');
INSERT INTO ps_product_lang (id_product, id_shop, id_lang, name, link_rewrite, description_short, description) VALUES
  (7, 1, 1, 'Seven', 'seven', '<p>short</p>', '<p>long</p>'),
  (7, 1, 2, 'Sept', 'sept', '<p>court</p>', '<p>long</p>'),
  (8, 1, 1, 'Eight', 'eight', NULL, NULL),
  (9, 1, 2, 'Neuf', 'neuf', '', ''),
  (10, 1, 1, 'Ten product', 'ten-product', '', ''),
  (12, 1, 1, 'Quote''s "name" \\ back', 'x''; DROP TABLE ps_product; --', '', '');
INSERT INTO ps_product_shop (id_product, id_shop, price) VALUES
  (7, 1, 19.500000), (7, 2, 21.000000), (8, 1, 0.000000), (9, 1, 5.000000),
  (10, 2, 3.000000), (12, 1, 1.250000);
INSERT INTO ps_image (id_image, id_product, cover) VALUES (70, 7, 1), (71, 7, NULL);

-- Category 10 lists 9 (fr only) and 10 (not in shop 1) besides 7 and 12; category 11
-- lists 7 and 9, of which only 7 has en text.
INSERT INTO ps_category_product (id_category, id_product, position) VALUES
  (10, 12, 0), (10, 7, 1), (10, 9, 2), (10, 10, 3), (11, 9, 0), (11, 7, 1);

-- 60 products 1001..1060 in category 12; positions repeat in pairs (1001 and 1002 share
-- position 29, ...) and run against the ids, so only position-then-id ordering passes.
INSERT INTO ps_product (id_product, id_category_default, ean13)
  SELECT 1000 + seq, 12, '' FROM seq_1_to_60;
INSERT INTO ps_product_lang (id_product, id_shop, id_lang, name, link_rewrite, description_short, description)
  SELECT 1000 + seq, 1, 1, CONCAT('P', seq), CONCAT('p-', seq), '', '' FROM seq_1_to_60;
INSERT INTO ps_product_shop (id_product, id_shop, price) SELECT 1000 + seq, 1, seq FROM seq_1_to_60;
INSERT INTO ps_category_product (id_category, id_product, position)
  SELECT 12, 1000 + seq, (60 - seq) DIV 2 FROM seq_1_to_60;

-- As the shop's back office saves them: products and categories active, visible
-- everywhere, each image (and cover) listed for the shop, categories in the shop.
UPDATE ps_product SET active = 1, visibility = 'both';
UPDATE ps_product_shop SET active = 1, visibility = 'both';
UPDATE ps_category SET active = 1;
INSERT INTO ps_category_shop (id_category, id_shop, position) SELECT id_category, 1, 0 FROM ps_category;
INSERT INTO ps_image_shop (id_product, id_image, id_shop, cover)
  SELECT id_product, id_image, 1, cover FROM ps_image;
