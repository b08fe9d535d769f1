-- Content of the demo shop: language names, the shop's product image sizes, picture
-- legends, meta titles and descriptions, the search-engine flag, and a retired product
-- that sends its visitors on. Loaded after demo_shop.sql.
SET NAMES utf8mb4;

UPDATE ps_lang SET name = 'English', language_code = 'en-us' WHERE id_lang = 1;
UPDATE ps_lang SET name = 'Français', language_code = 'fr-fr' WHERE id_lang = 2;

-- The sizes the stand-in shop has pictures in (tools/stub-shop/img).
INSERT INTO ps_image_type (name, width, height, products, categories, manufacturers, suppliers, stores) VALUES
  ('home_default', 250, 250, 1, 1, 1, 1, 1),
  ('medium_default', 452, 452, 1, 1, 1, 1, 1),
  ('large_default', 800, 800, 1, 1, 1, 1, 1);

-- The gallery's order and the cover first.
UPDATE ps_image SET position = 1 WHERE cover = 1;
UPDATE ps_image SET position = 2 WHERE id_image IN (32, 34, 35, 37, 38, 40);
UPDATE ps_image SET position = 3 WHERE id_image IN (33, 36, 39);

INSERT INTO ps_image_lang (id_image, id_lang, legend) VALUES
  (1, 1, 'A bag of Ethiopia Yirgacheffe whole beans'),
  (1, 2, 'Un sachet d''Éthiopie Yirgacheffe en grains'),
  (32, 1, 'The beans, light roast'), (32, 2, 'Les grains, torréfaction claire'),
  (33, 1, 'In the cup'), (33, 2, 'Dans la tasse'),
  (2, 1, 'A bag of Colombia Huila whole beans'),
  (2, 2, 'Un sachet de Colombie Huila en grains');

-- Search engines may list every product; the shop sets this when it indexes them.
UPDATE ps_product_shop SET indexed = 1;

UPDATE ps_product_lang SET
  meta_title = 'Ethiopia Yirgacheffe coffee beans, light roast | Quorvia',
  meta_description = 'Washed Yirgacheffe from Gedeo smallholders: jasmine, bergamot and lemon. Roasted every Tuesday.'
  WHERE id_product = 1 AND id_lang = 1;
UPDATE ps_product_lang SET
  meta_title = 'Café Éthiopie Yirgacheffe en grains, torréfaction claire | Quorvia',
  meta_description = 'Yirgacheffe lavé de petits producteurs de Gedeo : jasmin, bergamote et citron. Torréfié chaque mardi.'
  WHERE id_product = 1 AND id_lang = 2;
UPDATE ps_category_lang SET
  meta_title = 'Loose-leaf tea from family gardens | Quorvia',
  meta_description = 'Teas from India, Japan, China and South Africa, packed in resealable tins.'
  WHERE id_category = 4 AND id_lang = 1;
UPDATE ps_category_lang SET
  meta_title = 'Thés en vrac de jardins familiaux | Quorvia',
  meta_description = 'Des thés d''Inde, du Japon, de Chine et d''Afrique du Sud, en boîtes refermables.'
  WHERE id_category = 4 AND id_lang = 2;

-- A retired blend: disabled, its visitors sent on to the coffee that replaced it.
INSERT INTO ps_product (id_product, id_category_default, ean13, reference, active, visibility,
                        redirect_type, id_type_redirected)
  VALUES (33, 3, '', 'QV-RETIRED', 0, 'both', '301-product', 1);
INSERT INTO ps_product_shop (id_product, id_shop, id_category_default, price, active, visibility,
                             redirect_type, id_type_redirected, indexed)
  VALUES (33, 1, 3, 12.000000, 0, 'both', '301-product', 1, 0);
INSERT INTO ps_product_lang (id_product, id_shop, id_lang, name, link_rewrite, description_short, description) VALUES
  (33, 1, 1, 'House blend (retired)', 'house-blend-retired', '', ''),
  (33, 1, 2, 'Assemblage maison (retiré)', 'assemblage-maison-retire', '', '');
