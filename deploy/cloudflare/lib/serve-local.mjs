// node lib/serve-local.mjs PORT CATALOG_FOLDER: see ../serve-local.
import { stat } from "node:fs/promises";
import { startLocalWorker } from "./local-worker.mjs";

const [portText, folder] = process.argv.slice(2);
const port = Number(portText);
if (folder === undefined || !Number.isInteger(port) || port < 0 || port > 65535) {
  console.error("usage: serve-local PORT CATALOG_FOLDER   (PORT 0 picks a free port)");
  process.exit(2);
}
if (!(await stat(folder).catch(() => null))?.isDirectory()) {
  console.error(`serve-local: ${folder} is not a folder`);
  process.exit(2);
}

const worker = await startLocalWorker({ catalogFolder: folder, port });
const base = worker.url.href.replace(/\/$/, "");
console.log(`serve-local: ${worker.uploaded.length} objects from ${folder} in the local R2 bucket`);
// Callers wait for this line and read the address from it.
console.log(`serve-local: listening on ${base}`);

let stopping = false;
const stop = async () => {
  if (stopping) return;
  stopping = true;
  await worker.dispose();
  process.exit(0);
};
process.on("SIGINT", stop);
process.on("SIGTERM", stop);
