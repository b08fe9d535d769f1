-- Commerce for the demo shop: taxes (France 20 %, Germany 19 %), euros and US dollars,
-- the shop's groups, stock for every product, two discounts and an apron (product 30)
-- sold in sizes and colours, one of them sold out. Loaded after demo_shop.sql.
-- Worth knowing: product 1 shows €17.88 (14.90 + 20 %); product 3 is 10 % off; product
-- 14 is €5.00 off; product 12 is out of stock; product 31 is on back order.
SET NAMES utf8mb4;

UPDATE ps_lang SET locale = 'en-US', language_code = 'en-us' WHERE id_lang = 1;
UPDATE ps_lang SET locale = 'fr-FR', language_code = 'fr-fr' WHERE id_lang = 2;

INSERT INTO ps_configuration (id_configuration, name, value) VALUES
  (9201, 'PS_LABEL_IN_STOCK_PRODUCTS', ''),
  (9202, 'PS_LABEL_OOS_PRODUCTS_BOA', ''),
  (9203, 'PS_LABEL_OOS_PRODUCTS_BOD', '');
INSERT INTO ps_configuration_lang (id_configuration, id_lang, value) VALUES
  (9201, 1, 'In stock'), (9201, 2, 'En stock'),
  (9202, 1, 'Available on back order'), (9202, 2, 'Disponible sur commande'),
  (9203, 1, 'Out-of-Stock'), (9203, 2, 'Rupture de stock');
INSERT INTO ps_configuration (name, value) VALUES
  ('PS_TAX', '1'),
  ('PS_TAX_DISPLAY', '1'),
  ('PS_TAX_ADDRESS_TYPE', 'id_address_delivery'),
  ('PS_PRICE_ROUND_MODE', '2'),
  ('PS_SPECIFIC_PRICE_FEATURE_ACTIVE', '1'),
  ('PS_SPECIFIC_PRICE_PRIORITIES', 'id_shop;id_currency;id_country;id_group'),
  ('PS_GROUP_FEATURE_ACTIVE', '1'),
  ('PS_COMBINATION_FEATURE_ACTIVE', '1'),
  ('PS_UNIDENTIFIED_GROUP', '1'),
  ('PS_GUEST_GROUP', '2'),
  ('PS_CUSTOMER_GROUP', '3'),
  ('PS_STOCK_MANAGEMENT', '1'),
  ('PS_ORDER_OUT_OF_STOCK', '0'),
  ('PS_CATALOG_MODE', '0');

INSERT IGNORE INTO ps_group (id_group, reduction, price_display_method, show_prices) VALUES
  (1, 0, 0, 1), (2, 0, 0, 1), (3, 0, 0, 1);
UPDATE ps_customer SET id_default_group = 3;

-- Currencies: euro by default, the dollar at the shop's rate 1.08.
INSERT INTO ps_currency (id_currency, name, iso_code, numeric_iso_code, `precision`,
                         conversion_rate, deleted, active) VALUES
  (1, 'Euro', 'EUR', '978', 2, 1, 0, 1),
  (2, 'US Dollar', 'USD', '840', 2, 1.08, 0, 1);
INSERT INTO ps_currency_shop (id_currency, id_shop, conversion_rate) VALUES (1, 1, 1), (2, 1, 1.08);
INSERT INTO ps_currency_lang (id_currency, id_lang, name, symbol, pattern) VALUES
  (1, 1, 'Euro', '€', ''), (1, 2, 'euro', '€', ''),
  (2, 1, 'US Dollar', '$', ''), (2, 2, 'dollar des États-Unis', '$US', '');

-- Taxes: one rules group for the goods, the gift card untaxed.
INSERT INTO ps_tax (id_tax, rate, active, deleted) VALUES (1, 20.000, 1, 0), (2, 19.000, 1, 0);
INSERT INTO ps_tax_lang (id_tax, id_lang, name) VALUES
  (1, 1, 'VAT FR 20%'), (1, 2, 'TVA FR 20%'), (2, 1, 'VAT DE 19%'), (2, 2, 'TVA DE 19%');
INSERT INTO ps_tax_rules_group (id_tax_rules_group, name, active, deleted) VALUES
  (1, 'Standard rate', 1, 0);
INSERT INTO ps_tax_rule (id_tax_rules_group, id_country, id_state, zipcode_from, zipcode_to,
                         id_tax, behavior, description) VALUES
  (1, 8, 0, '0', '0', 1, 0, ''), (1, 1, 0, '0', '0', 2, 0, '');
UPDATE ps_product_shop SET id_tax_rules_group = 1, available_for_order = 1, show_price = 1
  WHERE id_product <> 27;
UPDATE ps_product SET id_tax_rules_group = 1 WHERE id_product <> 27;
UPDATE ps_product_shop SET available_for_order = 1, show_price = 1 WHERE id_product = 27;

-- Discounts: 10 % off the espresso blend, €5.00 off the kettle (tax included) until 2099.
INSERT INTO ps_specific_price (id_specific_price_rule, id_cart, id_product, id_shop,
  id_shop_group, id_currency, id_country, id_group, id_customer, id_product_attribute, price,
  from_quantity, reduction, reduction_tax, reduction_type, `from`, `to`) VALUES
  (0, 0, 3, 0, 0, 0, 0, 0, 0, 0, -1, 1, 0.10, 1, 'percentage', '0000-00-00 00:00:00',
   '0000-00-00 00:00:00'),
  (0, 0, 14, 0, 0, 0, 0, 0, 0, 0, -1, 1, 5.00, 1, 'amount', '2020-01-01 00:00:00',
   '2099-12-31 23:59:59');

-- Stock: 25 of everything, the Assam tea sold out, the cotton filter on back order.
INSERT INTO ps_stock_available (id_product, id_product_attribute, id_shop, id_shop_group,
                                quantity, physical_quantity, out_of_stock)
  SELECT id_product, 0, 1, 0, 25, 25, 2 FROM ps_product WHERE id_product NOT IN (12, 30, 31);
INSERT INTO ps_stock_available (id_product, id_product_attribute, id_shop, id_shop_group,
                                quantity, physical_quantity, out_of_stock) VALUES
  (12, 0, 1, 0, 0, 0, 0), (31, 0, 1, 0, 0, 0, 1);
UPDATE ps_product_lang SET available_later = 'Ships in two weeks'
  WHERE id_product = 31 AND id_lang = 1;
UPDATE ps_product_lang SET available_later = 'Expédié sous deux semaines'
  WHERE id_product = 31 AND id_lang = 2;
UPDATE ps_product_shop SET available_date = '2099-01-15' WHERE id_product = 31;

-- The apron in three sizes (a list) and two colours (swatches); large tan is sold out and
-- large costs 2.00 more.
INSERT INTO ps_attribute_group (id_attribute_group, is_color_group, group_type, position) VALUES
  (1, 0, 'select', 0), (2, 1, 'color', 1);
INSERT INTO ps_attribute_group_lang (id_attribute_group, id_lang, name, public_name) VALUES
  (1, 1, 'Size', 'Size'), (1, 2, 'Taille', 'Taille'),
  (2, 1, 'Colour', 'Colour'), (2, 2, 'Couleur', 'Couleur');
INSERT INTO ps_attribute_group_shop (id_attribute_group, id_shop) VALUES (1, 1), (2, 1);
INSERT INTO ps_attribute (id_attribute, id_attribute_group, color, position) VALUES
  (1, 1, '', 0), (2, 1, '', 1), (3, 1, '', 2), (4, 2, '#1c1917', 0), (5, 2, '#b08d57', 1);
INSERT INTO ps_attribute_lang (id_attribute, id_lang, name) VALUES
  (1, 1, 'S'), (1, 2, 'S'), (2, 1, 'M'), (2, 2, 'M'), (3, 1, 'L'), (3, 2, 'L'),
  (4, 1, 'Black'), (4, 2, 'Noir'), (5, 1, 'Tan'), (5, 2, 'Fauve');
INSERT INTO ps_attribute_shop (id_attribute, id_shop) VALUES (1, 1), (2, 1), (3, 1), (4, 1), (5, 1);
INSERT INTO ps_product_attribute (id_product_attribute, id_product, price, default_on) VALUES
  (1, 30, 0, NULL), (2, 30, 0, NULL), (3, 30, 0, 1), (4, 30, 0, NULL), (5, 30, 2, NULL),
  (6, 30, 2, NULL);
INSERT INTO ps_product_attribute_shop (id_product, id_product_attribute, id_shop, price,
                                       default_on, minimal_quantity) VALUES
  (30, 1, 1, 0, NULL, 1), (30, 2, 1, 0, NULL, 1), (30, 3, 1, 0, 1, 1), (30, 4, 1, 0, NULL, 1),
  (30, 5, 1, 2, NULL, 1), (30, 6, 1, 2, NULL, 1);
INSERT INTO ps_product_attribute_combination (id_attribute, id_product_attribute) VALUES
  (1, 1), (4, 1), (1, 2), (5, 2), (2, 3), (4, 3), (2, 4), (5, 4), (3, 5), (4, 5), (3, 6), (5, 6);
UPDATE ps_product SET cache_default_attribute = 3 WHERE id_product = 30;
UPDATE ps_product_shop SET cache_default_attribute = 3 WHERE id_product = 30;
INSERT INTO ps_stock_available (id_product, id_product_attribute, id_shop, id_shop_group,
                                quantity, physical_quantity, out_of_stock) VALUES
  (30, 0, 1, 0, 40, 40, 2), (30, 1, 1, 0, 8, 8, 2), (30, 2, 1, 0, 8, 8, 2),
  (30, 3, 1, 0, 10, 10, 2), (30, 4, 1, 0, 9, 9, 2), (30, 5, 1, 0, 5, 5, 2),
  (30, 6, 1, 0, 0, 0, 2);

-- The cart page's friendly address in each language.
INSERT IGNORE INTO ps_meta (page, configurable) VALUES ('cart', 1);
INSERT IGNORE INTO ps_meta_lang (id_meta, id_shop, id_lang, title, url_rewrite)
  SELECT id_meta, 1, 1, 'Cart', 'cart' FROM ps_meta WHERE page = 'cart';
INSERT IGNORE INTO ps_meta_lang (id_meta, id_shop, id_lang, title, url_rewrite)
  SELECT id_meta, 1, 2, 'Panier', 'panier' FROM ps_meta WHERE page = 'cart';

-- The customers' stored password hashes (for the cart form's token) and Camille's
-- address in France.
UPDATE ps_customer SET passwd = '$2y$10$demoCamilleHashQuorvia000000000000000000000000000000'
  WHERE id_customer = 1;
UPDATE ps_customer SET passwd = '$2y$10$demoNoahHashQuorvia00000000000000000000000000000000'
  WHERE id_customer = 2;
INSERT INTO ps_address (id_address, id_country, id_customer, alias, lastname, firstname,
                        address1, postcode, city, active, deleted) VALUES
  (1, 8, 1, 'Home', 'Laurent', 'Camille', '4 rue des Lilas', '69003', 'Lyon', 1, 0);
