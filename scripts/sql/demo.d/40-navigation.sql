-- Navigation of the demo shop: a three-level tree under Coffee, sixty espressos to page
-- through, the shop's page URLs, its footer CMS pages, two currencies and language names.

UPDATE ps_lang SET name = 'English (English)' WHERE id_lang = 1;
UPDATE ps_lang SET name = 'Français (French)' WHERE id_lang = 2;

INSERT INTO ps_configuration (name, value) VALUES ('PS_PRODUCTS_PER_PAGE', '12');

-- Coffee > Espresso > Single estate, and Coffee > Filter; the nested set renumbered.
INSERT INTO ps_category (id_category, id_parent, level_depth, nleft, nright, active) VALUES
  (9, 3, 3, 4, 7, 1), (10, 3, 3, 8, 9, 1), (11, 9, 4, 5, 6, 1);
UPDATE ps_category SET nleft = 1, nright = 22 WHERE id_category = 1;
UPDATE ps_category SET nleft = 2, nright = 21 WHERE id_category = 2;
UPDATE ps_category SET nleft = 3, nright = 10 WHERE id_category = 3;
UPDATE ps_category SET nleft = 11, nright = 12 WHERE id_category = 4;
UPDATE ps_category SET nleft = 13, nright = 14 WHERE id_category = 5;
UPDATE ps_category SET nleft = 15, nright = 16 WHERE id_category = 6;
UPDATE ps_category SET nleft = 17, nright = 18 WHERE id_category = 7;
UPDATE ps_category SET nleft = 19, nright = 20 WHERE id_category = 8;
INSERT INTO ps_category_shop (id_category, id_shop, position) VALUES (9, 1, 0), (10, 1, 1), (11, 1, 0);
-- The menu in the shop's order: Coffee, Tea, Brewing, Tableware, Gifts, then the rest.
UPDATE ps_category_shop SET position = id_category - 3 WHERE id_category BETWEEN 3 AND 8;
INSERT INTO ps_category_lang (id_category, id_shop, id_lang, name, link_rewrite, description) VALUES
  (9, 1, 1, 'Espresso', 'espresso', '<p>Blends and single origins roasted for the espresso machine.</p>'),
  (9, 1, 2, 'Expresso', 'expresso', '<p>Assemblages et origines torréfiés pour la machine à expresso.</p>'),
  (10, 1, 1, 'Filter', 'filter', '<p>Light roasts for drippers and batch brewers.</p>'),
  (10, 1, 2, 'Filtre', 'filtre', '<p>Torréfactions claires pour filtres et cafetières.</p>'),
  (11, 1, 1, 'Single estate', 'single-estate', '<p>One farm, one harvest.</p>'),
  (11, 1, 2, 'Domaine unique', 'domaine-unique', '<p>Une ferme, une récolte.</p>');

-- Sixty espressos: listed in the reverse of their id order, with repeated prices and
-- names so the sort orders have ties to keep in position order.
INSERT INTO ps_product (id_product, id_category_default, active, visibility, price)
  SELECT 900 + seq, 9, 1, 'both', 8 + seq MOD 7 FROM seq_1_to_60;
INSERT INTO ps_product_shop (id_product, id_shop, id_category_default, price, active, visibility)
  SELECT 900 + seq, 1, 9, 8 + seq MOD 7, 1, 'both' FROM seq_1_to_60;
INSERT INTO ps_product_lang (id_product, id_shop, id_lang, name, link_rewrite, description_short)
  SELECT 900 + seq, 1, l.id_lang,
         CONCAT(IF(l.id_lang = 1, 'Espresso blend ', 'Assemblage expresso '),
                LPAD(CEIL(seq / 2), 2, '0')),
         CONCAT(IF(l.id_lang = 1, 'espresso-blend-', 'assemblage-expresso-'), seq),
         IF(l.id_lang = 1, '<p>A house espresso.</p>', '<p>Un expresso maison.</p>')
  FROM seq_1_to_60 JOIN ps_lang l ON l.id_lang IN (1, 2);
INSERT INTO ps_category_product (id_category, id_product, position)
  SELECT 9, 900 + seq, 61 - seq FROM seq_1_to_60;

-- The shop's page URLs.
INSERT IGNORE INTO ps_meta (id_meta, page, configurable) VALUES
  (101, 'cart', 1), (102, 'my-account', 1), (103, 'authentication', 1), (104, 'search', 1),
  (105, 'contact', 1);
INSERT IGNORE INTO ps_meta_lang (id_meta, id_shop, id_lang, title, url_rewrite) VALUES
  (101, 1, 1, 'Cart', 'cart'), (101, 1, 2, 'Panier', 'panier'),
  (102, 1, 1, 'My account', 'my-account'), (102, 1, 2, 'Mon compte', 'mon-compte'),
  (103, 1, 1, 'Login', 'login'), (103, 1, 2, 'Connexion', 'connexion'),
  (104, 1, 1, 'Search', 'search'), (104, 1, 2, 'Rechercher', 'recherche'),
  (105, 1, 1, 'Contact us', 'contact-us'), (105, 1, 2, 'Contactez-nous', 'nous-contacter');

-- The footer's CMS pages; the last one is switched off.
INSERT IGNORE INTO ps_cms (id_cms, id_cms_category, position, active, indexation) VALUES
  (1, 1, 0, 1, 0), (2, 1, 1, 1, 0), (3, 1, 2, 1, 0), (4, 1, 3, 1, 0), (5, 1, 4, 0, 0);
INSERT IGNORE INTO ps_cms_shop (id_cms, id_shop) VALUES (1, 1), (2, 1), (3, 1), (4, 1), (5, 1);
INSERT IGNORE INTO ps_cms_lang (id_cms, id_lang, id_shop, meta_title, link_rewrite, content) VALUES
  (1, 1, 1, 'Delivery', 'delivery', ''), (1, 2, 1, 'Livraison', 'livraison', ''),
  (2, 1, 1, 'Legal Notice', 'legal-notice', ''), (2, 2, 1, 'Mentions légales', 'mentions-legales', ''),
  (3, 1, 1, 'Terms and conditions of use', 'terms-and-conditions-of-use', ''),
  (3, 2, 1, 'Conditions d''utilisation', 'conditions-utilisation', ''),
  (4, 1, 1, 'About us', 'about-us', ''), (4, 2, 1, 'À propos', 'a-propos', ''),
  (5, 1, 1, 'Secure payment', 'secure-payment', ''), (5, 2, 1, 'Paiement sécurisé', 'paiement-securise', '');

-- Two currencies.
INSERT IGNORE INTO ps_currency (id_currency, name, iso_code, numeric_iso_code, `precision`,
                                conversion_rate, deleted, active) VALUES
  (1, 'Euro', 'EUR', '978', 2, 1.000000, 0, 1), (2, 'US Dollar', 'USD', '840', 2, 1.080000, 0, 1);
INSERT IGNORE INTO ps_currency_shop (id_currency, id_shop, conversion_rate) VALUES
  (1, 1, 1.000000), (2, 1, 1.080000);
INSERT IGNORE INTO ps_currency_lang (id_currency, id_lang, name, symbol, pattern) VALUES
  (1, 1, 'Euro', '€', ''), (1, 2, 'euro', '€', ''),
  (2, 1, 'US Dollar', '$', ''), (2, 2, 'dollar des États-Unis', '$US', '');
