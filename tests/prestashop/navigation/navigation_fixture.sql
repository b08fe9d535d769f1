-- A shop to navigate: shop 1 (and a shop 2 whose rows must not show). Tree: 1 root,
-- 2 home, 3 Coffee (5 Espresso, 6 Filter (inactive), 7 only in shop 2), 4 Tea placed
-- before Coffee. CMS: 1 and 2 active in the footer's category (2 placed first), 3
-- inactive, 4 in another CMS category, 5 only in shop 2. Currencies: 1 EUR, 2 USD,
-- 3 deleted, 4 inactive, 5 not in shop 1.
SET SESSION sql_mode = '';

INSERT INTO ps_lang (id_lang, name, active, iso_code) VALUES
  (1, 'English (English)', 1, 'en'), (2, 'Français (French)', 1, 'fr');
INSERT INTO ps_configuration (id_shop, name, value) VALUES
  (NULL, 'PS_PRODUCTS_PER_PAGE', '10'), (1, 'PS_PRODUCTS_PER_PAGE', '24'),
  (2, 'PS_PRODUCTS_PER_PAGE', '99'), (NULL, 'PS_ROUTE_cms_rule', 'info/{id}{-:rewrite}'),
  (NULL, 'PS_CURRENCY_DEFAULT', '2');

INSERT INTO ps_category (id_category, id_parent, level_depth, nleft, nright, active) VALUES
  (1, 0, 0, 1, 14, 1), (2, 1, 1, 2, 13, 1), (3, 2, 2, 3, 10, 1), (4, 2, 2, 11, 12, 1),
  (5, 3, 3, 4, 5, 1), (6, 3, 3, 6, 7, 0), (7, 3, 3, 8, 9, 1);
INSERT INTO ps_category_shop (id_category, id_shop, position) VALUES
  (1, 1, 0), (2, 1, 0), (3, 1, 1), (4, 1, 0), (5, 1, 0), (6, 1, 1), (7, 2, 2);
INSERT INTO ps_category_lang (id_category, id_shop, id_lang, name, link_rewrite) VALUES
  (3, 1, 1, 'Coffee', 'coffee'), (3, 1, 2, 'Café', 'cafe'), (3, 2, 1, 'Other coffee', 'other'),
  (4, 1, 1, 'Tea', 'tea'), (5, 1, 1, 'Espresso', 'espresso'), (6, 1, 1, 'Filter', 'filter');

INSERT INTO ps_meta (id_meta, page) VALUES (1, 'cart'), (2, 'contact');
INSERT INTO ps_meta_lang (id_meta, id_shop, id_lang, url_rewrite) VALUES
  (1, 1, 1, 'cart'), (1, 1, 2, 'panier'), (1, 2, 1, 'other-cart'), (2, 1, 1, '');

INSERT INTO ps_cms (id_cms, id_cms_category, position, active) VALUES
  (1, 1, 2, 1), (2, 1, 1, 1), (3, 1, 0, 0), (4, 2, 0, 1), (5, 1, 0, 1);
INSERT INTO ps_cms_shop (id_cms, id_shop) VALUES (1, 1), (2, 1), (3, 1), (4, 1), (5, 2);
INSERT INTO ps_cms_lang (id_cms, id_lang, id_shop, meta_title, link_rewrite) VALUES
  (1, 1, 1, 'Delivery', 'delivery'), (2, 1, 1, 'Legal', 'legal'), (2, 2, 1, 'Mentions', 'mentions'),
  (3, 1, 1, 'Off', 'off'), (4, 1, 1, 'Elsewhere', 'elsewhere'), (5, 1, 2, 'Shop two', 'two');

INSERT INTO ps_currency (id_currency, name, iso_code, active, deleted) VALUES
  (1, 'Euro', 'EUR', 1, 0), (2, 'Dollar', 'USD', 1, 0), (3, 'Old', 'OLD', 1, 1),
  (4, 'Off', 'OFF', 0, 0), (5, 'Yen', 'JPY', 1, 0);
INSERT INTO ps_currency_shop (id_currency, id_shop) VALUES (1, 1), (2, 1), (3, 1), (4, 1), (5, 2);
INSERT INTO ps_currency_lang (id_currency, id_lang, name, symbol) VALUES
  (1, 1, 'Euro', '€'), (1, 2, 'euro', '€'), (2, 1, 'US Dollar', '$');
