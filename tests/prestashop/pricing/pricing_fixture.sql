-- A shop to price on, over the shop's real tables. Shop 1 of shop group 1; the default
-- currency is EUR (1); USD (2) converts at the shop's rate 1.25 (the currency's own 1.5
-- is another shop's business). Countries: 8 France, 1 Germany, 21 United States
-- (state 5 California). Groups: 1 visitor, 2 guest, 3 customer, 4 VIP (10 % off),
-- 5 trade (50 % off, 25 % on product 9 by its category), 6 tax-excluded display,
-- 7 sees no prices.
SET SESSION sql_mode = '';

INSERT INTO ps_shop_group (id_shop_group, name) VALUES (1, 'Default');
INSERT INTO ps_shop (id_shop, id_shop_group, name, active) VALUES (1, 1, 'Shop', 1);
INSERT INTO ps_lang (id_lang, name, active, iso_code, language_code, locale) VALUES
  (1, 'English', 1, 'en', 'en-us', 'en-US'), (2, 'Français', 1, 'fr', 'fr-fr', 'fr-FR');

INSERT INTO ps_configuration (id_shop_group, id_shop, name, value) VALUES
  (NULL, NULL, 'PS_TAX', '1'),
  (NULL, NULL, 'PS_PRICE_ROUND_MODE', '2'),
  (NULL, NULL, 'PS_CURRENCY_DEFAULT', '1'),
  (NULL, NULL, 'PS_UNIDENTIFIED_GROUP', '1'),
  (NULL, NULL, 'PS_GUEST_GROUP', '2'),
  (NULL, NULL, 'PS_CUSTOMER_GROUP', '3'),
  (NULL, NULL, 'PS_SPECIFIC_PRICE_PRIORITIES', 'id_shop;id_currency;id_country;id_group'),
  (NULL, NULL, 'PS_SPECIFIC_PRICE_FEATURE_ACTIVE', '1'),
  (NULL, NULL, 'PS_GROUP_FEATURE_ACTIVE', '1'),
  (NULL, NULL, 'PS_COMBINATION_FEATURE_ACTIVE', '1'),
  (NULL, NULL, 'PS_TIMEZONE', 'UTC'),
  (1, NULL, 'PS_TIMEZONE', 'Europe/Paris');

-- The US does not show whether prices include tax.
INSERT INTO ps_country (id_country, iso_code, display_tax_label) VALUES
  (1, 'DE', 1), (8, 'FR', 1), (21, 'US', 0);

INSERT INTO ps_currency (id_currency, name, iso_code, `precision`, conversion_rate, deleted, active) VALUES
  (1, 'Euro', 'EUR', 2, 1, 0, 1), (2, 'Dollar', 'USD', 2, 1.5, 0, 1),
  (3, 'Old', 'DEM', 2, 2, 1, 1);
INSERT INTO ps_currency_shop (id_currency, id_shop, conversion_rate) VALUES (1, 1, 1), (2, 1, 1.25);
INSERT INTO ps_currency_lang (id_currency, id_lang, name, symbol, pattern) VALUES
  (1, 1, 'Euro', '€', ''), (1, 2, 'euro', '€', NULL),
  (2, 1, 'US Dollar', '$', ''), (2, 2, 'dollar des États-Unis', '$US', '');

INSERT INTO ps_group (id_group, reduction, price_display_method, show_prices) VALUES
  (1, 0, 0, 1), (2, 0, 0, 1), (3, 0, 0, 1), (4, 10, 0, 1), (5, 50, 0, 1), (6, 0, 1, 1),
  (7, 0, 0, 0);
INSERT INTO ps_product_group_reduction_cache (id_product, id_group, reduction) VALUES (9, 5, 0.25);

-- Taxes: 1 FR 20 %, 5 DE 19 %; US: 3 federal 4 %, 6 California 1.5 %, 4 Los Angeles
-- zips 2 %, applied one after another when the zip rule is the most specific.
INSERT INTO ps_tax (id_tax, rate, active, deleted) VALUES
  (1, 20, 1, 0), (3, 4, 1, 0), (4, 2, 1, 0), (5, 19, 1, 0), (6, 1.5, 1, 0), (7, 50, 1, 0);
INSERT INTO ps_tax_rules_group (id_tax_rules_group, name, active, deleted) VALUES
  (1, 'Standard', 1, 0), (2, 'US', 1, 0), (3, 'Disabled', 0, 0);
INSERT INTO ps_tax_rule (id_tax_rules_group, id_country, id_state, zipcode_from, zipcode_to, id_tax, behavior) VALUES
  (1, 8, 0, '0', '0', 1, 0),
  (1, 1, 0, '0', '0', 5, 0),
  (2, 21, 0, '0', '0', 3, 1),
  (2, 21, 5, '0', '0', 6, 1),
  (2, 21, 5, '90000', '90999', 4, 2),
  (3, 8, 0, '0', '0', 7, 0);

-- Products (shop 1, tax excluded): 1 at 14.90 (standard tax), 2 at 10.00 (US tax),
-- 3..8 and 13 at 20.00 or 1.00 with specific prices, 9 at 20.00, 10 at 10.00 with
-- combinations, 11 at 2.675 and 12 at 10.3125 for rounding, 14 at 0, 15 with the
-- disabled tax group.
INSERT INTO ps_product_shop (id_product, id_shop, id_category_default, id_tax_rules_group, price, active) VALUES
  (1, 1, 2, 1, 14.900000, 1), (2, 1, 2, 2, 10.000000, 1), (3, 1, 2, 1, 20.000000, 1),
  (4, 1, 2, 1, 20.000000, 1), (5, 1, 2, 1, 20.000000, 1), (6, 1, 2, 1, 20.000000, 1),
  (7, 1, 2, 1, 20.000000, 1), (8, 1, 2, 1, 20.000000, 1), (9, 1, 2, 1, 20.000000, 1),
  (10, 1, 2, 1, 10.000000, 1), (11, 1, 2, 0, 2.675000, 1), (12, 1, 2, 1, 10.312500, 1),
  (13, 1, 2, 1, 1.000000, 1), (14, 1, 2, 1, 0, 1), (15, 1, 2, 3, 10.000000, 1);
-- 16: not for sale and its price hidden; 17: not for sale, its price shown.
INSERT INTO ps_product_shop (id_product, id_shop, id_category_default, id_tax_rules_group, price, active,
  available_for_order, show_price) VALUES (16, 1, 2, 1, 10, 1, 0, 0), (17, 1, 2, 1, 10, 1, 0, 1);
INSERT INTO ps_product_attribute (id_product_attribute, id_product, price) VALUES
  (100, 10, 0), (101, 10, 0);
INSERT INTO ps_product_attribute_shop (id_product, id_product_attribute, id_shop, price, default_on) VALUES
  (10, 100, 1, 5.000000, NULL), (10, 101, 1, 2.500000, 1);

-- Specific prices. The columns: rule, product, shop, currency, country, group, customer,
-- combination, price, reduction, tax-included reduction, type, window.
INSERT INTO ps_specific_price (id_specific_price, id_specific_price_rule, id_cart, id_product, id_shop,
  id_shop_group, id_currency, id_country, id_group, id_customer, id_product_attribute, price,
  from_quantity, reduction, reduction_tax, reduction_type, `from`, `to`) VALUES
  -- 3: 2.00 off, tax included.
  (1, 0, 0, 3, 0, 0, 0, 0, 0, 0, 0, -1, 1, 2.000000, 1, 'amount', '0000-00-00 00:00:00', '0000-00-00 00:00:00'),
  -- 4: 10 % off in shop 1.
  (2, 0, 0, 4, 1, 0, 0, 0, 0, 0, 0, -1, 1, 0.100000, 1, 'percentage', '0000-00-00 00:00:00', '0000-00-00 00:00:00'),
  -- 5: 2.00 off, tax excluded.
  (3, 0, 0, 5, 0, 0, 0, 0, 0, 0, 0, -1, 1, 2.000000, 0, 'amount', '0000-00-00 00:00:00', '0000-00-00 00:00:00'),
  -- 6: 50 % in a window that closed, 5 % in one that is open (until 2099).
  (4, 0, 0, 6, 0, 0, 0, 0, 0, 0, 0, -1, 1, 0.500000, 1, 'percentage', '2020-01-01 00:00:00', '2020-12-31 23:59:59'),
  (5, 0, 0, 6, 0, 0, 0, 0, 0, 0, 0, -1, 1, 0.050000, 1, 'percentage', '2020-01-01 00:00:00', '2099-12-31 23:59:59'),
  -- 7: a catalogue price rule's 15 % and the product's own 10 %: the product's wins.
  (6, 1, 0, 7, 0, 0, 0, 0, 0, 0, 0, -1, 0, 0.150000, 1, 'percentage', '0000-00-00 00:00:00', '0000-00-00 00:00:00'),
  (7, 0, 0, 7, 0, 0, 0, 0, 0, 0, 0, -1, 0, 0.100000, 1, 'percentage', '0000-00-00 00:00:00', '0000-00-00 00:00:00'),
  -- 8: customers pay a fixed 12.00; customer 42 gets 5.00 off instead.
  (8, 0, 0, 8, 0, 0, 0, 0, 3, 0, 0, 12.000000, 1, 0, 1, 'amount', '0000-00-00 00:00:00', '0000-00-00 00:00:00'),
  (9, 0, 0, 8, 0, 0, 0, 0, 0, 42, 0, -1, 1, 5.000000, 1, 'amount', '0000-00-00 00:00:00', '0000-00-00 00:00:00'),
  -- Catalogue-wide: 20 % off everything paid in USD.
  (10, 2, 0, 0, 0, 0, 2, 0, 0, 0, 0, -1, 1, 0.200000, 1, 'percentage', '0000-00-00 00:00:00', '0000-00-00 00:00:00'),
  -- 10: 1.00 off the non-default combination only; 13: 5.00 off a 1.20 price.
  (11, 0, 0, 10, 0, 0, 0, 0, 0, 0, 100, -1, 1, 1.000000, 1, 'amount', '0000-00-00 00:00:00', '0000-00-00 00:00:00'),
  (12, 0, 0, 13, 0, 0, 0, 0, 0, 0, 0, -1, 1, 5.000000, 1, 'amount', '0000-00-00 00:00:00', '0000-00-00 00:00:00'),
  -- Not for a page: another shop, a cart, a larger quantity.
  (13, 0, 0, 1, 2, 0, 0, 0, 0, 0, 0, -1, 1, 0.900000, 1, 'percentage', '0000-00-00 00:00:00', '0000-00-00 00:00:00'),
  (14, 0, 7, 1, 0, 0, 0, 0, 0, 0, 0, -1, 1, 0.900000, 1, 'percentage', '0000-00-00 00:00:00', '0000-00-00 00:00:00'),
  (15, 0, 0, 1, 0, 0, 0, 0, 0, 0, 0, -1, 5, 0.900000, 1, 'percentage', '0000-00-00 00:00:00', '0000-00-00 00:00:00');

-- Selling. Stock is managed; the shop's default policy denies orders out of stock.
-- 20: 5 in stock, its own "ready to ship"; 21: none, denied; 22: none, allowed, its own
-- back-order text and a date; 23: none, the shop's policy; 24: no stock row at all;
-- 25: 2 in stock but sold by 3. Product 10's combinations: 100 (size S, red) sold out,
-- 101 (size M, blue) 4 in stock.
INSERT INTO ps_configuration (id_configuration, id_shop_group, id_shop, name, value) VALUES
  (901, NULL, NULL, 'PS_STOCK_MANAGEMENT', '1'),
  (902, NULL, NULL, 'PS_ORDER_OUT_OF_STOCK', '0'),
  (903, NULL, NULL, 'PS_REWRITING_SETTINGS', '1'),
  (904, NULL, NULL, 'PS_LABEL_IN_STOCK_PRODUCTS', ''),
  (905, NULL, NULL, 'PS_LABEL_OOS_PRODUCTS_BOA', ''),
  (906, NULL, NULL, 'PS_LABEL_OOS_PRODUCTS_BOD', ''),
  (907, NULL, 1, 'PS_LABEL_OOS_PRODUCTS_BOD', '');
INSERT INTO ps_configuration_lang (id_configuration, id_lang, value) VALUES
  (904, 1, 'In stock'), (904, 2, 'En stock'), (905, 1, 'On back order'),
  (906, 1, 'Sold out everywhere'), (907, 1, 'Out-of-Stock'), (907, 2, 'Rupture');
INSERT INTO ps_product_shop (id_product, id_shop, id_category_default, id_tax_rules_group, price,
  active, available_for_order, show_price, minimal_quantity, available_date) VALUES
  (20, 1, 2, 1, 10, 1, 1, 1, 1, NULL), (21, 1, 2, 1, 10, 1, 1, 1, 1, NULL),
  (22, 1, 2, 1, 10, 1, 1, 1, 1, '2099-01-15'), (23, 1, 2, 1, 10, 1, 1, 1, 1, NULL),
  (24, 1, 2, 1, 10, 1, 1, 1, 1, NULL), (25, 1, 2, 1, 10, 1, 1, 1, 3, NULL);
INSERT INTO ps_product_lang (id_product, id_shop, id_lang, name, available_now, available_later) VALUES
  (20, 1, 1, 'Twenty', 'Ready to ship', ''), (22, 1, 1, 'Twenty-two', '', 'Back soon'),
  (23, 1, 1, 'Twenty-three', '', '');
INSERT INTO ps_stock_available (id_product, id_product_attribute, id_shop, id_shop_group, quantity, out_of_stock) VALUES
  (20, 0, 1, 0, 5, 2), (21, 0, 1, 0, 0, 0), (22, 0, 1, 0, 0, 1), (23, 0, 1, 0, 0, 2),
  (25, 0, 1, 0, 2, 2), (10, 0, 1, 0, 4, 2), (10, 100, 1, 0, 0, 2), (10, 101, 1, 0, 4, 2),
  -- Another shop's row is not this shop's stock.
  (20, 0, 2, 0, 0, 0);
INSERT INTO ps_attribute_group (id_attribute_group, is_color_group, group_type, position) VALUES
  (1, 1, 'color', 1), (2, 0, 'radio', 0);
INSERT INTO ps_attribute_group_lang (id_attribute_group, id_lang, name, public_name) VALUES
  (1, 1, 'Colour', 'Colour'), (2, 1, 'Size', 'Size'), (2, 2, 'Taille', 'Taille');
INSERT INTO ps_attribute (id_attribute, id_attribute_group, color, position) VALUES
  (1, 1, '#ff0000', 0), (2, 1, '#0000ff', 1), (3, 2, '', 1), (4, 2, '', 0);
INSERT INTO ps_attribute_lang (id_attribute, id_lang, name) VALUES
  (1, 1, 'Red'), (2, 1, 'Blue'), (3, 1, 'M'), (4, 1, 'S');
INSERT INTO ps_product_attribute_combination (id_attribute, id_product_attribute) VALUES
  (1, 100), (4, 100), (2, 101), (3, 101);
INSERT INTO ps_meta (id_meta, page) VALUES (30, 'cart');
INSERT INTO ps_meta_lang (id_meta, id_shop, id_lang, url_rewrite) VALUES
  (30, 1, 1, 'cart'), (30, 1, 2, 'panier'), (30, 2, 1, 'other-shop-cart');
