// URL patterns: creating one from a constructor string and testing an address against it. The
// stages live in files of their own, in the order in which a pattern passes through them:
//   url_pattern_constructor   parse a constructor string into the pattern of each component
//   url_pattern_tokenizer     tokenize a pattern string
//   url_pattern_parser        parse a pattern string into a part list
//   url_pattern_canonicalize  the encoding callbacks for the fixed text of each component
//   url_pattern_component     compile a component: its part list as a finite automaton
// No Debian library implements URL patterns, and std::regex recurses deeply enough on long
// addresses to exhaust the stack, which a permission check must never do; hence the automaton
// where the Standard has a regular expression.

#include "url/url_pattern.h"

#include "url/url_pattern_canonicalize.h"
#include "url/url_pattern_component.h"
#include "url/url_pattern_constructor.h"

#include <vector>

namespace velmo::url {

using pattern::Component;
using pattern::Field;
using pattern::Init;
using pattern::Options;

struct UrlPattern::Compiled {
    std::vector<Component> components; // In the order of Field.
    const Component& operator[](Field f) const { return components[static_cast<size_t>(f)]; }
};

// Create, for a constructor string without a base URL.
velmo::Result<UrlPattern> UrlPattern::compile(std::string_view patternText) {
    auto parsed = pattern::parseConstructorString(patternText);
    if (!parsed) {
        return velmo::fail(parsed.error());
    }
    Init init = std::move(*parsed);
    if (!init[Field::Protocol]) {
        return velmo::fail(std::string("pattern has no scheme and there is no base URL"));
    }

    // A search or hash pattern may keep its own leading '?' or '#', which the Standard drops
    // before anything else looks at it.
    if (init[Field::Search] && init[Field::Search]->starts_with('?')) {
        init[Field::Search]->erase(0, 1);
    }
    if (init[Field::Hash] && init[Field::Hash]->starts_with('#')) {
        init[Field::Hash]->erase(0, 1);
    }

    // The completion rules of the permission lists, then the Standard's wildcard defaults.
    if (!init[Field::Search] || init[Field::Search]->empty()) {
        init[Field::Search] = "*";
    }
    if (!init[Field::Hash] || init[Field::Hash]->empty()) {
        init[Field::Hash] = "*";
    }
    if (!init[Field::Pathname] || *init[Field::Pathname] == "/") {
        init[Field::Pathname] = "*";
    }
    for (auto& field : init.fields) {
        if (!field) {
            field = "*";
        }
    }

    const std::string& protocolText = *init[Field::Protocol];
    auto protocol =
        pattern::compileComponent(protocolText, pattern::canonicalizeProtocol, Options{});
    if (!protocol) {
        return velmo::fail(protocol.error());
    }
    const bool special =
        isSpecialScheme(protocolText) || pattern::protocolComponentMatchesSpecialScheme(*protocol);
    if (auto port = defaultPort(protocolText);
        port && *init[Field::Port] == std::to_string(*port)) {
        init[Field::Port] = std::string();
    }

    // Fixed text in the hostname and port is canonicalized for the pattern's own scheme.
    const std::string schemeForCanon = isSpecialScheme(protocolText) ? protocolText : "";
    const Options defaultOptions{};
    const Options hostnameOptions{'.', ""};
    const bool ipv6Hostname = pattern::hostnamePatternIsAnIPv6Address(*init[Field::Hostname]);
    const Options pathnameOptions = special ? Options{'/', "/"} : Options{};

    struct ComponentSetup {
        Field field;
        const Options& options;
        pattern::EncodingCallback encodingCallback;
    };
    const ComponentSetup setups[] = {
        {Field::Username, defaultOptions, pattern::canonicalizeUsername},
        {Field::Password, defaultOptions, pattern::canonicalizePassword},
        {Field::Hostname, hostnameOptions,
         [special, ipv6Hostname](std::string_view v) {
             return ipv6Hostname ? pattern::canonicalizeIPv6Hostname(v)
                                 : pattern::canonicalizeHostname(v, special);
         }},
        {Field::Port, defaultOptions,
         [schemeForCanon](std::string_view v) {
             return pattern::canonicalizePort(v, schemeForCanon);
         }},
        {Field::Pathname, pathnameOptions,
         special ? pattern::EncodingCallback(pattern::canonicalizePathname)
                 : pattern::EncodingCallback(pattern::canonicalizeOpaquePathname)},
        {Field::Search, defaultOptions, pattern::canonicalizeSearch},
        {Field::Hash, defaultOptions, pattern::canonicalizeHash},
    };

    auto compiled = std::make_shared<Compiled>();
    compiled->components.push_back(std::move(*protocol));
    for (const ComponentSetup& setup : setups) {
        auto component =
            pattern::compileComponent(*init[setup.field], setup.encodingCallback, setup.options);
        if (!component) {
            return velmo::fail(component.error());
        }
        compiled->components.push_back(std::move(*component));
    }
    return UrlPattern(std::move(compiled));
}

// Match, reduced to its answer: every component's pattern matches the URL's component as the
// Standard reads it from a URL.
bool UrlPattern::test(const Url& url) const {
    const Compiled& c = *m_compiled;
    return c[Field::Protocol].automaton.matches(url.scheme()) &&
           c[Field::Username].automaton.matches(url.username()) &&
           c[Field::Password].automaton.matches(url.password()) &&
           c[Field::Hostname].automaton.matches(url.hostname()) &&
           c[Field::Port].automaton.matches(url.portString()) &&
           c[Field::Pathname].automaton.matches(url.pathname()) &&
           c[Field::Search].automaton.matches(url.query().value_or("")) &&
           c[Field::Hash].automaton.matches(url.fragment().value_or(""));
}

const std::string& UrlPattern::protocol() const {
    return (*m_compiled)[Field::Protocol].pattern;
}
const std::string& UrlPattern::username() const {
    return (*m_compiled)[Field::Username].pattern;
}
const std::string& UrlPattern::password() const {
    return (*m_compiled)[Field::Password].pattern;
}
const std::string& UrlPattern::hostname() const {
    return (*m_compiled)[Field::Hostname].pattern;
}
const std::string& UrlPattern::port() const {
    return (*m_compiled)[Field::Port].pattern;
}
const std::string& UrlPattern::pathname() const {
    return (*m_compiled)[Field::Pathname].pattern;
}
const std::string& UrlPattern::search() const {
    return (*m_compiled)[Field::Search].pattern;
}
const std::string& UrlPattern::hash() const {
    return (*m_compiled)[Field::Hash].pattern;
}

} // namespace velmo::url
