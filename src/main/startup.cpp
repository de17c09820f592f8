#include "main/startup.h"

#include "url/url.h"

namespace velmo::startup {

Result<MainAddress> mainWindowAddress(std::string_view panelUrl) {
    // Byte for byte and case-sensitive on purpose: "HTTP://..." is not an external address.
    if (!panelUrl.starts_with("http")) {
        return MainAddress(AppRelativePage{std::string(kLocalPage)});
    }
    auto parsed = url::parse(panelUrl);
    if (!parsed) {
        return fail("invalid VELMO_PANEL_URL: " + std::string(parsed.error().kind));
    }
    return MainAddress(ExternalPage{parsed->href()});
}

} // namespace velmo::startup
