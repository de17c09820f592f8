// The URL parser against its own serializer: whatever it accepts, it must accept again in the
// form it writes out, and read that form back to the very same URL. The permission check and
// the main window's address both depend on an href meaning one thing only.
//
// Input: the whole input is parsed without a base. When it holds a line feed, the text before
// the first one is also parsed as a base URL and the text after it against that base, since
// relative resolution is where most of the parser's branches are.

#include "fuzz/fuzz_check.h"
#include "url/url.h"

#include <string>

namespace {

using velmo::fuzz::printable;
using velmo::url::Url;

std::string describe(const Url& url) {
    return "href " + printable(url.href()) + " origin " + printable(url.origin());
}

// The getters that pages see, which must survive the round trip along with the href.
std::string getters(const Url& url) {
    return url.protocol() + '|' + url.username() + '|' + url.password() + '|' + url.hostname() +
           '|' + url.portString() + '|' + url.pathname() + '|' + url.search() + '|' + url.hash();
}

void checkReparse(const Url& url, const Url* base, std::string_view input) {
    const std::string href = url.href();
    auto again = velmo::url::parse(href, base);
    VELMO_FUZZ_CHECK(again.ok(), "input " + printable(input) + " gave " + describe(url) +
                                     ", which does not parse again" +
                                     (base ? " against its base: " : ": ") +
                                     std::string(again.ok() ? "" : again.error().kind));
    VELMO_FUZZ_CHECK(again->href() == href && again->origin() == url.origin(),
                     "input " + printable(input) + " gave " + describe(url) + ", parsed again " +
                         describe(*again));
    VELMO_FUZZ_CHECK(getters(*again) == getters(url) && again->host() == url.host(),
                     "input " + printable(input) + " gave " + printable(getters(url)) +
                         ", parsed again " + printable(getters(*again)));
}

void checkRoundTrip(const Url& url, const Url* base, std::string_view input) {
    // A serialized URL is ASCII from blank to tilde: every other byte is percent-encoded or,
    // in a host, written in Punycode.
    for (unsigned char c : url.href())
        VELMO_FUZZ_CHECK(c >= 0x20 && c <= 0x7e,
                         "input " + printable(input) + " gave " + describe(url));
    // An href is absolute, so it must read the same alone and against the base it came from.
    checkReparse(url, nullptr, input);
    if (base != nullptr)
        checkReparse(url, base, input);
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view text = velmo::fuzz::asText(data, size);

    if (auto url = velmo::url::parse(text))
        checkRoundTrip(*url, nullptr, text);

    const std::size_t split = text.find('\n');
    if (split == std::string_view::npos)
        return 0;
    const std::string_view baseText = text.substr(0, split);
    const std::string_view input = text.substr(split + 1);
    auto base = velmo::url::parse(baseText);
    if (!base)
        return 0;
    checkRoundTrip(*base, nullptr, baseText);
    if (auto url = velmo::url::parse(input, &*base))
        checkRoundTrip(*url, &*base, input);
    return 0;
}
