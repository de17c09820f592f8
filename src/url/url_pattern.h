#pragma once

// URL patterns after the WHATWG URL Pattern Standard, for the constructor strings that the
// permission lists use, such as "https://panel.velmo.example" and "https://*.velmo.example".
//
// What a permission pattern means in this system: compile() reads the constructor string as
// the Standard does and then completes it the way the permission lists are completed when the
// configuration record is built:
//   - no search, or an empty one, becomes "*" (any query);
//   - no hash, or an empty one, becomes "*" (any fragment);
//   - no pathname, or the pathname "/", becomes "*" (any path).
// Everything else follows the Standard: a string without user info leaves username and
// password as "*", a string with a hostname and no port gets the port "" (only the scheme's
// default port), and an explicit default port such as ":443" for https is the same as none.
//
// Supported pattern syntax, per component: fixed text (canonicalized as the Standard does for
// that component), "*" (any run of characters, dots and slashes included), named groups
// ":name" (one or more characters up to the component's delimiter: "." in the hostname, "/" in
// the pathname, none elsewhere), "{...}" groups, and the modifiers "?", "*" and "+". Regular
// expression groups "(...)" are refused by compile(). Matching runs as a finite automaton, so
// its time grows linearly with the address and no input can make it backtrack.

#include "common/result.h"
#include "url/url.h"

#include <memory>
#include <string>
#include <string_view>

namespace velmo::url {

class UrlPattern {
public:
    static velmo::Result<UrlPattern> compile(std::string_view pattern);

    // Matches the URL's components as the Standard's test() sees them.
    bool test(const Url& url) const;

    // The completed, canonical pattern of each component, as the Standard's getters show it.
    const std::string& protocol() const;
    const std::string& username() const;
    const std::string& password() const;
    const std::string& hostname() const;
    const std::string& port() const;
    const std::string& pathname() const;
    const std::string& search() const;
    const std::string& hash() const;

    struct Compiled;

private:
    explicit UrlPattern(std::shared_ptr<const Compiled> compiled)
        : m_compiled(std::move(compiled)) {}

    std::shared_ptr<const Compiled> m_compiled;
};

} // namespace velmo::url
