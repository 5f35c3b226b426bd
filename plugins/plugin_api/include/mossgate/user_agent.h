#pragma once

namespace mossgate {

// The user agent of every request to the catalog server: the manifest's
// fetch and every stream of a track.
inline constexpr const char *userAgent = "MossgateRadio/1.2 Cloudflare music client";

} // namespace mossgate
