// Builds the page assets into dist/: the minified stylesheet and the script under
// content-hashed names, and manifest.json mapping "app.css" and "app.js" to their
// public "/dist/..." paths, each with a brotli (.br) and a gzip (.gz) copy beside it
// for the server to send as is. Files of earlier builds are removed afterwards.
import { spawnSync } from "node:child_process";
import { createHash } from "node:crypto";
import { mkdirSync, readFileSync, readdirSync, renameSync, rmSync, writeFileSync } from "node:fs";
import { dirname, join } from "node:path";
import { brotliCompressSync, constants as zlibConstants, gzipSync } from "node:zlib";
import { fileURLToPath } from "node:url";

const root = dirname(fileURLToPath(import.meta.url));
const dist = join(root, "dist");
const publicPrefix = "/dist/";

function fail(message) {
  console.error(`build: ${message}`);
  process.exit(1);
}

// Writes through a temporary name so a running service never serves half a file.
function writeAtomically(path, content) {
  const tmp = `${path}.tmp-${process.pid}`;
  writeFileSync(tmp, content);
  renameSync(tmp, path);
}

function hashed(base, ext, content) {
  const digest = createHash("sha256").update(content).digest("hex").slice(0, 12);
  return `${base}.${digest}.${ext}`;
}

function buildCSS() {
  const out = join(dist, `.app.css.build-${process.pid}`);
  const cli = join(root, "node_modules", "@tailwindcss", "cli", "dist", "index.mjs");
  const run = spawnSync(process.execPath, [cli, "-i", join(root, "src", "app.css"), "-o", out, "--minify"], {
    cwd: root,
    encoding: "utf8",
  });
  if (run.error) fail(`tailwindcss: ${run.error.message}`);
  if (run.status !== 0) fail(`tailwindcss exited with ${run.status}\n${run.stderr}`);
  const css = readFileSync(out);
  rmSync(out, { force: true });
  if (css.length === 0) fail("tailwindcss wrote an empty stylesheet");
  return css;
}

mkdirSync(dist, { recursive: true });

const css = buildCSS();
const js = readFileSync(join(root, "src", "app.js"));
const files = {
  "app.css": hashed("app", "css", css),
  "app.js": hashed("app", "js", js),
};
// Compressed once here at the strongest settings, so serving them costs nothing.
function writeWithCompressed(path, content) {
  writeAtomically(path, content);
  writeAtomically(
    `${path}.br`,
    brotliCompressSync(content, {
      params: {
        [zlibConstants.BROTLI_PARAM_MODE]: zlibConstants.BROTLI_MODE_TEXT,
        [zlibConstants.BROTLI_PARAM_QUALITY]: zlibConstants.BROTLI_MAX_QUALITY,
        [zlibConstants.BROTLI_PARAM_SIZE_HINT]: content.length,
      },
    }),
  );
  writeAtomically(`${path}.gz`, gzipSync(content, { level: 9 }));
}

writeWithCompressed(join(dist, files["app.css"]), css);
writeWithCompressed(join(dist, files["app.js"]), js);

const manifest = Object.fromEntries(Object.entries(files).map(([name, file]) => [name, publicPrefix + file]));
writeAtomically(join(dist, "manifest.json"), JSON.stringify(manifest, null, 2) + "\n");

// Stale hashed files and leftovers of interrupted builds.
const keep = new Set([
  ...Object.values(files).flatMap((f) => [f, `${f}.br`, `${f}.gz`]),
  "manifest.json",
]);
for (const name of readdirSync(dist)) {
  const ours = /^app\.[0-9a-f]+\.(css|js)(\.br|\.gz)?$/.test(name) || name.includes(".tmp-") || name.startsWith(".app.css.build-");
  if (ours && !keep.has(name)) rmSync(join(dist, name), { force: true });
}

console.log(`build: ${manifest["app.css"]} (${css.length} bytes), ${manifest["app.js"]} (${js.length} bytes)`);
