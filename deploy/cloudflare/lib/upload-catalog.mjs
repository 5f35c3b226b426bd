// node lib/upload-catalog.mjs FOLDER: see ../upload-catalog.
import { spawnSync } from "node:child_process";
import { mkdtempSync, rmSync, statSync, writeFileSync } from "node:fs";
import { tmpdir } from "node:os";
import path from "node:path";
import { catalogFiles, workerRoot } from "./local-worker.mjs";
import { readFile } from "node:fs/promises";

const [folder, ...rest] = process.argv.slice(2);
if (folder === undefined || folder.startsWith("-") || rest.length > 0) {
  console.error("usage: upload-catalog FOLDER");
  process.exit(2);
}
const manifest = path.join(folder, "manifest.json");
if (!statSync(manifest, { throwIfNoEntry: false })?.isFile()) {
  console.error(`upload-catalog: ${manifest} is missing (make it with: mossgate-catalog scan ${folder})`);
  process.exit(2);
}
const toml = await readFile(path.join(workerRoot, "wrangler.toml"), "utf8");
const bucket = /^\s*bucket_name\s*=\s*"([^"]+)"/m.exec(toml)?.[1];
if (!bucket) {
  console.error("upload-catalog: wrangler.toml names no bucket_name");
  process.exit(2);
}

function wrangler(args) {
  const result = spawnSync(process.execPath, [path.join(workerRoot, "node_modules/wrangler/bin/wrangler.js"), ...args], {
    cwd: workerRoot,
    stdio: "inherit",
  });
  if (result.status !== 0) {
    console.error(`upload-catalog: wrangler ${args.slice(0, 3).join(" ")} failed`);
    process.exit(1);
  }
}

// wrangler puts the key into the address of Cloudflare's object API as it
// is, where "#", "?" or "%" in a file name would cut or garble it; encoded
// segments (the way the player addresses objects) arrive as the key itself.
const encodeKey = (key) => key.split("/").map(encodeURIComponent).join("/");
const objects = (await catalogFiles(folder))
  .filter(([key]) => key !== "manifest.json")
  .map(([key, file]) => ({ key: encodeKey(key), file: path.resolve(file) }));
const scratch = mkdtempSync(path.join(tmpdir(), "upload-catalog-"));
try {
  const list = path.join(scratch, "objects.json");
  writeFileSync(list, JSON.stringify(objects));
  // The audio first; the manifest last, so that no listener is ever sent a
  // manifest whose tracks are not there yet.
  if (objects.length > 0) {
    wrangler(["r2", "bulk", "put", bucket, "--filename", list, "--force", "--remote"]);
  }
  wrangler(["r2", "object", "put", `${bucket}/manifest.json`, "--file", path.resolve(manifest),
    "--content-type", "application/json", "--remote"]);
  console.log(`upload-catalog: ${objects.length} objects and manifest.json uploaded to ${bucket}`);
} finally {
  rmSync(scratch, { recursive: true, force: true });
}
