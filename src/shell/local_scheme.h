#pragma once

// The local asset origin: a custom scheme on the web context that serves the configuration
// record's embedded pages, decompressed on request, and nothing else.

#include <map>
#include <span>
#include <string>
#include <webkit2/webkit2.h>

namespace velmo::shell {

using LocalAssets = std::map<std::string, std::span<const unsigned char>, std::less<>>;

// Registers the scheme on `context`, marked secure, serving `assets` (Brotli-compressed, by
// path), which must outlive the context.
void registerLocalScheme(WebKitWebContext* context, const LocalAssets& assets);

// The address of an app-relative page, e.g. "velmo-app://localhost/index.html".
std::string localAddress(std::string_view path);

} // namespace velmo::shell
