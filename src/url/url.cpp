// The basic URL parser and the URL serializer. The state machine keeps the Standard's states
// and their order so that each branch can be checked against the algorithm it implements.
// It works on UTF-8 bytes: every byte of a non-ASCII code point is in every percent-encode set,
// so encoding byte by byte gives the same result as encoding code point by code point.

#include "url/url.h"

#include "common/utf8_lossy.h"
#include "url/url_internal.h"
#include "url/url_scan.h"

#include <algorithm>
#include <cassert>
#include <cstdio>

namespace velmo::url {

using detail::appendEncodedUntil;
using detail::appendPercentEncoded;
using detail::appendPercentEncodedByte;
using detail::EncodeSet;
using detail::kInC0ControlSet;
using detail::kInFragmentSet;
using detail::kInPathSet;
using detail::kInQuerySet;
using detail::kInSpecialQuerySet;

namespace {

constexpr int kEof = -1;

constexpr bool isAsciiAlpha(int c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
}
constexpr bool isAsciiDigit(int c) {
    return c >= '0' && c <= '9';
}
constexpr bool isSchemeCodePoint(int c) {
    return isAsciiAlpha(c) || isAsciiDigit(c) || c == '+' || c == '-' || c == '.';
}
constexpr char toLower(int c) {
    return static_cast<char>(c >= 'A' && c <= 'Z' ? c + 32 : c);
}

struct SchemeInfo {
    std::string_view name;
    std::optional<uint16_t> port;
};

constexpr SchemeInfo kSpecialSchemes[] = {
    {"ftp", 21}, {"file", std::nullopt}, {"http", 80}, {"https", 443}, {"ws", 80}, {"wss", 443},
};

const SchemeInfo* findSpecial(std::string_view scheme) {
    for (const SchemeInfo& info : kSpecialSchemes) {
        // The first byte rules out most names before the full comparison.
        if (!scheme.empty() && info.name[0] == scheme[0] && info.name == scheme) {
            return &info;
        }
    }
    return nullptr;
}

// Compared as a view so that the comparison is inlined, not a call that measures "file" first.
bool isFileScheme(std::string_view scheme) {
    return scheme == std::string_view("file");
}

bool isWindowsDriveLetter(std::string_view s) {
    return s.size() == 2 && isAsciiAlpha(static_cast<unsigned char>(s[0])) &&
           (s[1] == ':' || s[1] == '|');
}

bool isNormalizedWindowsDriveLetter(std::string_view s) {
    return isWindowsDriveLetter(s) && s[1] == ':';
}

bool startsWithWindowsDriveLetter(std::string_view s) {
    if (s.size() < 2 || !isWindowsDriveLetter(s.substr(0, 2))) {
        return false;
    }
    if (s.size() == 2) {
        return true;
    }
    char third = s[2];
    return third == '/' || third == '\\' || third == '?' || third == '#';
}

bool equalsIgnoringCase(std::string_view a, std::string_view lowerB) {
    if (a.size() != lowerB.size()) {
        return false;
    }
    for (size_t i = 0; i < a.size(); ++i) {
        if (toLower(static_cast<unsigned char>(a[i])) != lowerB[i]) {
            return false;
        }
    }
    return true;
}

bool isSingleDotSegment(std::string_view s) {
    return s == "." || equalsIgnoringCase(s, "%2e");
}

bool isDoubleDotSegment(std::string_view s) {
    return s == ".." || equalsIgnoringCase(s, ".%2e") || equalsIgnoringCase(s, "%2e.") ||
           equalsIgnoringCase(s, "%2e%2e");
}

// Leading and trailing C0 controls and spaces go, and so do tabs and newlines anywhere.
// Returns the input the state machine reads. Most inputs need no change, so storage is only
// filled when something has to be taken out or replaced, and the view then points into it.
std::string_view preprocess(std::string_view input, std::string& storage) {
    size_t begin = 0;
    size_t end = input.size();
    while (begin < end && static_cast<unsigned char>(input[begin]) <= 0x20) {
        ++begin;
    }
    while (end > begin && static_cast<unsigned char>(input[end - 1]) <= 0x20) {
        --end;
    }
    std::string_view view = input.substr(begin, end - begin);
    // Most inputs are ASCII without tabs or newlines, which one scan for a byte below 0x0E or
    // from 0x80 up shows; only when it finds one is the exact search worth making.
    const size_t unusual = detail::findByte(view, 0, [](auto c) { return c < 0x0E; });
    if (unusual == view.size()) {
        return view;
    }
    const std::string_view rest = view.substr(unusual);
    const auto isTabOrNewline = [](auto c) { return (c == '\t') | (c == '\n') | (c == '\r'); };
    if (detail::findByte(rest, 0, isTabOrNewline) != rest.size()) {
        storage.reserve(view.size());
        for (size_t i = 0; i < view.size();) {
            const size_t stop = detail::findByte(view, i, isTabOrNewline);
            storage.append(view, i, stop - i);
            i = stop + 1;
        }
        view = storage;
    }
    // Only the bytes from 0x80 up need checking, and a run of them is well-formed on its own
    // or not at all, since no sequence holds an ASCII byte.
    const auto isHigh = [](auto c) { return c < 0; };
    const auto isAscii = [](auto c) { return c >= 0; };
    bool wellFormed = true;
    for (size_t i = detail::findByte(view, 0, isHigh); wellFormed && i < view.size();) {
        const size_t end = detail::findByte(view, i, isAscii);
        wellFormed = isWellFormedUtf8(view.substr(i, end - i));
        i = detail::findByte(view, end, isHigh);
    }
    if (!wellFormed) {
        storage = utf8Lossy(view);
        view = storage;
    }
    return view;
}

// Bytes that end a run of plain bytes in a state, for the scans that go sixteen bytes at a
// time; the backslash ends runs too in special URLs.
constexpr auto kAuthorityStop = [](auto c) {
    return (c == '@') | (c == '/') | (c == '?') | (c == '#');
};
constexpr auto kHostStop = [](auto c) {
    return (c == ':') | (c == '[') | (c == ']') | (c == '/') | (c == '?') | (c == '#');
};
constexpr auto kBracketedHostStop = [](auto c) {
    return (c == '[') | (c == ']') | (c == '/') | (c == '?') | (c == '#');
};
constexpr auto kPathStop = [](auto c) { return (c == '/') | (c == '?') | (c == '#'); };
constexpr auto kSpecialPathStop = [](auto c) {
    return (c == '/') | (c == '?') | (c == '#') | (c == '\\');
};
constexpr auto kOverridePathStop = [](auto c) { return c == '/'; };
constexpr auto kOverrideSpecialPathStop = [](auto c) { return (c == '/') | (c == '\\'); };
constexpr auto kOpaquePathStop = [](auto c) { return (c == '?') | (c == '#') | (c == ' '); };

enum class State {
    SchemeStart,
    Scheme,
    NoScheme,
    SpecialRelativeOrAuthority,
    PathOrAuthority,
    Relative,
    RelativeSlash,
    SpecialAuthoritySlashes,
    SpecialAuthorityIgnoreSlashes,
    Authority,
    Host,
    Port,
    File,
    FileSlash,
    FileHost,
    PathStart,
    Path,
    OpaquePath,
    Query,
    Fragment,
    // Not a state of the Standard: the parse has returned failure.
    Failure,
};

} // namespace

bool isSpecialScheme(std::string_view scheme) {
    return findSpecial(scheme) != nullptr;
}

std::optional<uint16_t> defaultPort(std::string_view scheme) {
    const SchemeInfo* info = findSpecial(scheme);
    return info ? info->port : std::nullopt;
}

// The basic URL parser. run() is the Standard's loop over the input; each step hands the code
// point under the pointer to the function of the state group that the current state belongs to,
// in the Standard's order: scheme, relative, authority, host and port, file, path, query and
// fragment. What the states share (the buffer, the flags of the authority and host states) lives
// in the parser, as the Standard's variables outlive each state. The state itself goes in and out
// of each group as a value: kept in a register, it costs nothing, while a member would be read
// back from memory after every byte written into a string (measured: 1% more instructions per
// parse). The groups are defined inline, so that the compiler may fold them back into the loop.
class Parser {
public:
    Parser(std::string_view input, const Url* base) : m_input(input), m_base(base) {}

    velmo::Result<Url, ParseFailure> run(State start, bool pathOverride);

    // The path states alone, with '?' and '#' taken as part of the path.
    static std::string canonicalPathname(std::string_view input, std::string_view scheme) {
        Parser parser(input, nullptr);
        parser.m_url.m_scheme = std::string(scheme);
        parser.m_special = isSpecialScheme(scheme);
        auto result = parser.run(State::PathStart, true);
        return result ? result->pathname() : std::string();
    }

private:
    // Each state group takes the current state and the code point under the pointer, and
    // returns the state to go on in; State::Failure, with the validation error's name in
    // m_failure, ends the parse.
    State schemeStates(State state, int c);
    State relativeStates(State state, int c);
    State authorityStates(State state, int c);
    State hostState(int c);
    State endHost(int c, std::string_view buffer);
    State portState(int c);
    State fileStates(State state, int c);
    State pathStates(State state, int c);
    State queryState(int c);
    State fragmentState(int c);

    State failure(std::string_view kind) {
        m_failure = kind;
        return State::Failure;
    }

    int at(long i) const {
        return i >= 0 && static_cast<size_t>(i) < m_input.size()
                   ? static_cast<unsigned char>(m_input[static_cast<size_t>(i)])
                   : kEof;
    }
    std::string_view remaining() const {
        size_t from = static_cast<size_t>(m_pointer + 1);
        return from < m_input.size() ? m_input.substr(from) : std::string_view();
    }
    std::string_view fromPointer() const {
        size_t from = static_cast<size_t>(m_pointer);
        return from < m_input.size() ? m_input.substr(from) : std::string_view();
    }

    // Where the run of bytes from the pointer that needs no decision ends: at the first byte
    // for which isStop holds, at a backslash in special URLs, or at the end of the input. The
    // states that only collect bytes take such a run in one step.
    template <typename IsStop> size_t runEnd(IsStop isStop) const {
        const size_t from = static_cast<size_t>(m_pointer);
        return m_special ? detail::findByte(m_input, from,
                                            [&](auto c) { return isStop(c) | (c == '\\'); })
                         : detail::findByte(m_input, from, isStop);
    }
    // Takes the run that ends at end and leaves the pointer on its last byte.
    std::string_view takeRun(size_t end) {
        assert(end > static_cast<size_t>(m_pointer));
        std::string_view run = m_input.substr(static_cast<size_t>(m_pointer), end - m_pointer);
        m_pointer = static_cast<long>(end) - 1;
        return run;
    }

    // The code points that end the authority, the host and the port: the end of the input,
    // '/', '?', '#', and for special URLs '\'.
    bool endsAuthority(int c) const {
        return c == kEof || c == '/' || c == '?' || c == '#' || (m_special && c == '\\');
    }

    void shortenPath() {
        std::string& path = m_url.m_path;
        if (isFileScheme(m_url.m_scheme) && path.size() == 3 &&
            isNormalizedWindowsDriveLetter(std::string_view(path).substr(1))) {
            return;
        }
        if (!path.empty()) {
            path.resize(path.rfind('/'));
        }
    }

    // The path state's buffer is the last segment of the path itself, from the slash at
    // m_segmentStart on: most segments stay as they are, so they are written once, where they
    // end up, and only a dot segment is taken back out.
    void openSegment() {
        if (m_segmentStart == kNoSegment) {
            m_segmentStart = m_url.m_path.size();
            m_url.m_path += '/';
        }
    }
    void closeSegment(bool slash) {
        openSegment();
        std::string& path = m_url.m_path;
        const std::string_view segment = std::string_view(path).substr(m_segmentStart + 1);
        if (isDoubleDotSegment(segment)) {
            path.resize(m_segmentStart);
            shortenPath();
            if (!slash) {
                path += '/';
            }
        } else if (isSingleDotSegment(segment)) {
            path.resize(m_segmentStart);
            if (!slash) {
                path += '/';
            }
        } else if (m_segmentStart == 0 && isFileScheme(m_url.m_scheme) &&
                   isWindowsDriveLetter(segment)) {
            path[2] = ':';
        }
        m_segmentStart = kNoSegment;
    }

    // Appends the segments from `from` on to the path, each closed at its slash, and returns
    // where the path state has to decide again: at the end of the input or at a byte that ends
    // the path, with the last segment still open. Staying here from segment to segment spares
    // the state loop a round for every slash.
    template <typename IsStop> size_t takeSegments(size_t from, IsStop isStop) {
        std::string& path = m_url.m_path;
        path.reserve(path.size() + (m_input.size() - from) + 1);
        while (true) {
            const size_t end = appendEncodedUntil(path, m_input, from, kInPathSet, isStop);
            if (end == m_input.size()) {
                return end;
            }
            const char c = m_input[end];
            if (c != '/' && !(m_special && c == '\\')) {
                return end;
            }
            closeSegment(true);
            openSegment();
            from = end + 1;
        }
    }

    // Most paths need nothing but a copy: no byte to encode, no backslash, no segment that
    // could be a dot segment (one starting with '.' or '%'), no drive letter to mend. Such a
    // path, up to the '?', '#' or end of input that ends it, goes over in one append, and the
    // last segment stays open as the path state leaves it. Returns false, having done
    // nothing, for any other path.
    bool takePlainPath(size_t from, size_t& end) {
        if (m_pathOverride || isFileScheme(m_url.m_scheme)) {
            return false;
        }
        end = m_special ? detail::findByte(m_input, from,
                                           [](auto c) { return kInPathSet(c) | (c == '\\'); })
                        : detail::findByte(m_input, from, kInPathSet);
        if (end < m_input.size() && m_input[end] != '?' && m_input[end] != '#') {
            return false;
        }
        const std::string_view region = m_input.substr(from, end - from);
        const auto isDotOrPercent = [](auto c) { return (c == '.') | (c == '%'); };
        for (size_t i = detail::findByte(region, 0, isDotOrPercent); i < region.size();
             i = detail::findByte(region, i + 1, isDotOrPercent)) {
            if (i == 0 || region[i - 1] == '/') {
                return false;
            }
        }
        std::string& path = m_url.m_path;
        const size_t lastSlash = region.rfind('/');
        m_segmentStart = path.size() + (lastSlash == std::string_view::npos ? 0 : lastSlash + 1);
        path.reserve(path.size() + region.size() + 1);
        path += '/';
        path += region;
        return true;
    }

    void copyAuthorityFromBase() {
        m_url.m_username = m_base->m_username;
        m_url.m_password = m_base->m_password;
        m_url.m_host = m_base->m_host;
        m_url.m_port = m_base->m_port;
    }

    std::string_view m_input;
    const Url* m_base;
    Url m_url;
    bool m_special = false;
    long m_pointer = 0;

    // The Standard's buffer and flags, and the name of the validation error that failed the
    // parse.
    std::string m_buffer;
    bool m_pathOverride = false; // Started in path start state with a state override.
    static constexpr size_t kNoSegment = static_cast<size_t>(-1);
    size_t m_segmentStart = kNoSegment;
    bool m_atSignSeen = false;
    bool m_insideBrackets = false;
    bool m_passwordTokenSeen = false;
    std::string_view m_failure;
};

velmo::Result<Url, ParseFailure> Parser::run(State start, bool pathOverride) {
    State state = start;
    m_pathOverride = pathOverride;
    m_buffer.reserve(m_input.size());

    for (m_pointer = 0;; ++m_pointer) {
        const int c = at(m_pointer);
        switch (state) {
        case State::SchemeStart:
        case State::Scheme:
        case State::NoScheme:
            state = schemeStates(state, c);
            break;
        case State::SpecialRelativeOrAuthority:
        case State::PathOrAuthority:
        case State::Relative:
        case State::RelativeSlash:
            state = relativeStates(state, c);
            break;
        case State::SpecialAuthoritySlashes:
        case State::SpecialAuthorityIgnoreSlashes:
        case State::Authority:
            state = authorityStates(state, c);
            break;
        case State::Host:
            state = hostState(c);
            break;
        case State::Port:
            state = portState(c);
            break;
        case State::File:
        case State::FileSlash:
        case State::FileHost:
            state = fileStates(state, c);
            break;
        case State::PathStart:
        case State::Path:
        case State::OpaquePath:
            state = pathStates(state, c);
            break;
        case State::Query:
            state = queryState(c);
            break;
        case State::Fragment:
            state = fragmentState(c);
            break;
        case State::Failure:
            break;
        }
        if (state == State::Failure) {
            return velmo::fail(ParseFailure{m_failure});
        }
        if (m_pointer >= static_cast<long>(m_input.size())) {
            break;
        }
    }
    return std::move(m_url);
}

// ---------------------------------------------------------------------------------------------
// Scheme start state, scheme state, no scheme state

inline State Parser::schemeStates(State state, int c) {
    Url& url = m_url;
    switch (state) {
    case State::SchemeStart:
        if (isAsciiAlpha(c)) {
            m_buffer += toLower(c);
            state = State::Scheme;
        } else {
            state = State::NoScheme;
            --m_pointer;
        }
        break;

    case State::Scheme:
        if (isSchemeCodePoint(c)) {
            // The whole run of scheme code points goes in at once, lower-cased.
            size_t end = static_cast<size_t>(m_pointer);
            while (end < m_input.size() &&
                   isSchemeCodePoint(static_cast<unsigned char>(m_input[end]))) {
                ++end;
            }
            const size_t from = m_buffer.size();
            m_buffer += takeRun(end);
            for (size_t i = from; i < m_buffer.size(); ++i) {
                m_buffer[i] = toLower(static_cast<unsigned char>(m_buffer[i]));
            }
        } else if (c == ':') {
            url.m_scheme = std::move(m_buffer);
            m_buffer.clear();
            m_special = isSpecialScheme(url.m_scheme);
            if (isFileScheme(url.m_scheme)) {
                state = State::File;
            } else if (m_special && m_base && m_base->m_scheme == url.m_scheme) {
                state = State::SpecialRelativeOrAuthority;
            } else if (m_special) {
                state = State::SpecialAuthoritySlashes;
            } else if (remaining().starts_with('/')) {
                state = State::PathOrAuthority;
                ++m_pointer;
            } else {
                url.m_opaquePath = true;
                state = State::OpaquePath;
            }
        } else {
            m_buffer.clear();
            state = State::NoScheme;
            m_pointer = -1;
        }
        break;

    case State::NoScheme:
        if (m_base == nullptr || (m_base->m_opaquePath && c != '#')) {
            return failure("missing-scheme-non-relative-URL");
        }
        if (m_base->m_opaquePath && c == '#') {
            url.m_scheme = m_base->m_scheme;
            m_special = isSpecialScheme(url.m_scheme);
            url.m_opaquePath = true;
            url.m_path = m_base->m_path;
            url.m_query = m_base->m_query;
            url.m_fragment = std::string();
            state = State::Fragment;
        } else if (!isFileScheme(m_base->m_scheme)) {
            state = State::Relative;
            --m_pointer;
        } else {
            state = State::File;
            --m_pointer;
        }
        break;

    default:
        break;
    }
    return state;
}

// ---------------------------------------------------------------------------------------------
// Special relative or authority state, path or authority state, relative state, relative slash
// state

inline State Parser::relativeStates(State state, int c) {
    Url& url = m_url;
    switch (state) {
    case State::SpecialRelativeOrAuthority:
        if (c == '/' && remaining().starts_with('/')) {
            state = State::SpecialAuthorityIgnoreSlashes;
            ++m_pointer;
        } else {
            state = State::Relative;
            --m_pointer;
        }
        break;

    case State::PathOrAuthority:
        if (c == '/') {
            state = State::Authority;
        } else {
            state = State::Path;
            --m_pointer;
        }
        break;

    case State::Relative:
        url.m_scheme = m_base->m_scheme;
        m_special = isSpecialScheme(url.m_scheme);
        if (c == '/' || (m_special && c == '\\')) {
            state = State::RelativeSlash;
        } else {
            copyAuthorityFromBase();
            url.m_path = m_base->m_path;
            url.m_query = m_base->m_query;
            if (c == '?') {
                url.m_query = std::string();
                state = State::Query;
            } else if (c == '#') {
                url.m_fragment = std::string();
                state = State::Fragment;
            } else if (c != kEof) {
                url.m_query.reset();
                shortenPath();
                state = State::Path;
                --m_pointer;
            }
        }
        break;

    case State::RelativeSlash:
        if (m_special && (c == '/' || c == '\\')) {
            state = State::SpecialAuthorityIgnoreSlashes;
        } else if (c == '/') {
            state = State::Authority;
        } else {
            copyAuthorityFromBase();
            state = State::Path;
            --m_pointer;
        }
        break;

    default:
        break;
    }
    return state;
}

// ---------------------------------------------------------------------------------------------
// Special authority slashes state, special authority ignore slashes state, authority state

inline State Parser::authorityStates(State state, int c) {
    Url& url = m_url;
    switch (state) {
    case State::SpecialAuthoritySlashes:
        state = State::SpecialAuthorityIgnoreSlashes;
        if (c == '/' && remaining().starts_with('/')) {
            ++m_pointer;
        } else {
            --m_pointer;
        }
        break;

    case State::SpecialAuthorityIgnoreSlashes:
        if (c != '/' && c != '\\') {
            state = State::Authority;
            --m_pointer;
        }
        break;

    case State::Authority:
        if (c == '@') {
            if (m_atSignSeen) {
                m_buffer.insert(0, "%40");
            }
            m_atSignSeen = true;
            for (size_t i = 0; i < m_buffer.size(); ++i) {
                if (m_buffer[i] == ':' && !m_passwordTokenSeen) {
                    m_passwordTokenSeen = true;
                    continue;
                }
                appendPercentEncodedByte(m_passwordTokenSeen ? url.m_password : url.m_username,
                                         static_cast<unsigned char>(m_buffer[i]),
                                         EncodeSet::Userinfo);
            }
            m_buffer.clear();
        } else if (endsAuthority(c)) {
            if (m_atSignSeen && m_buffer.empty()) {
                return failure("host-missing");
            }
            m_pointer -= static_cast<long>(m_buffer.size()) + 1;
            m_buffer.clear();
            state = State::Host;
        } else {
            const size_t end = runEnd(kAuthorityStop);
            if (m_buffer.empty() && (end == m_input.size() || m_input[end] != '@')) {
                // No userinfo follows: the host state reads the same bytes from here, which
                // is where the rule above would send the pointer back to once they were
                // buffered.
                --m_pointer;
                state = State::Host;
            } else {
                m_buffer += takeRun(end);
            }
        }
        break;

    default:
        break;
    }
    return state;
}

// ---------------------------------------------------------------------------------------------
// Host state, port state

// The two ways out of the host state, for the host in buffer, c being the code point under
// the pointer.
inline State Parser::endHost(int c, std::string_view buffer) {
    if (c == ':') {
        if (buffer.empty()) {
            return failure("host-missing");
        }
        auto host = detail::parseHost(buffer, !m_special);
        if (!host) {
            return failure(host.error().kind);
        }
        m_url.m_host = std::move(*host);
        m_buffer.clear();
        return State::Port;
    }
    --m_pointer;
    if (m_special && buffer.empty()) {
        return failure("host-missing");
    }
    auto host = detail::parseHost(buffer, !m_special);
    if (!host) {
        return failure(host.error().kind);
    }
    m_url.m_host = std::move(*host);
    m_buffer.clear();
    return State::PathStart;
}

inline State Parser::hostState(int c) {
    if ((c == ':' && !m_insideBrackets) || endsAuthority(c)) {
        return endHost(c == ':' && !m_insideBrackets ? ':' : kEof, m_buffer);
    } else if (c == '[') {
        m_insideBrackets = true;
        m_buffer += '[';
    } else if (c == ']') {
        m_insideBrackets = false;
        m_buffer += ']';
    } else {
        const size_t end = m_insideBrackets ? runEnd(kBracketedHostStop) : runEnd(kHostStop);
        const int next = at(static_cast<long>(end));
        if (m_buffer.empty() && !m_insideBrackets && next != '[' && next != ']') {
            // The whole host is this run: it is parsed where it lies, and the pointer goes on
            // to the byte that ended it as the next round would.
            const std::string_view view = takeRun(end);
            ++m_pointer;
            return endHost(next, view);
        }
        m_buffer += takeRun(end);
    }
    return State::Host;
}

inline State Parser::portState(int c) {
    Url& url = m_url;
    if (isAsciiDigit(c)) {
        m_buffer += static_cast<char>(c);
    } else if (endsAuthority(c)) {
        if (!m_buffer.empty()) {
            uint32_t port = 0;
            for (char digit : m_buffer) {
                port = port * 10 + static_cast<uint32_t>(digit - '0');
                if (port > 65535) {
                    return failure("port-out-of-range");
                }
            }
            if (defaultPort(url.m_scheme) == port) {
                url.m_port.reset();
            } else {
                url.m_port = static_cast<uint16_t>(port);
            }
            m_buffer.clear();
        }
        --m_pointer;
        return State::PathStart;
    } else {
        return failure("port-invalid");
    }
    return State::Port;
}

// ---------------------------------------------------------------------------------------------
// File state, file slash state, file host state

inline State Parser::fileStates(State state, int c) {
    Url& url = m_url;
    switch (state) {
    case State::File:
        url.m_scheme = "file";
        m_special = true;
        url.m_host = Host{};
        if (c == '/' || c == '\\') {
            state = State::FileSlash;
        } else if (m_base && isFileScheme(m_base->m_scheme)) {
            url.m_host = m_base->m_host;
            url.m_path = m_base->m_path;
            url.m_query = m_base->m_query;
            if (c == '?') {
                url.m_query = std::string();
                state = State::Query;
            } else if (c == '#') {
                url.m_fragment = std::string();
                state = State::Fragment;
            } else if (c != kEof) {
                url.m_query.reset();
                if (!startsWithWindowsDriveLetter(fromPointer())) {
                    shortenPath();
                } else {
                    url.m_path.clear();
                }
                state = State::Path;
                --m_pointer;
            }
        } else {
            state = State::Path;
            --m_pointer;
        }
        break;

    case State::FileSlash:
        if (c == '/' || c == '\\') {
            state = State::FileHost;
        } else {
            if (m_base && isFileScheme(m_base->m_scheme)) {
                url.m_host = m_base->m_host;
                const std::string_view basePath = m_base->m_path;
                const std::string_view first = basePath.substr(0, basePath.find('/', 1));
                if (!startsWithWindowsDriveLetter(fromPointer()) && !first.empty() &&
                    isNormalizedWindowsDriveLetter(first.substr(1))) {
                    url.m_path += first;
                }
            }
            state = State::Path;
            --m_pointer;
        }
        break;

    case State::FileHost:
        if (c == kEof || c == '/' || c == '\\' || c == '?' || c == '#') {
            --m_pointer;
            if (isWindowsDriveLetter(m_buffer)) {
                // The buffer becomes the first path segment, which the path state goes on with.
                m_segmentStart = url.m_path.size();
                url.m_path += '/';
                url.m_path += m_buffer;
                m_buffer.clear();
                state = State::Path;
            } else if (m_buffer.empty()) {
                url.m_host = Host{};
                state = State::PathStart;
            } else {
                auto host = detail::parseHost(m_buffer, !m_special);
                if (!host) {
                    return failure(host.error().kind);
                }
                if (host->serialized == "localhost") {
                    *host = Host{};
                }
                url.m_host = std::move(*host);
                m_buffer.clear();
                state = State::PathStart;
            }
        } else {
            m_buffer += static_cast<char>(c);
        }
        break;

    default:
        break;
    }
    return state;
}

// ---------------------------------------------------------------------------------------------
// Path start state, path state, opaque path state

inline State Parser::pathStates(State state, int c) {
    Url& url = m_url;
    switch (state) {
    case State::PathStart:
        if (m_special) {
            state = State::Path;
            if (c != '/' && c != '\\') {
                --m_pointer;
            }
        } else if (!m_pathOverride && c == '?') {
            url.m_query = std::string();
            state = State::Query;
        } else if (!m_pathOverride && c == '#') {
            url.m_fragment = std::string();
            state = State::Fragment;
        } else if (c != kEof) {
            state = State::Path;
            if (c != '/') {
                --m_pointer;
            }
        } else if (m_pathOverride && !url.m_host) {
            url.m_path += '/';
        }
        break;

    case State::Path: {
        const bool slash = c == '/' || (m_special && c == '\\');
        if (c == kEof || slash || (!m_pathOverride && (c == '?' || c == '#'))) {
            closeSegment(slash);
            if (c == '?') {
                url.m_query = std::string();
                state = State::Query;
            } else if (c == '#') {
                url.m_fragment = std::string();
                state = State::Fragment;
            }
        } else {
            const size_t from = static_cast<size_t>(m_pointer);
            size_t end;
            if (m_segmentStart == kNoSegment && takePlainPath(from, end)) {
                // Done: the whole path went over as it was.
            } else if (m_pathOverride) {
                openSegment();
                end = m_special ? takeSegments(from, kOverrideSpecialPathStop)
                                : takeSegments(from, kOverridePathStop);
            } else {
                openSegment();
                end = m_special ? takeSegments(from, kSpecialPathStop)
                                : takeSegments(from, kPathStop);
            }
            m_pointer = static_cast<long>(end) - 1;
        }
        break;
    }

    case State::OpaquePath:
        if (c == '?') {
            url.m_query = std::string();
            state = State::Query;
        } else if (c == '#') {
            url.m_fragment = std::string();
            state = State::Fragment;
        } else if (c == ' ') {
            // A space just before the query or fragment is encoded so that the path still
            // ends the same way once they are taken off.
            std::string_view rest = remaining();
            if (rest.starts_with('?') || rest.starts_with('#')) {
                url.m_path += "%20";
            } else {
                url.m_path += ' ';
            }
        } else if (c != kEof) {
            m_pointer = static_cast<long>(appendEncodedUntil(url.m_path, m_input,
                                                             static_cast<size_t>(m_pointer),
                                                             kInC0ControlSet, kOpaquePathStop)) -
                        1;
        }
        break;

    default:
        break;
    }
    return state;
}

// ---------------------------------------------------------------------------------------------
// Query state, fragment state

inline State Parser::queryState(int c) {
    if (c == '#') {
        m_url.m_fragment = std::string();
        return State::Fragment;
    } else if (c != kEof) {
        const size_t from = static_cast<size_t>(m_pointer);
        const auto isStop = [](auto b) { return b == '#'; };
        const size_t end =
            m_special
                ? appendEncodedUntil(*m_url.m_query, m_input, from, kInSpecialQuerySet, isStop)
                : appendEncodedUntil(*m_url.m_query, m_input, from, kInQuerySet, isStop);
        m_pointer = static_cast<long>(end) - 1;
    }
    return State::Query;
}

inline State Parser::fragmentState(int c) {
    if (c != kEof) {
        const size_t from = static_cast<size_t>(m_pointer);
        m_pointer = static_cast<long>(appendEncodedUntil(*m_url.m_fragment, m_input, from,
                                                         kInFragmentSet, detail::kNoStop)) -
                    1;
    }
    return State::Fragment;
}

velmo::Result<Url, ParseFailure> parse(std::string_view input, const Url* base) {
    std::string storage;
    Parser parser(preprocess(input, storage), base);
    return parser.run(State::SchemeStart, false);
}

namespace detail {
std::string canonicalPathname(std::string_view input, std::string_view scheme) {
    return Parser::canonicalPathname(input, scheme);
}
} // namespace detail

bool Url::isSpecial() const {
    return isSpecialScheme(m_scheme);
}

std::vector<std::string> Url::pathSegments() const {
    std::vector<std::string> segments;
    if (m_opaquePath) {
        return segments;
    }
    for (size_t slash = 0; slash < m_path.size();) {
        const size_t next = std::min(m_path.find('/', slash + 1), m_path.size());
        segments.emplace_back(m_path, slash + 1, next - slash - 1);
        slash = next;
    }
    return segments;
}

std::string Url::hostWithPort() const {
    if (!m_host) {
        return {};
    }
    if (!m_port) {
        return m_host->serialized;
    }
    return m_host->serialized + ':' + std::to_string(*m_port);
}

std::string Url::search() const {
    return m_query && !m_query->empty() ? '?' + *m_query : std::string();
}

std::string Url::hash() const {
    return m_fragment && !m_fragment->empty() ? '#' + *m_fragment : std::string();
}

std::string Url::href() const {
    // The length is known before anything is written, so the href takes one allocation.
    char port[8];
    size_t portLength = 0;
    if (m_host && m_port) {
        portLength = static_cast<size_t>(std::snprintf(port, sizeof port, ":%u", *m_port));
    }
    const bool userinfo = m_host && (!m_username.empty() || !m_password.empty());
    // Without "/.", a path starting with an empty segment would read back as a host.
    const bool dotSlash = !m_host && !m_opaquePath && m_path.starts_with("//");
    size_t length = m_scheme.size() + 1 + m_path.size();
    if (m_host) {
        length += 2 + m_host->serialized.size() + portLength;
    }
    if (userinfo) {
        length += m_username.size() + 1 + (m_password.empty() ? 0 : m_password.size() + 1);
    }
    length += dotSlash ? 2 : 0;
    length += m_query ? m_query->size() + 1 : 0;
    length += m_fragment ? m_fragment->size() + 1 : 0;

    std::string out;
    out.reserve(length);
    out += m_scheme;
    out += ':';
    if (m_host) {
        out += "//";
        if (userinfo) {
            out += m_username;
            if (!m_password.empty()) {
                out += ':';
                out += m_password;
            }
            out += '@';
        }
        out += m_host->serialized;
        out.append(port, portLength);
    } else if (dotSlash) {
        out += "/.";
    }
    out += m_path;
    if (m_query) {
        out += '?';
        out += *m_query;
    }
    if (m_fragment) {
        out += '#';
        out += *m_fragment;
    }
    return out;
}

std::string Url::origin() const {
    if (m_scheme == "blob") {
        auto inner = parse(pathname());
        if (inner && (inner->scheme() == "http" || inner->scheme() == "https")) {
            return inner->origin();
        }
        return "null";
    }
    if (m_scheme == "ftp" || m_scheme == "http" || m_scheme == "https" || m_scheme == "ws" ||
        m_scheme == "wss") {
        return m_scheme + "://" + hostWithPort();
    }
    return "null";
}

} // namespace velmo::url
