<?php
// Loads an installed shop for the back-office scripts beside this file: the shop's own
// bootstrap, as its back office runs it. Included at the top level by a script that has
// set $root to the shop's root, so the shop's globals are the script's.
//
// The bootstrap reads the request's host and method; a command line has neither.
$_SERVER['HTTP_HOST'] = $_SERVER['HTTP_HOST'] ?? 'localhost';
$_SERVER['REQUEST_METHOD'] = 'GET';
define('_PS_ADMIN_DIR_', $root . '/admin');
require $root . '/config/config.inc.php';
