/*
 * Serves embedded Brotli-compressed pages under a custom URI scheme and builds the addresses that
 * lead to them. Registration hands WebKit the asset map as the handler's data; each request then
 * looks up its path there, unpacks the page in memory and answers with a complete response.
 * Nothing unpacked is kept, so a page asked for twice is decompressed twice.
 */
#include "shell/local_scheme.h"

#include "common/names.h"
#include "shell/gobject_ptr.h"

#include <brotli/decode.h>
#include <optional>

namespace velmo::shell {

namespace {

using BrotliDecoder = GUnique<BrotliDecoderState, BrotliDecoderDestroyInstance>;

// The page as served, or nothing when the embedded bytes are not a whole Brotli stream.
std::optional<std::string> decompress(std::span<const unsigned char> packed) {
    std::string out;
    BrotliDecoder state(BrotliDecoderCreateInstance(nullptr, nullptr, nullptr));
    if (!state) {
        return std::nullopt;
    }
    size_t availableIn = packed.size();
    const uint8_t* next = packed.data();
    // This starting value lets the loop run its first round.
    BrotliDecoderResult result = BROTLI_DECODER_RESULT_NEEDS_MORE_OUTPUT;
    while (result == BROTLI_DECODER_RESULT_NEEDS_MORE_OUTPUT) {
        uint8_t buffer[4096];
        size_t availableOut = sizeof buffer;
        uint8_t* nextOut = buffer;
        result = BrotliDecoderDecompressStream(state.get(), &availableIn, &next, &availableOut,
                                               &nextOut, nullptr);
        // Only the filled part of the buffer is kept: a page of 10000 bytes arrives as 4096, 4096
        // and 1808.
        out.append(reinterpret_cast<char*>(buffer), sizeof buffer - availableOut);
    }
    // A stream cut short ends the loop asking for more input, and a damaged one with an error;
    // both drop what was unpacked so far.
    if (result != BROTLI_DECODER_RESULT_SUCCESS) {
        return std::nullopt;
    }
    return out;
}

void serve(WebKitURISchemeRequest* request, gpointer data) {
    const auto& assets = *static_cast<const LocalAssets*>(data);
    const char* path = webkit_uri_scheme_request_get_path(request);
    auto asset = assets.find(std::string_view(path ? path : ""));
    std::optional<std::string> page;
    if (asset != assets.end()) {
        page = decompress(asset->second);
    }
    // An unknown path and a page that fails to unpack both get a 404 with an empty body.
    const bool found = page.has_value();
    std::string body = std::move(page).value_or(std::string());
    gsize size = body.size();
    // The stream gets its own copy, freed with g_free, because WebKit may read it after `body` is
    // gone.
    auto stream =
        adopt(g_memory_input_stream_new_from_data(g_strndup(body.data(), size), size, g_free));
    auto response = adopt(webkit_uri_scheme_response_new(stream.get(), static_cast<gint64>(size)));
    webkit_uri_scheme_response_set_status(response.get(), found ? 200 : 404,
                                          found ? "OK" : "Not Found");
    const char* type = found ? "text/html; charset=utf-8" : "text/plain; charset=utf-8";
    webkit_uri_scheme_response_set_content_type(response.get(), type);
    // Pages read the type from the headers as well; they carry nothing else, no policy above all.
    // The response takes the headers over.
    SoupMessageHeaders* headers = soup_message_headers_new(SOUP_MESSAGE_HEADERS_RESPONSE);
    soup_message_headers_append(headers, "Content-Type", type);
    webkit_uri_scheme_response_set_http_headers(response.get(), headers);
    webkit_uri_scheme_request_finish_with_response(request, response.get());
}

} // namespace

void registerLocalScheme(WebKitWebContext* context, const LocalAssets& assets) {
    const std::string scheme(names::kLocalScheme);
    // The context gets only a pointer to the map, with no destroy function; the cast drops const
    // for gpointer, and serve puts it back.
    webkit_web_context_register_uri_scheme(context, scheme.c_str(), serve,
                                           const_cast<LocalAssets*>(&assets), nullptr);
    webkit_security_manager_register_uri_scheme_as_secure(
        webkit_web_context_get_security_manager(context), scheme.c_str());
}

// The slash after the host is added here, so `path` comes without one: "/index.html" would give
// two slashes.
std::string localAddress(std::string_view path) {
    std::string address(names::kLocalScheme);
    address += "://";
    address += names::kLocalHost;
    address += '/';
    address += path;
    return address;
}

} // namespace velmo::shell
