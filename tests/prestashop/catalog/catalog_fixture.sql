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

-- Visibility and shops. Shop 2 has its own texts for 7 and 10; 20 is disabled, 21 only
-- in search, 22..27 disabled with the shop's redirect types; 28 has three images in
-- shop 1 (one only in shop 2), 29 none; category 14 is inactive, 15 only in shop 2.
INSERT INTO ps_product_lang (id_product, id_shop, id_lang, name, link_rewrite, description_short, description, meta_title, meta_description) VALUES
  (7, 2, 1, 'Seven in two', 'seven-two', '<p>two</p>', '', 'Seven title two', ''),
  (7, 2, 2, 'Sept', 'sept', '<p>court</p>', '<p>long</p>', '', '');
INSERT INTO ps_category_lang (id_category, id_shop, id_lang, name, link_rewrite, description) VALUES
  (10, 2, 2, 'Dix', 'dix', NULL), (10, 2, 1, 'Ten two', 'ten-two', '');
INSERT INTO ps_category (id_category, active) VALUES (14, 0), (15, 1);
INSERT INTO ps_category_lang (id_category, id_shop, id_lang, name, link_rewrite, description, meta_title) VALUES
  (14, 1, 1, 'Off', 'off', '', ''), (15, 2, 1, 'Elsewhere', 'elsewhere', '', ''),
  (15, 1, 1, 'Elsewhere', 'elsewhere', '', '');
INSERT INTO ps_category_shop (id_category, id_shop, position) VALUES (14, 1, 0), (15, 2, 0);
UPDATE ps_category_lang SET meta_title = 'Ten, the title', meta_description = 'All of ten'
  WHERE id_category = 10 AND id_lang = 1 AND id_shop = 1;

INSERT INTO ps_product (id_product, id_category_default, ean13, reference) VALUES
  (20, 10, '', ''), (21, 10, '', ''), (22, 10, '', ''), (23, 10, '', ''), (24, 10, '', ''),
  (25, 10, '', ''), (26, 10, '', ''), (27, 10, '', ''), (28, 10, '0012345678905', 'REF-28'),
  (29, 10, '', '');
INSERT INTO ps_product_lang (id_product, id_shop, id_lang, name, link_rewrite, description_short, description, meta_title, meta_description) VALUES
  (20, 1, 1, 'Off', 'off', '', '', '', ''), (21, 1, 1, 'Hidden', 'hidden', '', '', '', ''),
  (22, 1, 1, 'R22', 'r22', '', '', '', ''), (23, 1, 1, 'R23', 'r23', '', '', '', ''),
  (24, 1, 1, 'R24', 'r24', '', '', '', ''), (25, 1, 1, 'R25', 'r25', '', '', '', ''),
  (26, 1, 1, 'R26', 'r26', '', '', '', ''), (27, 1, 1, 'R27', 'r27', '', '', '', ''),
  (28, 1, 1, 'Pictured', 'pictured', '', '', 'Pictured title', 'Three pictures'),
  (28, 1, 2, 'Illustré', 'illustre', '', '', '', ''),
  (29, 1, 1, 'Bare', 'bare', '', '', '', '');
INSERT INTO ps_product_shop (id_product, id_shop, price, active, visibility, redirect_type, id_type_redirected, indexed) VALUES
  (20, 1, 1, 0, 'both', '404', 0, 1),
  (21, 1, 1, 1, 'search', '404', 0, 1),
  (22, 1, 1, 0, 'both', '301-product', 7, 1),
  (23, 1, 1, 0, 'both', '302-category', 11, 1),
  (24, 1, 1, 0, 'both', '301-category', 0, 1),
  (25, 1, 1, 0, 'both', '301-product', 25, 1),
  (26, 1, 1, 0, 'both', '302-product', 0, 1),
  (27, 1, 1, 0, 'none', 'default', 7, 1),
  (28, 1, 1, 1, 'catalog', '404', 0, 0),
  (29, 1, 1, 1, 'both', '404', 0, 1);
INSERT INTO ps_image (id_image, id_product, cover, position) VALUES
  (280, 28, NULL, 3), (281, 28, 1, 1), (282, 28, NULL, 2), (283, 28, NULL, 4);
INSERT INTO ps_image_shop (id_product, id_image, id_shop, cover) VALUES
  (28, 280, 1, NULL), (28, 281, 1, 1), (28, 282, 1, NULL), (28, 283, 2, 1);
INSERT INTO ps_image_lang (id_image, id_lang, legend) VALUES
  (281, 1, 'The front'), (281, 2, 'Devant'), (282, 1, '');
INSERT INTO ps_manufacturer (id_manufacturer, name, active) VALUES (1, 'Acme', 1), (2, 'Gone', 0);
UPDATE ps_product SET id_manufacturer = 1, upc = '012345678905', weight = 0.25 WHERE id_product = 28;
UPDATE ps_product_shop SET `condition` = 'refurbished', show_condition = 1 WHERE id_product = 28;
UPDATE ps_product SET id_manufacturer = 2 WHERE id_product = 7;
-- Category 12 is in shop 2 too, where none of its products is.
INSERT INTO ps_category_shop (id_category, id_shop, position) VALUES (12, 2, 0);
INSERT INTO ps_category_lang (id_category, id_shop, id_lang, name, link_rewrite, description) VALUES
  (12, 2, 1, 'Many', 'many', '');

-- The product rule's text keywords on 7: a reference, a supplier, meta texts in en and
-- fr, tags in en (given in an order their names do not sort in), fr and de (7 has no de
-- text); its brand is the inactive one. 12 has another en tag.
INSERT INTO ps_supplier (id_supplier, name, date_add, date_upd, active) VALUES
  (1, 'Fournisseur Été', NOW(), NOW(), 1);
UPDATE ps_product SET reference = 'Réf. 7/B', id_supplier = 1 WHERE id_product = 7;
UPDATE ps_product_lang SET meta_title = 'Seven: The Title', meta_keywords = 'Soft, Cotton'
  WHERE id_product = 7 AND id_shop = 1 AND id_lang = 1;
UPDATE ps_product_lang SET meta_title = 'Sept – le titre'
  WHERE id_product = 7 AND id_shop = 1 AND id_lang = 2;
INSERT INTO ps_tag (id_tag, id_lang, name) VALUES
  (1, 1, 'Zèbre'), (2, 1, 'Ardoise'), (3, 2, 'Mouette'), (4, 3, 'Möwe'), (5, 1, 'Other');
INSERT INTO ps_product_tag (id_product, id_tag, id_lang) VALUES
  (7, 1, 1), (7, 2, 1), (7, 3, 2), (7, 4, 3), (12, 5, 1);

-- The faceted search module's orders: category 16 lists 1101..1106 in id order. The price
-- index (currency 1, country 8) has discounts (1102 from 20 down to 5), equal prices
-- (1101 and 1103), no row for 1104, and for 1106 only a dollar row (currency 2); sales,
-- references and names repeat so that ties show.
INSERT INTO ps_category (id_category, active) VALUES (16, 1);
INSERT INTO ps_category_shop (id_category, id_shop, position) VALUES (16, 1, 0);
INSERT INTO ps_category_lang (id_category, id_shop, id_lang, name, link_rewrite, description) VALUES
  (16, 1, 1, 'Indexed', 'indexed', '');
INSERT INTO ps_product (id_product, id_category_default, ean13, reference, active, visibility) VALUES
  (1101, 16, '', 'B', 1, 'both'), (1102, 16, '', 'A', 1, 'both'), (1103, 16, '', 'C', 1, 'both'),
  (1104, 16, '', 'A', 1, 'both'), (1105, 16, '', 'D', 1, 'both'), (1106, 16, '', 'B', 1, 'both');
INSERT INTO ps_product_shop (id_product, id_shop, price, active, visibility) VALUES
  (1101, 1, 1, 1, 'both'), (1102, 1, 2, 1, 'both'), (1103, 1, 3, 1, 'both'),
  (1104, 1, 4, 1, 'both'), (1105, 1, 5, 1, 'both'), (1106, 1, 6, 1, 'both');
INSERT INTO ps_product_lang (id_product, id_shop, id_lang, name, link_rewrite, description_short, description) VALUES
  (1101, 1, 1, 'N2', 'n-1101', '', ''), (1102, 1, 1, 'N1', 'n-1102', '', ''),
  (1103, 1, 1, 'N2', 'n-1103', '', ''), (1104, 1, 1, 'N3', 'n-1104', '', ''),
  (1105, 1, 1, 'N1', 'n-1105', '', ''), (1106, 1, 1, 'N3', 'n-1106', '', '');
INSERT INTO ps_category_product (id_category, id_product, position) VALUES
  (16, 1101, 0), (16, 1102, 1), (16, 1103, 2), (16, 1104, 3), (16, 1105, 4), (16, 1106, 5);
INSERT INTO ps_layered_price_index (id_product, id_currency, id_shop, price_min, price_max, id_country) VALUES
  (1101, 1, 1, 10, 10, 8), (1102, 1, 1, 5, 20, 8), (1103, 1, 1, 10, 10, 8), (1105, 1, 1, 7, 7, 8),
  (1106, 2, 1, 1, 1, 8), (1101, 1, 2, 99, 99, 8);
INSERT INTO ps_product_sale (id_product, quantity, sale_nbr) VALUES (1101, 3, 1), (1103, 9, 2), (1105, 3, 1);
