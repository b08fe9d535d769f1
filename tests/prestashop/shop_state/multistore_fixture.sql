-- Two shops in two shop groups over the demo catalogue, with configuration values at
-- shop, group and global level as the shop's Configuration::updateValue writes them: a
-- shop's row carries its group and itself, a group's row the group alone, a global row
-- neither. Loaded after scripts/sql/demo_shop.sql.
SET SESSION sql_mode = '';

REPLACE INTO ps_shop_group (id_shop_group, name, color, share_customer, share_order, share_stock,
                           active, deleted)
  VALUES (1, 'Default', '', 0, 0, 0, 1, 0), (2, 'Outlet', '', 0, 0, 0, 1, 0);
UPDATE ps_shop SET name = 'Quorvia', active = 1, deleted = 0 WHERE id_shop = 1;
INSERT INTO ps_shop (id_shop, id_shop_group, name, color, id_category, theme_name, active, deleted)
  VALUES (2, 2, 'Quorvia Outlet', '', 2, 'classic', 1, 0);
INSERT INTO ps_lang_shop (id_lang, id_shop) VALUES (1, 2), (2, 2);
INSERT INTO ps_currency_shop (id_currency, id_shop, conversion_rate) VALUES (1, 2, 1), (2, 2, 1.1);

DELETE FROM ps_configuration WHERE name IN ('PS_SHOP_NAME', 'PS_CURRENCY_DEFAULT',
  'PS_PRODUCTS_PER_PAGE', 'PS_LANG_DEFAULT', 'PS_TIMEZONE', 'PS_LAST_QTIES',
  'PS_COOKIE_SAMESITE', 'PS_ROUTE_category_rule', 'PS_LABEL_IN_STOCK_PRODUCTS',
  'PS_REWRITING_SETTINGS', 'PS_CANONICAL_REDIRECT', 'PS_MULTISHOP_FEATURE_ACTIVE');

-- id_shop_group, id_shop, name, value: the global row first, then the group's, then the shop's.
INSERT INTO ps_configuration (id_configuration, id_shop_group, id_shop, name, value, date_add,
                              date_upd) VALUES
  (9000, NULL, NULL, 'PS_MULTISHOP_FEATURE_ACTIVE', '1', NOW(), NOW()),
  (9001, NULL, NULL, 'PS_SHOP_NAME', 'Quorvia', NOW(), NOW()),
  (9002, 2, 2, 'PS_SHOP_NAME', 'Quorvia Outlet', NOW(), NOW()),
  (9003, NULL, NULL, 'PS_CURRENCY_DEFAULT', '1', NOW(), NOW()),
  (9004, 2, NULL, 'PS_CURRENCY_DEFAULT', '2', NOW(), NOW()),
  (9005, NULL, NULL, 'PS_PRODUCTS_PER_PAGE', '12', NOW(), NOW()),
  (9006, 1, NULL, 'PS_PRODUCTS_PER_PAGE', '20', NOW(), NOW()),
  (9007, 1, 1, 'PS_PRODUCTS_PER_PAGE', '24', NOW(), NOW()),
  (9008, NULL, NULL, 'PS_LANG_DEFAULT', '1', NOW(), NOW()),
  (9009, 2, 2, 'PS_LANG_DEFAULT', '2', NOW(), NOW()),
  (9010, NULL, NULL, 'PS_TIMEZONE', 'Europe/Paris', NOW(), NOW()),
  (9011, 2, NULL, 'PS_TIMEZONE', 'America/New_York', NOW(), NOW()),
  (9012, 2, 2, 'PS_TIMEZONE', 'Asia/Tokyo', NOW(), NOW()),
  (9013, NULL, NULL, 'PS_LAST_QTIES', '3', NOW(), NOW()),
  (9014, 1, NULL, 'PS_LAST_QTIES', '5', NOW(), NOW()),
  (9015, 1, NULL, 'PS_COOKIE_SAMESITE', 'Strict', NOW(), NOW()),
  (9016, 2, NULL, 'PS_ROUTE_category_rule', 'c/{id}-{rewrite}', NOW(), NOW()),
  (9017, NULL, NULL, 'PS_LABEL_IN_STOCK_PRODUCTS', '', NOW(), NOW()),
  (9018, 2, 2, 'PS_LABEL_IN_STOCK_PRODUCTS', '', NOW(), NOW()),
  (9019, NULL, NULL, 'PS_REWRITING_SETTINGS', '1', NOW(), NOW()),
  (9020, 2, 2, 'PS_REWRITING_SETTINGS', '0', NOW(), NOW()),
  (9021, 1, 1, 'PS_CANONICAL_REDIRECT', '2', NOW(), NOW()),
  -- Another group's and another shop's rows, which neither of them sees.
  (9022, 3, NULL, 'PS_CANONICAL_REDIRECT', '1', NOW(), NOW()),
  (9023, 3, 3, 'PS_SHOP_NAME', 'Elsewhere', NOW(), NOW());
INSERT INTO ps_configuration_lang (id_configuration, id_lang, value, date_upd) VALUES
  (9017, 1, 'In stock', NOW()), (9017, 2, 'En stock', NOW()),
  (9018, 1, 'Ready to ship', NOW());
