// Runs the catalog Worker on Cloudflare's runtime (workerd, through
// Miniflare) on this machine, with an in-memory R2 bucket filled from a
// catalog folder. Used by serve-local and by the tests.

import { readFile, readdir } from "node:fs/promises";
import path from "node:path";
import { fileURLToPath } from "node:url";
import { Miniflare } from "miniflare";

const here = path.dirname(fileURLToPath(import.meta.url));
export const workerRoot = path.resolve(here, "..");

// The few settings of wrangler.toml that the local run needs, so that it
// runs what a deploy would.
export async function readWranglerSettings() {
  const text = await readFile(path.join(workerRoot, "wrangler.toml"), "utf8");
  const value = (name) => {
    const match = new RegExp(`^\\s*${name}\\s*=\\s*"([^"]*)"`, "m").exec(text);
    if (match === null) {
      throw new Error(`wrangler.toml has no ${name}`);
    }
    return match[1];
  };
  return {
    main: path.join(workerRoot, value("main")),
    compatibilityDate: value("compatibility_date"),
    bucketBinding: value("binding"),
  };
}

// Every file under `folder`, as [object key, absolute path], keys made as the
// catalog tool makes them: the relative path with "/" between folders.
// Hidden files and folders are left out.
export async function catalogFiles(folder) {
  const entries = await readdir(folder, { recursive: true, withFileTypes: true });
  const files = [];
  for (const entry of entries) {
    if (!entry.isFile()) {
      continue;
    }
    const absolute = path.join(entry.parentPath ?? entry.path, entry.name);
    const key = path.relative(folder, absolute).split(path.sep).join("/");
    if (key.split("/").some((segment) => segment.startsWith("."))) {
      continue;
    }
    files.push([key, absolute]);
  }
  files.sort(([a], [b]) => (a < b ? -1 : a > b ? 1 : 0));
  return files;
}

// Starts the Worker on host:port (port 0 picks a free one) with the files of
// `catalogFolder` in its bucket, the manifest last. Resolves to
// { url, uploaded, dispose }.
export async function startLocalWorker({ catalogFolder, host = "127.0.0.1", port = 0 }) {
  const settings = await readWranglerSettings();
  const mf = new Miniflare({
    modules: true,
    // As wrangler bundles it: every .js file of the Worker is an ES module.
    modulesRules: [{ type: "ESModule", include: ["**/*.js"] }],
    scriptPath: settings.main,
    // Module names are paths below this folder, whatever the caller's
    // working folder is.
    modulesRoot: workerRoot,
    compatibilityDate: settings.compatibilityDate,
    r2Buckets: [settings.bucketBinding],
    host,
    port,
  });
  try {
    const url = await mf.ready;
    const bucket = await mf.getR2Bucket(settings.bucketBinding);
    const files = await catalogFiles(catalogFolder);
    const ordered = [
      ...files.filter(([key]) => key !== "manifest.json"),
      ...files.filter(([key]) => key === "manifest.json"),
    ];
    for (const [key, file] of ordered) {
      const data = await readFile(file);
      await bucket.put(key, data.buffer.slice(data.byteOffset, data.byteOffset + data.byteLength));
    }
    return { url, uploaded: ordered.map(([key]) => key), dispose: () => mf.dispose() };
  } catch (error) {
    await mf.dispose();
    throw error;
  }
}
