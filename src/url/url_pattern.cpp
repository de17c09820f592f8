// URL patterns: the Standard's tokenizer, constructor string parser and pattern parser, with
// each component compiled into a small automaton instead of a regular expression. No Debian
// library implements URL patterns, and std::regex recurses deeply enough on long addresses to
// exhaust the stack, which a permission check must never do.

#include "url/url_pattern.h"

#include "url/url_internal.h"

#include <array>
#include <functional>
#include <optional>
#include <unicode/uchar.h>
#include <vector>

namespace velmo::url {
namespace {

// ---------------------------------------------------------------------------------------------
// Code points

struct CodePoint {
    char32_t value;
    size_t length;
};

CodePoint decodeAt(std::string_view s, size_t i) {
    unsigned char lead = s[i];
    size_t length = lead < 0x80 ? 1 : lead < 0xE0 ? 2 : lead < 0xF0 ? 3 : 4;
    if (i + length > s.size()) {
        return {0xFFFD, 1};
    }
    char32_t value = length == 1   ? lead
                     : length == 2 ? lead & 0x1F
                     : length == 3 ? lead & 0x0F
                                   : lead & 0x07;
    for (size_t k = 1; k < length; ++k) {
        value = (value << 6) | (static_cast<unsigned char>(s[i + k]) & 0x3F);
    }
    return {value, length};
}

bool isValidNameCodePoint(char32_t c, bool first) {
    if (c == '$' || c == '_') {
        return true;
    }
    if (first) {
        return u_hasBinaryProperty(static_cast<UChar32>(c), UCHAR_ID_START);
    }
    return c == 0x200C || c == 0x200D ||
           u_hasBinaryProperty(static_cast<UChar32>(c), UCHAR_ID_CONTINUE);
}

// ---------------------------------------------------------------------------------------------
// Tokenizer

enum class TokenType {
    Open,
    Close,
    Name,
    Char,
    EscapedChar,
    OtherModifier,
    Asterisk,
    End,
    InvalidChar,
};

struct Token {
    TokenType type;
    size_t index; // Byte offset of the token in the input.
    std::string value;
};

enum class Policy { Strict, Lenient };

constexpr std::string_view kRegexpRefused = "regular expression groups are not supported";

velmo::Result<std::vector<Token>> tokenize(std::string_view input, Policy policy) {
    std::vector<Token> tokens;
    size_t i = 0;
    auto error = [&](size_t at, size_t length, std::string message) -> std::optional<std::string> {
        if (policy == Policy::Strict) {
            return message;
        }
        tokens.push_back({TokenType::InvalidChar, at, std::string(input.substr(at, length))});
        return std::nullopt;
    };
    while (i < input.size()) {
        CodePoint cp = decodeAt(input, i);
        std::string text(input.substr(i, cp.length));
        switch (cp.value) {
        case '*':
            tokens.push_back({TokenType::Asterisk, i, text});
            i += cp.length;
            continue;
        case '+':
        case '?':
            tokens.push_back({TokenType::OtherModifier, i, text});
            i += cp.length;
            continue;
        case '{':
            tokens.push_back({TokenType::Open, i, text});
            i += cp.length;
            continue;
        case '}':
            tokens.push_back({TokenType::Close, i, text});
            i += cp.length;
            continue;
        case '(':
            return velmo::fail(std::string(kRegexpRefused));
        case '\\': {
            if (i + 1 >= input.size()) {
                if (auto message = error(i, 1, "pattern ends in a backslash")) {
                    return velmo::fail(*message);
                }
                i += 1;
                continue;
            }
            CodePoint escaped = decodeAt(input, i + 1);
            tokens.push_back(
                {TokenType::EscapedChar, i, std::string(input.substr(i + 1, escaped.length))});
            i += 1 + escaped.length;
            continue;
        }
        case ':': {
            size_t end = i + 1;
            while (end < input.size()) {
                CodePoint next = decodeAt(input, end);
                if (!isValidNameCodePoint(next.value, end == i + 1)) {
                    break;
                }
                end += next.length;
            }
            if (end == i + 1) {
                if (auto message = error(i, 1, "group name missing after ':'")) {
                    return velmo::fail(*message);
                }
                i += 1;
                continue;
            }
            tokens.push_back({TokenType::Name, i, std::string(input.substr(i + 1, end - i - 1))});
            i = end;
            continue;
        }
        default:
            tokens.push_back({TokenType::Char, i, text});
            i += cp.length;
            continue;
        }
    }
    tokens.push_back({TokenType::End, input.size(), ""});
    return tokens;
}

// ---------------------------------------------------------------------------------------------
// Pattern parser

enum class PartType { Fixed, SegmentWildcard, FullWildcard };
enum class Modifier { None, Optional, ZeroOrMore, OneOrMore };

struct Part {
    PartType type = PartType::Fixed;
    Modifier modifier = Modifier::None;
    std::string value; // Fixed text.
    std::string prefix;
    std::string suffix;
};

struct Options {
    std::optional<char> delimiter;
    std::string prefix;
};

using Encoder = std::function<velmo::Result<std::string>(std::string_view)>;

class PatternParser {
public:
    PatternParser(std::vector<Token> tokens, const Options& options, Encoder encoder)
        : m_tokens(std::move(tokens)), m_options(options), m_encoder(std::move(encoder)) {}

    velmo::Result<std::vector<Part>> parse() {
        while (m_index < m_tokens.size()) {
            const Token* charToken = tryConsume(TokenType::Char);
            const Token* nameToken = tryConsume(TokenType::Name);
            const Token* wildcard = nameToken ? nullptr : tryConsume(TokenType::Asterisk);
            if (nameToken || wildcard) {
                std::string prefix = charToken ? charToken->value : std::string();
                if (!prefix.empty() && prefix != m_options.prefix) {
                    m_pending += prefix;
                    prefix.clear();
                }
                if (auto failed = flushPending()) {
                    return velmo::fail(*failed);
                }
                const Token* modifier = tryConsumeModifier();
                if (auto failed = addPart(prefix, nameToken, wildcard, "", modifier)) {
                    return velmo::fail(*failed);
                }
                continue;
            }
            const Token* fixed = charToken ? charToken : tryConsume(TokenType::EscapedChar);
            if (fixed) {
                m_pending += fixed->value;
                continue;
            }
            if (tryConsume(TokenType::Open)) {
                std::string prefix = consumeText();
                const Token* name = tryConsume(TokenType::Name);
                const Token* inner = name ? nullptr : tryConsume(TokenType::Asterisk);
                std::string suffix = consumeText();
                if (!tryConsume(TokenType::Close)) {
                    return velmo::fail(std::string("group not closed with '}'"));
                }
                const Token* modifier = tryConsumeModifier();
                if (auto failed = addPart(prefix, name, inner, suffix, modifier)) {
                    return velmo::fail(*failed);
                }
                continue;
            }
            if (auto failed = flushPending()) {
                return velmo::fail(*failed);
            }
            if (!tryConsume(TokenType::End)) {
                return velmo::fail("unexpected '" + m_tokens[m_index].value + "' in pattern");
            }
        }
        return std::move(m_parts);
    }

private:
    const Token* tryConsume(TokenType type) {
        if (m_index < m_tokens.size() && m_tokens[m_index].type == type) {
            return &m_tokens[m_index++];
        }
        return nullptr;
    }
    const Token* tryConsumeModifier() {
        const Token* token = tryConsume(TokenType::OtherModifier);
        return token ? token : tryConsume(TokenType::Asterisk);
    }
    std::string consumeText() {
        std::string text;
        while (true) {
            const Token* token = tryConsume(TokenType::Char);
            if (!token) {
                token = tryConsume(TokenType::EscapedChar);
            }
            if (!token) {
                return text;
            }
            text += token->value;
        }
    }

    std::optional<std::string> flushPending() {
        if (m_pending.empty()) {
            return std::nullopt;
        }
        auto encoded = m_encoder(m_pending);
        m_pending.clear();
        if (!encoded) {
            return encoded.error();
        }
        Part part;
        part.value = std::move(*encoded);
        m_parts.push_back(std::move(part));
        return std::nullopt;
    }

    std::optional<std::string> addPart(const std::string& prefix, const Token* name,
                                       const Token* wildcard, const std::string& suffix,
                                       const Token* modifierToken) {
        Modifier modifier = Modifier::None;
        if (modifierToken) {
            modifier = modifierToken->value == "?"   ? Modifier::Optional
                       : modifierToken->value == "*" ? Modifier::ZeroOrMore
                                                     : Modifier::OneOrMore;
        }
        if (!name && !wildcard && modifier == Modifier::None) {
            m_pending += prefix;
            return std::nullopt;
        }
        if (auto failed = flushPending()) {
            return failed;
        }
        if (!name && !wildcard) {
            if (prefix.empty()) {
                return std::nullopt;
            }
            auto encoded = m_encoder(prefix);
            if (!encoded) {
                return encoded.error();
            }
            Part part;
            part.value = std::move(*encoded);
            part.modifier = modifier;
            m_parts.push_back(std::move(part));
            return std::nullopt;
        }
        if (name) {
            // Names only label what a group captured; test() needs no captures, but the
            // Standard refuses a pattern that uses one name twice, and so does this.
            for (const std::string& seen : m_names) {
                if (seen == name->value) {
                    return "group name '" + name->value + "' used twice";
                }
            }
            m_names.push_back(name->value);
        }
        auto encodedPrefix = m_encoder(prefix);
        if (!encodedPrefix) {
            return encodedPrefix.error();
        }
        auto encodedSuffix = m_encoder(suffix);
        if (!encodedSuffix) {
            return encodedSuffix.error();
        }
        Part part;
        part.type = wildcard ? PartType::FullWildcard : PartType::SegmentWildcard;
        part.modifier = modifier;
        part.prefix = std::move(*encodedPrefix);
        part.suffix = std::move(*encodedSuffix);
        m_parts.push_back(std::move(part));
        return std::nullopt;
    }

    std::vector<Token> m_tokens;
    const Options& m_options;
    Encoder m_encoder;
    size_t m_index = 0;
    std::string m_pending;
    std::vector<Part> m_parts;
    std::vector<std::string> m_names;
};

// ---------------------------------------------------------------------------------------------
// Automaton

class Automaton {
public:
    // Builds the automaton for the regular expression the Standard would generate from parts.
    Automaton(const std::vector<Part>& parts, std::optional<char> delimiter)
        : m_delimiter(delimiter) {
        Fragment whole = epsilon();
        for (const Part& part : parts) {
            whole = concat(whole, partFragment(part));
        }
        int match = add({Kind::Match});
        patch(whole.outs, match);
        m_start = whole.start;
    }

    bool matches(std::string_view input) const {
        std::vector<int> current;
        std::vector<int> next;
        std::vector<unsigned> marks(m_states.size(), 0);
        unsigned generation = 1;
        addClosure(current, marks, generation, m_start);
        for (unsigned char c : input) {
            ++generation;
            next.clear();
            for (int s : current) {
                const State& state = m_states[s];
                bool accepts =
                    (state.kind == Kind::Byte && state.byte == c) ||
                    (state.kind == Kind::AnyExcept && !(m_delimiter && c == *m_delimiter)) ||
                    state.kind == Kind::Any;
                if (accepts) {
                    addClosure(next, marks, generation, state.out);
                }
            }
            current.swap(next);
            if (current.empty()) {
                return false;
            }
        }
        for (int s : current) {
            if (m_states[s].kind == Kind::Match) {
                return true;
            }
        }
        return false;
    }

private:
    enum class Kind { Byte, AnyExcept, Any, Split, Epsilon, Match };
    struct State {
        Kind kind;
        unsigned char byte = 0;
        int out = -1;
        int out1 = -1;
    };
    struct Fragment {
        int start;
        std::vector<std::pair<int, int>> outs; // (state, which exit) still to connect.
    };

    int add(State state) {
        m_states.push_back(state);
        return static_cast<int>(m_states.size()) - 1;
    }
    void patch(const std::vector<std::pair<int, int>>& outs, int target) {
        for (auto [state, which] : outs) {
            (which == 0 ? m_states[state].out : m_states[state].out1) = target;
        }
    }
    Fragment epsilon() {
        int s = add({Kind::Epsilon});
        return {s, {{s, 0}}};
    }
    Fragment concat(Fragment a, Fragment b) {
        patch(a.outs, b.start);
        return {a.start, std::move(b.outs)};
    }
    Fragment literal(std::string_view text) {
        Fragment f = epsilon();
        for (unsigned char c : text) {
            int s = add({Kind::Byte, c});
            f = concat(f, {s, {{s, 0}}});
        }
        return f;
    }
    Fragment optional(Fragment f) {
        int s = add({Kind::Split});
        m_states[s].out = f.start;
        f.outs.emplace_back(s, 1);
        return {s, std::move(f.outs)};
    }
    Fragment star(Fragment f) {
        int s = add({Kind::Split});
        m_states[s].out = f.start;
        patch(f.outs, s);
        return {s, {{s, 1}}};
    }
    Fragment plus(Fragment f) {
        int s = add({Kind::Split});
        m_states[s].out = f.start;
        patch(f.outs, s);
        return {f.start, {{s, 1}}};
    }
    Fragment withModifier(Fragment f, Modifier modifier) {
        switch (modifier) {
        case Modifier::None:
            return f;
        case Modifier::Optional:
            return optional(std::move(f));
        case Modifier::ZeroOrMore:
            return star(std::move(f));
        case Modifier::OneOrMore:
            return plus(std::move(f));
        }
        return f;
    }
    Fragment wildcard(PartType type) {
        if (type == PartType::FullWildcard) {
            int s = add({Kind::Any});
            return star({s, {{s, 0}}});
        }
        int s = add({Kind::AnyExcept});
        return plus({s, {{s, 0}}});
    }

    Fragment partFragment(const Part& part) {
        if (part.type == PartType::Fixed) {
            return withModifier(literal(part.value), part.modifier);
        }
        if (part.prefix.empty() && part.suffix.empty()) {
            return withModifier(wildcard(part.type), part.modifier);
        }
        if (part.modifier == Modifier::None || part.modifier == Modifier::Optional) {
            Fragment f =
                concat(concat(literal(part.prefix), wildcard(part.type)), literal(part.suffix));
            return withModifier(std::move(f), part.modifier);
        }
        // prefix value (suffix prefix value)* suffix, optional as a whole for zero-or-more.
        Fragment repeat =
            star(concat(concat(literal(part.suffix), literal(part.prefix)), wildcard(part.type)));
        Fragment f =
            concat(concat(concat(literal(part.prefix), wildcard(part.type)), std::move(repeat)),
                   literal(part.suffix));
        return part.modifier == Modifier::ZeroOrMore ? optional(std::move(f)) : f;
    }

    void addClosure(std::vector<int>& set, std::vector<unsigned>& marks, unsigned generation,
                    int s) const {
        if (s < 0 || marks[s] == generation) {
            return;
        }
        marks[s] = generation;
        const State& state = m_states[s];
        if (state.kind == Kind::Split) {
            addClosure(set, marks, generation, state.out);
            addClosure(set, marks, generation, state.out1);
        } else if (state.kind == Kind::Epsilon) {
            addClosure(set, marks, generation, state.out);
        } else {
            set.push_back(s);
        }
    }

    std::vector<State> m_states;
    int m_start = -1;
    std::optional<char> m_delimiter;
};

struct Component {
    std::string pattern;
    Automaton automaton;
};

velmo::Result<Component> compileComponent(const std::string& pattern, const Options& options,
                                          Encoder encoder) {
    auto tokens = tokenize(pattern, Policy::Strict);
    if (!tokens) {
        return velmo::fail(tokens.error());
    }
    PatternParser parser(std::move(*tokens), options, std::move(encoder));
    auto parts = parser.parse();
    if (!parts) {
        return velmo::fail(parts.error());
    }
    return Component{pattern, Automaton(*parts, options.delimiter)};
}

// ---------------------------------------------------------------------------------------------
// Canonicalization of fixed text, per component

velmo::Result<std::string> canonicalProtocol(std::string_view value) {
    if (value.empty()) {
        return std::string();
    }
    auto url = parse(std::string(value) + "://dummy.invalid/");
    if (!url) {
        return velmo::fail("invalid protocol '" + std::string(value) + "'");
    }
    return url->scheme();
}

velmo::Result<std::string> canonicalUserinfo(std::string_view value) {
    std::string out;
    detail::appendPercentEncoded(out, value, detail::EncodeSet::Userinfo);
    return out;
}

velmo::Result<std::string> canonicalHostname(std::string_view value, bool special) {
    if (value.empty()) {
        return std::string();
    }
    // The host state, run alone, ends the host at the start of a path, query or fragment and
    // keeps what came before it.
    size_t end = 0;
    while (end < value.size() && value[end] != '/' && value[end] != '?' && value[end] != '#' &&
           !(special && value[end] == '\\')) {
        ++end;
    }
    value = value.substr(0, end);
    if (value.empty() && special) {
        return velmo::fail(std::string("invalid hostname: host-missing"));
    }
    if (value.find(':') != std::string_view::npos) {
        return velmo::fail("invalid hostname '" + std::string(value) + "'");
    }
    auto host = detail::parseHost(value, !special);
    if (!host) {
        return velmo::fail("invalid hostname '" + std::string(value) +
                           "': " + std::string(host.error().kind));
    }
    return host->serialized;
}

// Pieces of an IPv6 address pattern are only checked and lower-cased: a piece such as "[1" is
// not an address on its own, so the host parser cannot judge it.
velmo::Result<std::string> canonicalIPv6Hostname(std::string_view value) {
    std::string out;
    for (char c : value) {
        bool hex = (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
        if (!hex && c != '[' && c != ']' && c != ':') {
            return velmo::fail("invalid IPv6 hostname '" + std::string(value) + "'");
        }
        out += (c >= 'A' && c <= 'Z') ? static_cast<char>(c + 32) : c;
    }
    return out;
}

velmo::Result<std::string> canonicalPort(std::string_view value, std::string_view protocol) {
    // The port state with a state override stops at the first non-digit and keeps the digits
    // before it, so "8a" canonicalizes to "8"; only a number out of range is an error.
    uint32_t port = 0;
    size_t digits = 0;
    for (char c : value) {
        if (c < '0' || c > '9') {
            break;
        }
        port = port * 10 + static_cast<uint32_t>(c - '0');
        ++digits;
        if (port > 65535) {
            return velmo::fail("invalid port '" + std::string(value) + "'");
        }
    }
    if (digits == 0 || defaultPort(protocol) == port) {
        return std::string();
    }
    return std::to_string(port);
}

velmo::Result<std::string> canonicalPathname(std::string_view value, bool special) {
    if (value.empty()) {
        return std::string();
    }
    if (!special) {
        std::string out;
        detail::appendPercentEncoded(out, value, detail::EncodeSet::C0Control);
        return out;
    }
    // A fragment of a path is canonicalized behind a throwaway segment, so that the path
    // parser neither adds a leading slash nor resolves dot segments against nothing.
    bool leadingSlash = value.front() == '/';
    std::string modified = leadingSlash ? std::string(value) : "/-" + std::string(value);
    std::string result = detail::canonicalPathname(modified, "https");
    if (!leadingSlash) {
        result.erase(0, 2);
    }
    return result;
}

Encoder encodeWith(detail::EncodeSet set) {
    return [set](std::string_view value) -> velmo::Result<std::string> {
        std::string out;
        detail::appendPercentEncoded(out, value, set);
        return out;
    };
}

// ---------------------------------------------------------------------------------------------
// Constructor string parser

enum class Field { Protocol, Username, Password, Hostname, Port, Pathname, Search, Hash, Count };

struct Init {
    std::array<std::optional<std::string>, static_cast<size_t>(Field::Count)> fields;
    std::optional<std::string>& operator[](Field f) { return fields[static_cast<size_t>(f)]; }
};

class ConstructorParser {
public:
    enum class State {
        Init,
        Protocol,
        Authority,
        Username,
        Password,
        Hostname,
        Port,
        Pathname,
        Search,
        Hash,
        Done
    };

    ConstructorParser(std::string_view input, std::vector<Token> tokens)
        : m_input(input), m_tokens(std::move(tokens)) {}

    velmo::Result<Init> parse() {
        while (m_tokenIndex < m_tokens.size()) {
            m_tokenIncrement = 1;
            if (m_tokens[m_tokenIndex].type == TokenType::End) {
                if (m_state == State::Init) {
                    rewind();
                    if (isNonSpecialChar(m_tokenIndex, "#")) {
                        changeState(State::Hash, 1);
                    } else if (isSearchPrefix()) {
                        changeState(State::Search, 1);
                    } else {
                        changeState(State::Pathname, 0);
                    }
                    m_tokenIndex += m_tokenIncrement;
                    continue;
                }
                if (m_state == State::Authority) {
                    rewindAndSetState(State::Hostname);
                    m_tokenIndex += m_tokenIncrement;
                    continue;
                }
                changeState(State::Done, 0);
                break;
            }
            if (m_groupDepth > 0) {
                if (m_tokens[m_tokenIndex].type == TokenType::Close) {
                    --m_groupDepth;
                } else {
                    m_tokenIndex += m_tokenIncrement;
                    continue;
                }
            }
            if (m_tokens[m_tokenIndex].type == TokenType::Open) {
                ++m_groupDepth;
                m_tokenIndex += m_tokenIncrement;
                continue;
            }
            if (auto failed = step()) {
                return velmo::fail(*failed);
            }
            m_tokenIndex += m_tokenIncrement;
        }
        if (m_result[Field::Hostname] && !m_result[Field::Port]) {
            m_result[Field::Port] = std::string();
        }
        return m_result;
    }

private:
    std::optional<std::string> step() {
        switch (m_state) {
        case State::Init:
            if (isNonSpecialChar(m_tokenIndex, ":")) {
                rewindAndSetState(State::Protocol);
            }
            break;
        case State::Protocol:
            if (isNonSpecialChar(m_tokenIndex, ":")) {
                auto special = protocolMatchesSpecialScheme();
                if (!special) {
                    return special.error();
                }
                m_protocolIsSpecial = *special;
                State next = State::Pathname;
                size_t skip = 1;
                if (isNonSpecialChar(m_tokenIndex + 1, "/") &&
                    isNonSpecialChar(m_tokenIndex + 2, "/")) {
                    next = State::Authority;
                    skip = 3;
                } else if (m_protocolIsSpecial) {
                    next = State::Authority;
                }
                changeState(next, skip);
            }
            break;
        case State::Authority:
            if (isNonSpecialChar(m_tokenIndex, "@")) {
                rewindAndSetState(State::Username);
            } else if (isNonSpecialChar(m_tokenIndex, "/") || isSearchPrefix() ||
                       isNonSpecialChar(m_tokenIndex, "#")) {
                rewindAndSetState(State::Hostname);
            }
            break;
        case State::Username:
            if (isNonSpecialChar(m_tokenIndex, ":")) {
                changeState(State::Password, 1);
            } else if (isNonSpecialChar(m_tokenIndex, "@")) {
                changeState(State::Hostname, 1);
            }
            break;
        case State::Password:
            if (isNonSpecialChar(m_tokenIndex, "@")) {
                changeState(State::Hostname, 1);
            }
            break;
        case State::Hostname:
            if (isNonSpecialChar(m_tokenIndex, "[")) {
                ++m_bracketDepth;
            } else if (isNonSpecialChar(m_tokenIndex, "]")) {
                --m_bracketDepth;
            } else if (isNonSpecialChar(m_tokenIndex, ":") && m_bracketDepth == 0) {
                changeState(State::Port, 1);
            } else if (isNonSpecialChar(m_tokenIndex, "/")) {
                changeState(State::Pathname, 0);
            } else if (isSearchPrefix()) {
                changeState(State::Search, 1);
            } else if (isNonSpecialChar(m_tokenIndex, "#")) {
                changeState(State::Hash, 1);
            }
            break;
        case State::Port:
            if (isNonSpecialChar(m_tokenIndex, "/")) {
                changeState(State::Pathname, 0);
            } else if (isSearchPrefix()) {
                changeState(State::Search, 1);
            } else if (isNonSpecialChar(m_tokenIndex, "#")) {
                changeState(State::Hash, 1);
            }
            break;
        case State::Pathname:
            if (isSearchPrefix()) {
                changeState(State::Search, 1);
            } else if (isNonSpecialChar(m_tokenIndex, "#")) {
                changeState(State::Hash, 1);
            }
            break;
        case State::Search:
            if (isNonSpecialChar(m_tokenIndex, "#")) {
                changeState(State::Hash, 1);
            }
            break;
        case State::Hash:
        case State::Done:
            break;
        }
        return std::nullopt;
    }

    static std::optional<Field> fieldOf(State state) {
        switch (state) {
        case State::Protocol:
            return Field::Protocol;
        case State::Username:
            return Field::Username;
        case State::Password:
            return Field::Password;
        case State::Hostname:
            return Field::Hostname;
        case State::Port:
            return Field::Port;
        case State::Pathname:
            return Field::Pathname;
        case State::Search:
            return Field::Search;
        case State::Hash:
            return Field::Hash;
        default:
            return std::nullopt;
        }
    }

    static bool isOneOf(State state, std::initializer_list<State> states) {
        for (State s : states) {
            if (s == state) {
                return true;
            }
        }
        return false;
    }

    void changeState(State newState, size_t skip) {
        if (auto field = fieldOf(m_state)) {
            m_result[*field] = componentString();
        }
        if (m_state != State::Init && newState != State::Done) {
            using S = State;
            if (isOneOf(m_state, {S::Protocol, S::Authority, S::Username, S::Password}) &&
                isOneOf(newState, {S::Port, S::Pathname, S::Search, S::Hash}) &&
                !m_result[Field::Hostname]) {
                m_result[Field::Hostname] = std::string();
            }
            if (isOneOf(m_state, {S::Protocol, S::Authority, S::Username, S::Password, S::Hostname,
                                  S::Port}) &&
                isOneOf(newState, {S::Search, S::Hash}) && !m_result[Field::Pathname]) {
                m_result[Field::Pathname] = m_protocolIsSpecial ? "/" : "";
            }
            if (isOneOf(m_state, {S::Protocol, S::Authority, S::Username, S::Password, S::Hostname,
                                  S::Port, S::Pathname}) &&
                newState == S::Hash && !m_result[Field::Search]) {
                m_result[Field::Search] = std::string();
            }
        }
        m_state = newState;
        m_tokenIndex += skip;
        m_componentStart = m_tokenIndex;
        m_tokenIncrement = 0;
    }

    void rewind() {
        m_tokenIndex = m_componentStart;
        m_tokenIncrement = 0;
    }
    void rewindAndSetState(State state) {
        rewind();
        m_state = state;
    }

    const Token& safeToken(size_t index) const {
        return index < m_tokens.size() ? m_tokens[index] : m_tokens.back();
    }

    bool isNonSpecialChar(size_t index, std::string_view value) const {
        const Token& token = safeToken(index);
        return token.value == value &&
               (token.type == TokenType::Char || token.type == TokenType::EscapedChar ||
                token.type == TokenType::InvalidChar);
    }

    bool isSearchPrefix() const {
        if (isNonSpecialChar(m_tokenIndex, "?")) {
            return true;
        }
        if (m_tokens[m_tokenIndex].value != "?") {
            return false;
        }
        if (m_tokenIndex == 0) {
            return true;
        }
        TokenType previous = safeToken(m_tokenIndex - 1).type;
        return previous != TokenType::Name && previous != TokenType::Close &&
               previous != TokenType::Asterisk;
    }

    std::string componentString() const {
        size_t end = m_tokens[std::min(m_tokenIndex, m_tokens.size() - 1)].index;
        size_t start = safeToken(m_componentStart).index;
        return start <= end ? std::string(m_input.substr(start, end - start)) : std::string();
    }

    velmo::Result<bool> protocolMatchesSpecialScheme() const {
        auto protocol = compileComponent(componentString(), Options{}, canonicalProtocol);
        if (!protocol) {
            return velmo::fail(protocol.error());
        }
        for (std::string_view scheme : {"ftp", "file", "http", "https", "ws", "wss"}) {
            if (protocol->automaton.matches(scheme)) {
                return true;
            }
        }
        return false;
    }

    std::string_view m_input;
    std::vector<Token> m_tokens;
    Init m_result;
    size_t m_componentStart = 0;
    size_t m_tokenIndex = 0;
    size_t m_tokenIncrement = 1;
    int m_groupDepth = 0;
    int m_bracketDepth = 0;
    bool m_protocolIsSpecial = false;
    State m_state = State::Init;
};

} // namespace

struct UrlPattern::Compiled {
    std::vector<Component> components; // In the order of Field.
    const Component& operator[](Field f) const { return components[static_cast<size_t>(f)]; }
};

velmo::Result<UrlPattern> UrlPattern::compile(std::string_view pattern) {
    auto tokens = tokenize(pattern, Policy::Lenient);
    if (!tokens) {
        return velmo::fail(tokens.error());
    }
    auto parsed = ConstructorParser(pattern, std::move(*tokens)).parse();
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
    auto protocol = compileComponent(protocolText, Options{}, canonicalProtocol);
    if (!protocol) {
        return velmo::fail(protocol.error());
    }
    bool special = isSpecialScheme(protocolText);
    for (std::string_view scheme : {"ftp", "file", "http", "https", "ws", "wss"}) {
        special = special || protocol->automaton.matches(scheme);
    }
    if (auto port = defaultPort(protocolText);
        port && *init[Field::Port] == std::to_string(*port)) {
        init[Field::Port] = std::string();
    }

    // Fixed text in the hostname and port is canonicalized for the pattern's own scheme.
    const std::string schemeForCanon = isSpecialScheme(protocolText) ? protocolText : "";
    const Options defaults{};
    const Options hostnameOptions{'.', ""};
    const std::string& hostnameText = *init[Field::Hostname];
    const bool ipv6Hostname = hostnameText.size() >= 2 &&
                              (hostnameText.starts_with('[') || hostnameText.starts_with("{[") ||
                               hostnameText.starts_with("\\["));
    const Options pathnameOptions = special ? Options{'/', "/"} : Options{};

    struct ComponentSetup {
        Field field;
        const Options& options;
        Encoder encoder;
    };
    const ComponentSetup setups[] = {
        {Field::Username, defaults, canonicalUserinfo},
        {Field::Password, defaults, canonicalUserinfo},
        {Field::Hostname, hostnameOptions,
         [special, ipv6Hostname](std::string_view v) {
             return ipv6Hostname ? canonicalIPv6Hostname(v) : canonicalHostname(v, special);
         }},
        {Field::Port, defaults,
         [schemeForCanon](std::string_view v) { return canonicalPort(v, schemeForCanon); }},
        {Field::Pathname, pathnameOptions,
         [special](std::string_view v) { return canonicalPathname(v, special); }},
        {Field::Search, defaults, encodeWith(detail::EncodeSet::Query)},
        {Field::Hash, defaults, encodeWith(detail::EncodeSet::Fragment)},
    };

    auto compiled = std::make_shared<Compiled>();
    compiled->components.push_back(std::move(*protocol));
    for (const ComponentSetup& setup : setups) {
        auto component = compileComponent(*init[setup.field], setup.options, setup.encoder);
        if (!component) {
            return velmo::fail(component.error());
        }
        compiled->components.push_back(std::move(*component));
    }
    return UrlPattern(std::move(compiled));
}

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
