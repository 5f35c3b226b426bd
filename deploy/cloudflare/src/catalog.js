// The catalog server's request handling: serves the catalog's manifest and its
// audio objects from an R2 bucket, read-only.
//
// A request's path is the object key, each "/"-separated segment
// percent-encoded as a URI component (UTF-8 bytes); "/manifest.json" is the
// manifest. The player streams with Range requests, so ranges are exact;
// caches revalidate with ETags.

const MANIFEST_KEY = "manifest.json";

// Seconds. The player fetches the manifest again every few minutes; a
// published catalog reaches listeners within about a minute.
const MANIFEST_MAX_AGE = 60;
// Audio is replaced rarely (a new file means a new key), but it can be
// replaced under the same key, so it is not "immutable": a week, then a
// cheap revalidation by ETag.
const AUDIO_MAX_AGE = 7 * 24 * 60 * 60;
const OTHER_MAX_AGE = 60 * 60;

const AUDIO_TYPES = {
  mp3: "audio/mpeg",
  ogg: "audio/ogg",
  oga: "audio/ogg",
  opus: "audio/ogg",
  flac: "audio/flac",
  m4a: "audio/mp4",
  wav: "audio/wav",
};
const OTHER_TYPES = {
  json: "application/json; charset=utf-8",
  txt: "text/plain; charset=utf-8",
  jpg: "image/jpeg",
  jpeg: "image/jpeg",
  png: "image/png",
  webp: "image/webp",
};

export async function handle(request, bucket) {
  if (request.method !== "GET" && request.method !== "HEAD") {
    return plain(405, "Method not allowed\n", { Allow: "GET, HEAD" });
  }
  const key = objectKeyOf(request.url);
  if (key === null) {
    return plain(400, "Bad request\n");
  }
  // No listing of the bucket, at the root or anywhere else.
  if (key === "") {
    return plain(404, "Not found\n");
  }
  return serveObject(request, bucket, key);
}

// The object key that a request's address names, or null when the address
// tries to leave the catalog's namespace or cannot be decoded. Works on the
// path as it arrives: a "." or ".." segment (encoded or not) that is still
// there is refused rather than resolved (URL parsing in front of the Worker
// usually resolves them already), and so are an encoded "/" (the player
// never sends one: it keeps "/" as the separator) and a NUL.
export function objectKeyOf(url) {
  const authority = url.indexOf("//");
  const pathStart = url.indexOf("/", authority < 0 ? 0 : authority + 2);
  if (pathStart < 0) {
    return "";
  }
  let path = url.slice(pathStart);
  const end = path.search(/[?#]/);
  if (end >= 0) {
    path = path.slice(0, end);
  }
  const segments = path.slice(1).split("/");
  const decoded = [];
  for (const segment of segments) {
    let text;
    try {
      text = decodeURIComponent(segment);
    } catch {
      return null; // a malformed escape or bytes that are not UTF-8
    }
    if (text === "." || text === ".." || text.includes("/") || text.includes("\0")) {
      return null;
    }
    decoded.push(text);
  }
  return decoded.join("/");
}

function extensionOf(key) {
  const name = key.slice(key.lastIndexOf("/") + 1);
  const dot = name.lastIndexOf(".");
  return dot <= 0 ? "" : name.slice(dot + 1).toLowerCase();
}

function headersFor(key, object) {
  const extension = extensionOf(key);
  const headers = new Headers();
  let maxAge = OTHER_MAX_AGE;
  let type = OTHER_TYPES[extension] ?? object.httpMetadata?.contentType ?? "application/octet-stream";
  if (key === MANIFEST_KEY) {
    maxAge = MANIFEST_MAX_AGE;
  } else if (extension in AUDIO_TYPES) {
    maxAge = AUDIO_MAX_AGE;
    type = AUDIO_TYPES[extension];
  }
  headers.set("Content-Type", type);
  headers.set("Cache-Control", `public, max-age=${maxAge}`);
  headers.set("ETag", object.httpEtag);
  headers.set("Accept-Ranges", "bytes");
  headers.set("X-Content-Type-Options", "nosniff");
  return headers;
}

async function serveObject(request, bucket, key) {
  const rangeHeader = request.headers.get("Range");
  const ifNoneMatch = request.headers.get("If-None-Match");
  const isHead = request.method === "HEAD";

  if (!isHead && rangeHeader === null && ifNoneMatch === null) {
    const object = await bucket.get(key);
    if (object === null) {
      return plain(404, "Not found\n");
    }
    const headers = headersFor(key, object);
    headers.set("Content-Length", String(object.size));
    return new Response(object.body, { status: 200, headers });
  }

  // Conditions and ranges are decided on the object's metadata first; the
  // body is then read only if the object is still the same one, so a range
  // never mixes two versions of an object that was replaced meanwhile.
  for (let attempt = 0; attempt < 3; ++attempt) {
    const meta = await bucket.head(key);
    if (meta === null) {
      return plain(404, "Not found\n");
    }
    const headers = headersFor(key, meta);
    if (ifNoneMatch !== null && etagListMatches(ifNoneMatch, meta.httpEtag)) {
      return new Response(null, { status: 304, headers });
    }

    let range = rangeHeader === null ? null : parseRange(rangeHeader, meta.size);
    // A resumed download of an object that has changed since gets all of it.
    const ifRange = request.headers.get("If-Range");
    if (range !== null && ifRange !== null && ifRange.trim() !== meta.httpEtag) {
      range = null;
    }
    if (range === UNSATISFIABLE) {
      headers.set("Content-Range", `bytes */${meta.size}`);
      headers.set("Cache-Control", "no-store");
      headers.delete("Content-Type");
      return new Response(null, { status: 416, headers });
    }
    const status = range === null ? 200 : 206;
    if (range !== null) {
      headers.set("Content-Range", `bytes ${range.offset}-${range.offset + range.length - 1}/${meta.size}`);
    }
    headers.set("Content-Length", String(range === null ? meta.size : range.length));
    if (isHead) {
      return new Response(null, { status, headers });
    }

    const object = await bucket.get(key, {
      onlyIf: { etagMatches: meta.etag },
      ...(range === null ? {} : { range }),
    });
    if (object === null) {
      return plain(404, "Not found\n");
    }
    if (!("body" in object) || object.body === null) {
      continue; // replaced between the two reads: decide again
    }
    return new Response(object.body, { status, headers });
  }
  return plain(503, "The object is changing; try again\n", { "Retry-After": "1" });
}

export const UNSATISFIABLE = Symbol("unsatisfiable");

// One byte range of a "Range" header against an object of `size` bytes:
// {offset, length}, UNSATISFIABLE, or null when the header is to be ignored
// (malformed, another unit, or several ranges: the whole object is served).
export function parseRange(header, size) {
  const match = /^\s*bytes\s*=\s*(\d*)\s*-\s*(\d*)\s*$/i.exec(header);
  if (match === null) {
    return null;
  }
  const [, first, last] = match;
  if (first === "" && last === "") {
    return null;
  }
  if (first === "") {
    const suffix = Number(last);
    if (suffix === 0 || size === 0) {
      return UNSATISFIABLE;
    }
    const offset = Math.max(0, size - suffix);
    return { offset, length: size - offset };
  }
  const offset = Number(first);
  if (last !== "" && Number(last) < offset) {
    return null;
  }
  if (offset >= size) {
    return UNSATISFIABLE;
  }
  const end = last === "" ? size - 1 : Math.min(Number(last), size - 1);
  return { offset, length: end - offset + 1 };
}

// Whether an If-None-Match header matches `etag` (weak comparison, "*").
export function etagListMatches(header, etag) {
  const bare = (tag) => tag.trim().replace(/^W\//, "");
  return header.split(",").some((tag) => tag.trim() === "*" || bare(tag) === bare(etag));
}

export function plain(status, text, extraHeaders = {}) {
  return new Response(text, {
    status,
    headers: {
      "Content-Type": "text/plain; charset=utf-8",
      "Cache-Control": "no-store",
      ...extraHeaders,
    },
  });
}
