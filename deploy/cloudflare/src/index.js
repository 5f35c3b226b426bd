// The Mossgate Radio catalog server: a Cloudflare Worker that serves the
// catalog's manifest and audio objects from the R2 bucket bound as CATALOG.
// The request handling lives in catalog.js.

import { handle, plain } from "./catalog.js";

export default {
  async fetch(request, env) {
    try {
      return await handle(request, env.CATALOG);
    } catch (error) {
      console.error(`catalog request failed: ${error && error.stack ? error.stack : error}`);
      return plain(500, "Internal error\n");
    }
  },
};
