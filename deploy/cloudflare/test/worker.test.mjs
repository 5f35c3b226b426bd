// The catalog Worker on Cloudflare's local runtime (workerd through
// Miniflare), serving a catalog folder from its R2 bucket.
//
//   MOSSGATE_DEMO_CATALOG=<folder with manifest.json> node --test test/

import assert from "node:assert/strict";
import { readFile } from "node:fs/promises";
import http from "node:http";
import path from "node:path";
import { after, before, describe, test } from "node:test";
import { catalogFiles, startLocalWorker } from "../lib/local-worker.mjs";

const folder = process.env.MOSSGATE_DEMO_CATALOG;
if (!folder) {
  throw new Error("MOSSGATE_DEMO_CATALOG must name the demo catalog folder");
}

let worker;
let base;
let manifest;
const files = new Map(); // object key -> bytes

// The player's stream address path: each segment encoded as a URI component.
const encodeKey = (key) => key.split("/").map(encodeURIComponent).join("/");
const addressOf = (key) => `${base}/${encodeKey(key)}`;

// A request sent exactly as written, without the client resolving or
// re-encoding the path.
function rawRequest(method, rawPath, headers = {}) {
  const url = new URL(base);
  return new Promise((resolve, reject) => {
    const request = http.request(
      { host: url.hostname, port: url.port, method, path: rawPath, headers },
      (response) => {
        const chunks = [];
        response.on("data", (chunk) => chunks.push(chunk));
        response.on("end", () =>
          resolve({ status: response.statusCode, headers: response.headers, body: Buffer.concat(chunks) }),
        );
      },
    );
    request.on("error", reject);
    request.end();
  });
}

before(async () => {
  for (const [key, file] of await catalogFiles(folder)) {
    files.set(key, await readFile(file));
  }
  manifest = JSON.parse(files.get("manifest.json").toString("utf8"));
  worker = await startLocalWorker({ catalogFolder: folder });
  base = worker.url.href.replace(/\/$/, "");
});

after(async () => {
  await worker?.dispose();
});

describe("manifest", () => {
  test("is served as JSON that a refresh sees again within a minute", async () => {
    const response = await fetch(`${base}/manifest.json`);
    assert.equal(response.status, 200);
    assert.match(response.headers.get("content-type"), /^application\/json/);
    const maxAge = Number(/max-age=(\d+)/.exec(response.headers.get("cache-control"))?.[1]);
    assert.ok(maxAge > 0 && maxAge <= 60, `max-age ${maxAge}`);
    assert.ok(response.headers.get("etag"));
    assert.deepEqual(Buffer.from(await response.arrayBuffer()), files.get("manifest.json"));
  });

  test("HEAD gives the headers of GET and no body", async () => {
    const get = await fetch(`${base}/manifest.json`);
    await get.arrayBuffer();
    const head = await rawRequest("HEAD", "/manifest.json");
    assert.equal(head.status, 200);
    assert.equal(head.body.length, 0);
    assert.equal(head.headers["content-length"], String(files.get("manifest.json").length));
    for (const name of ["content-type", "cache-control", "etag", "accept-ranges"]) {
      assert.equal(head.headers[name], get.headers.get(name), name);
    }
  });
});

describe("objects", () => {
  const expectedType = {
    mp3: "audio/mpeg",
    ogg: "audio/ogg",
    flac: "audio/flac",
    wav: "audio/wav",
    m4a: "audio/mp4",
  };

  test("every track's object is served whole at the player's address", async () => {
    assert.ok(manifest.tracks.length >= 4);
    assert.ok(
      manifest.tracks.some((track) => /[^\x00-\x7f]/.test(track.objectKey) && / /.test(track.objectKey)),
      "the demo has a key with a space and a non-ASCII letter",
    );
    for (const track of manifest.tracks) {
      const response = await fetch(addressOf(track.objectKey));
      assert.equal(response.status, 200, track.objectKey);
      const extension = path.extname(track.objectKey).slice(1).toLowerCase();
      assert.equal(response.headers.get("content-type"), expectedType[extension], track.objectKey);
      const maxAge = Number(/max-age=(\d+)/.exec(response.headers.get("cache-control"))?.[1]);
      assert.ok(maxAge >= 24 * 60 * 60, `${track.objectKey}: max-age ${maxAge}`);
      assert.equal(response.headers.get("accept-ranges"), "bytes");
      assert.deepEqual(Buffer.from(await response.arrayBuffer()), files.get(track.objectKey), track.objectKey);
    }
  });

  test("a missing key, the root and folders give 404 and list nothing", async () => {
    const folderOfSomeTrack = manifest.tracks.find((track) => track.objectKey.includes("/")).objectKey;
    for (const address of [
      `${base}/no-such-track.mp3`,
      `${base}/`,
      `${base}/${encodeKey(folderOfSomeTrack.slice(0, folderOfSomeTrack.lastIndexOf("/")))}`,
      `${base}/${encodeKey(folderOfSomeTrack.slice(0, folderOfSomeTrack.lastIndexOf("/") + 1))}`,
      `${base}/manifest.json/`,
    ]) {
      const response = await fetch(address);
      assert.equal(response.status, 404, address);
      assert.equal(await response.text(), "Not found\n");
      assert.equal(response.headers.get("cache-control"), "no-store");
    }
  });

  test("other methods give 405 and change nothing", async () => {
    const key = manifest.tracks[0].objectKey;
    for (const method of ["POST", "PUT", "DELETE", "PATCH", "OPTIONS"]) {
      const response = await fetch(addressOf(key), { method, body: ["POST", "PUT", "PATCH"].includes(method) ? "x" : undefined });
      assert.equal(response.status, 405, method);
      assert.equal(response.headers.get("allow"), "GET, HEAD");
      await response.arrayBuffer();
    }
    const after = await fetch(addressOf(key));
    assert.deepEqual(Buffer.from(await after.arrayBuffer()), files.get(key));
  });
});

describe("ranges", () => {
  const key = "Slow Tide.wav";
  const cases = [
    // [Range header, expected status, expected first byte, expected length]
    ["bytes=0-9", 206, 0, 10],
    ["bytes=1000-", 206, 1000, null],
    ["bytes=-500", 206, null, 500],
    ["bytes=100-99999999999", 206, 100, null],
    ["bytes=-99999999999", 206, 0, null], // a suffix longer than the object: all of it
    ["bytes=5-2", 200, 0, null], // malformed: ignored
    ["bytes=0-1,5-6", 200, 0, null], // several ranges: the whole object
    ["items=0-9", 200, 0, null],
  ];
  for (const [header, status, first, length] of cases) {
    test(`${header} gives ${status}`, async () => {
      const bytes = files.get(key);
      const size = bytes.length;
      const response = await fetch(addressOf(key), { headers: { Range: header } });
      assert.equal(response.status, status);
      const body = Buffer.from(await response.arrayBuffer());
      const offset = first ?? size - length;
      const count = length ?? size - offset;
      assert.equal(body.length, count);
      assert.deepEqual(body, bytes.subarray(offset, offset + count));
      assert.equal(response.headers.get("content-length"), String(count));
      if (status === 206) {
        assert.equal(response.headers.get("content-range"), `bytes ${offset}-${offset + count - 1}/${size}`);
      } else {
        assert.equal(response.headers.get("content-range"), null);
      }
    });
  }

  for (const header of ["bytes=999999999-", "bytes=-0"]) {
    test(`${header} is unsatisfiable: 416`, async () => {
      const size = files.get(key).length;
      const response = await fetch(addressOf(key), { headers: { Range: header } });
      assert.equal(response.status, 416);
      assert.equal(response.headers.get("content-range"), `bytes */${size}`);
      assert.equal(response.headers.get("cache-control"), "no-store");
      assert.equal((await response.arrayBuffer()).byteLength, 0);
    });
  }

  test("the exact end of the object is satisfiable, one past it is not", async () => {
    const size = files.get(key).length;
    const last = await fetch(addressOf(key), { headers: { Range: `bytes=${size - 1}-` } });
    assert.equal(last.status, 206);
    assert.deepEqual(Buffer.from(await last.arrayBuffer()), files.get(key).subarray(size - 1));
    const past = await fetch(addressOf(key), { headers: { Range: `bytes=${size}-` } });
    assert.equal(past.status, 416);
    await past.arrayBuffer();
  });

  test("HEAD with a range gives the range's headers and no body", async () => {
    const size = files.get(key).length;
    const head = await rawRequest("HEAD", `/${encodeKey(key)}`, { Range: "bytes=10-19" });
    assert.equal(head.status, 206);
    assert.equal(head.headers["content-range"], `bytes 10-19/${size}`);
    assert.equal(head.headers["content-length"], "10");
    assert.equal(head.body.length, 0);
  });
});

describe("ETag", () => {
  const key = "Night Walks/Café Lights.flac";

  test("If-None-Match with the current ETag gives 304 without a body", async () => {
    const first = await fetch(addressOf(key));
    const etag = first.headers.get("etag");
    await first.arrayBuffer();
    assert.match(etag, /^"[^"]+"$/);
    for (const ifNoneMatch of [etag, `W/${etag}`, `"other", ${etag}`, "*"]) {
      for (const method of ["GET", "HEAD"]) {
        const response = await rawRequest(method, `/${encodeKey(key)}`, { "If-None-Match": ifNoneMatch });
        assert.equal(response.status, 304, `${method} ${ifNoneMatch}`);
        assert.equal(response.headers.etag, etag);
        assert.equal(response.body.length, 0);
      }
    }
  });

  test("If-None-Match with another ETag gives the object", async () => {
    const response = await fetch(addressOf(key), { headers: { "If-None-Match": '"not-the-etag"' } });
    assert.equal(response.status, 200);
    assert.deepEqual(Buffer.from(await response.arrayBuffer()), files.get(key));
  });

  test("If-Range: a range of the same object, or the whole of a changed one", async () => {
    const first = await fetch(addressOf(key), { method: "HEAD" });
    const etag = first.headers.get("etag");
    const same = await fetch(addressOf(key), { headers: { Range: "bytes=0-3", "If-Range": etag } });
    assert.equal(same.status, 206);
    assert.equal((await same.arrayBuffer()).byteLength, 4);
    const changed = await fetch(addressOf(key), { headers: { Range: "bytes=0-3", "If-Range": '"older"' } });
    assert.equal(changed.status, 200);
    assert.equal((await changed.arrayBuffer()).byteLength, files.get(key).length);
  });
});

describe("keys that try to leave the catalog", () => {
  for (const rawPath of [
    "/Night%20Walks%2FCaf%C3%A9%20Lights.flac", // an encoded "/"
    "/%2Fmanifest.json",
    "/manifest.json%00.mp3", // NUL
    "/bad%zzescape.mp3", // a malformed escape
    "/%C3%28.mp3", // bytes that are not UTF-8
  ]) {
    test(`${rawPath} is refused`, async () => {
      const response = await rawRequest("GET", rawPath);
      assert.equal(response.status, 400);
      assert.equal(response.body.toString(), "Bad request\n");
    });
  }

  // Dot segments are URL syntax: the runtime resolves them before the Worker
  // sees the address (the Worker refuses any that still arrive). Either way
  // the answer never comes from outside the bucket.
  for (const rawPath of ["/idents/../manifest.json", "/idents/%2e%2e/manifest.json", "/../manifest.json", "/./manifest.json"]) {
    test(`${rawPath} stays inside the bucket`, async () => {
      const response = await rawRequest("GET", rawPath);
      if (response.status === 200) {
        assert.deepEqual(response.body, files.get("manifest.json"));
      } else {
        assert.equal(response.status, 400);
      }
    });
  }
});
