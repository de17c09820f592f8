/*
 * Reduces addresses to origin keys that can be compared as strings, empty where there is no usable
 * origin.
 */
#include "shell/core/origin.h"

#include "common/names.h"
#include "url/url.h"

namespace velmo::shell::core {

bool isWebAddress(std::string_view address) {
    return address.starts_with("https://") || address.starts_with("http://");
}

std::string originKey(std::string_view address) {
    auto parsed = url::parse(address);
    if (!parsed) {
        return {};
    }
    // This key holds scheme and hostname only, so a port in the address is not part of it.
    if (parsed->scheme() == names::kLocalScheme) {
        return std::string(names::kLocalScheme) + "://" + parsed->hostname();
    }
    std::string origin = parsed->origin();
    return origin == "null" ? std::string() : origin;
}

bool originIsItsAddress(const CallerDocument& document) {
    const std::string key = originKey(document.address);
    // Without the empty test, an empty origin would match an unparsable address.
    return !key.empty() && document.origin == key;
}

} // namespace velmo::shell::core
