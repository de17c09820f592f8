// The constructor string parser, in the steps of the URL Pattern Standard: a state machine over
// the leniently tokenized string that looks for the separators between components ("://", "@",
// ":", "/", "?", "#") among the tokens that are not pattern syntax, and cuts the string there.

#include "url/url_pattern_constructor.h"

#include "url/url_pattern_canonicalize.h"
#include "url/url_pattern_component.h"
#include "url/url_pattern_tokenizer.h"

#include <algorithm>
#include <initializer_list>
#include <vector>

namespace velmo::url::pattern {
namespace {

class ConstructorStringParser {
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

    ConstructorStringParser(std::string_view input, std::vector<Token> tokenList)
        : m_input(input), m_tokenList(std::move(tokenList)) {}

    velmo::Result<Init> run() {
        while (m_tokenIndex < m_tokenList.size()) {
            m_tokenIncrement = 1;
            if (m_tokenList[m_tokenIndex].type == TokenType::End) {
                if (m_state == State::Init) {
                    // No protocol: a relative pattern, which starts at the hash, the search or
                    // the pathname.
                    rewind();
                    if (isAHashPrefix()) {
                        changeState(State::Hash, 1);
                    } else if (isASearchPrefix()) {
                        changeState(State::Search, 1);
                    } else {
                        changeState(State::Pathname, 0);
                    }
                    m_tokenIndex += m_tokenIncrement;
                    continue;
                }
                if (m_state == State::Authority) {
                    // No "@": there is no username or password.
                    rewindAndSetState(State::Hostname);
                    m_tokenIndex += m_tokenIncrement;
                    continue;
                }
                changeState(State::Done, 0);
                break;
            }
            // Tokens inside "{...}" are never component boundaries.
            if (m_groupDepth > 0) {
                if (isAGroupClose()) {
                    --m_groupDepth;
                } else {
                    m_tokenIndex += m_tokenIncrement;
                    continue;
                }
            }
            if (isAGroupOpen()) {
                ++m_groupDepth;
                m_tokenIndex += m_tokenIncrement;
                continue;
            }
            if (auto failed = step()) {
                return velmo::fail(*failed);
            }
            m_tokenIndex += m_tokenIncrement;
        }
        // A hostname without a port means the scheme's default port only.
        if (m_result[Field::Hostname] && !m_result[Field::Port]) {
            m_result[Field::Port] = std::string();
        }
        return m_result;
    }

private:
    // The steps of the current state for the token at the token index.
    std::optional<std::string> step() {
        switch (m_state) {
        case State::Init:
            if (isAProtocolSuffix()) {
                rewindAndSetState(State::Protocol);
            }
            break;
        case State::Protocol:
            if (isAProtocolSuffix()) {
                if (auto failed = computeProtocolMatchesASpecialSchemeFlag()) {
                    return failed;
                }
                State nextState = State::Pathname;
                size_t skip = 1;
                if (nextIsAuthoritySlashes()) {
                    nextState = State::Authority;
                    skip = 3;
                } else if (m_protocolMatchesASpecialScheme) {
                    nextState = State::Authority;
                }
                changeState(nextState, skip);
            }
            break;
        case State::Authority:
            if (isAnIdentityTerminator()) {
                rewindAndSetState(State::Username);
            } else if (isAPathnameStart() || isASearchPrefix() || isAHashPrefix()) {
                rewindAndSetState(State::Hostname);
            }
            break;
        case State::Username:
            if (isAPasswordPrefix()) {
                changeState(State::Password, 1);
            } else if (isAnIdentityTerminator()) {
                changeState(State::Hostname, 1);
            }
            break;
        case State::Password:
            if (isAnIdentityTerminator()) {
                changeState(State::Hostname, 1);
            }
            break;
        case State::Hostname:
            if (isAnIPv6Open()) {
                ++m_hostnameIPv6BracketDepth;
            } else if (isAnIPv6Close()) {
                --m_hostnameIPv6BracketDepth;
            } else if (isAPortPrefix() && m_hostnameIPv6BracketDepth == 0) {
                changeState(State::Port, 1);
            } else if (isAPathnameStart()) {
                changeState(State::Pathname, 0);
            } else if (isASearchPrefix()) {
                changeState(State::Search, 1);
            } else if (isAHashPrefix()) {
                changeState(State::Hash, 1);
            }
            break;
        case State::Port:
            if (isAPathnameStart()) {
                changeState(State::Pathname, 0);
            } else if (isASearchPrefix()) {
                changeState(State::Search, 1);
            } else if (isAHashPrefix()) {
                changeState(State::Hash, 1);
            }
            break;
        case State::Pathname:
            if (isASearchPrefix()) {
                changeState(State::Search, 1);
            } else if (isAHashPrefix()) {
                changeState(State::Hash, 1);
            }
            break;
        case State::Search:
            if (isAHashPrefix()) {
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
        return std::find(states.begin(), states.end(), state) != states.end();
    }

    // Change state: the component of the state that ends is set from the tokens it took; the
    // components that the new state skips over get their defaults (an empty hostname, the
    // pathname "/" or "", an empty search), as a URL that leaves them out would have them.
    void changeState(State newState, size_t skip) {
        if (auto field = fieldOf(m_state)) {
            m_result[*field] = makeAComponentString();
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
                m_result[Field::Pathname] = m_protocolMatchesASpecialScheme ? "/" : "";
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

    // Get a safe token: the token at index, or the end token past the end of the list.
    const Token& getASafeToken(size_t index) const {
        return index < m_tokenList.size() ? m_tokenList[index] : m_tokenList.back();
    }

    // Is a non-special pattern char: the token at index is the text value and no pattern
    // syntax.
    bool isANonSpecialPatternChar(size_t index, std::string_view value) const {
        const Token& token = getASafeToken(index);
        return token.value == value &&
               (token.type == TokenType::Char || token.type == TokenType::EscapedChar ||
                token.type == TokenType::InvalidChar);
    }

    bool isAProtocolSuffix() const { return isANonSpecialPatternChar(m_tokenIndex, ":"); }
    bool nextIsAuthoritySlashes() const {
        return isANonSpecialPatternChar(m_tokenIndex + 1, "/") &&
               isANonSpecialPatternChar(m_tokenIndex + 2, "/");
    }
    bool isAnIdentityTerminator() const { return isANonSpecialPatternChar(m_tokenIndex, "@"); }
    bool isAPasswordPrefix() const { return isANonSpecialPatternChar(m_tokenIndex, ":"); }
    bool isAPortPrefix() const { return isANonSpecialPatternChar(m_tokenIndex, ":"); }
    bool isAPathnameStart() const { return isANonSpecialPatternChar(m_tokenIndex, "/"); }
    bool isAHashPrefix() const { return isANonSpecialPatternChar(m_tokenIndex, "#"); }
    bool isAGroupOpen() const { return m_tokenList[m_tokenIndex].type == TokenType::Open; }
    bool isAGroupClose() const { return m_tokenList[m_tokenIndex].type == TokenType::Close; }
    bool isAnIPv6Open() const { return isANonSpecialPatternChar(m_tokenIndex, "["); }
    bool isAnIPv6Close() const { return isANonSpecialPatternChar(m_tokenIndex, "]"); }

    // Is a search prefix: a '?' that is text, or a '?' modifier token that modifies nothing
    // because no group comes before it.
    bool isASearchPrefix() const {
        if (isANonSpecialPatternChar(m_tokenIndex, "?")) {
            return true;
        }
        if (m_tokenList[m_tokenIndex].value != "?") {
            return false;
        }
        if (m_tokenIndex == 0) {
            return true;
        }
        TokenType previous = getASafeToken(m_tokenIndex - 1).type;
        return previous != TokenType::Name && previous != TokenType::Close &&
               previous != TokenType::Asterisk;
    }

    // Make a component string: the input from the component's first token up to the token at
    // the token index.
    std::string makeAComponentString() const {
        size_t end = m_tokenList[std::min(m_tokenIndex, m_tokenList.size() - 1)].index;
        size_t start = getASafeToken(m_componentStart).index;
        return start <= end ? std::string(m_input.substr(start, end - start)) : std::string();
    }

    // Compute protocol matches a special scheme flag. The protocol is compiled here already,
    // so a protocol pattern that cannot be compiled fails the whole pattern.
    std::optional<std::string> computeProtocolMatchesASpecialSchemeFlag() {
        auto protocolComponent =
            compileComponent(makeAComponentString(), canonicalizeProtocol, Options{});
        if (!protocolComponent) {
            return protocolComponent.error();
        }
        if (protocolComponentMatchesSpecialScheme(*protocolComponent)) {
            m_protocolMatchesASpecialScheme = true;
        }
        return std::nullopt;
    }

    std::string_view m_input;
    std::vector<Token> m_tokenList;
    Init m_result;
    size_t m_componentStart = 0;
    size_t m_tokenIndex = 0;
    size_t m_tokenIncrement = 1;
    int m_groupDepth = 0;
    int m_hostnameIPv6BracketDepth = 0;
    bool m_protocolMatchesASpecialScheme = false;
    State m_state = State::Init;
};

} // namespace

velmo::Result<Init> parseConstructorString(std::string_view input) {
    auto tokenList = tokenize(input, TokenizePolicy::Lenient);
    if (!tokenList) {
        return velmo::fail(tokenList.error());
    }
    return ConstructorStringParser(input, std::move(*tokenList)).run();
}

} // namespace velmo::url::pattern
