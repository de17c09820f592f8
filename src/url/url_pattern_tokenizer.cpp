// Tokenizing, as the URL Pattern Standard does it, on UTF-8 input: token indexes are byte
// offsets, and a code point's bytes stay together in one token.

#include "url/url_pattern_tokenizer.h"

#include <optional>
#include <unicode/uchar.h>

namespace velmo::url::pattern {
namespace {

constexpr std::string_view kRegexpRefused = "regular expression groups are not supported";

struct CodePoint {
    char32_t value;
    size_t length;
};

// The code point whose first byte is at i. A sequence cut short by the end of the input is
// read as U+FFFD of one byte, so that tokenizing always moves on.
CodePoint codePointAt(std::string_view s, size_t i) {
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

// Is a valid name code point: the code points of a JavaScript identifier.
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

class Tokenizer {
public:
    Tokenizer(std::string_view input, TokenizePolicy policy) : m_input(input), m_policy(policy) {}

    velmo::Result<std::vector<Token>> run() {
        while (m_index < m_input.size()) {
            const CodePoint cp = codePointAt(m_input, m_index);
            switch (cp.value) {
            case '*':
                addToken(TokenType::Asterisk, cp.length);
                continue;
            case '+':
            case '?':
                addToken(TokenType::OtherModifier, cp.length);
                continue;
            case '{':
                addToken(TokenType::Open, cp.length);
                continue;
            case '}':
                addToken(TokenType::Close, cp.length);
                continue;
            case '(':
                return velmo::fail(std::string(kRegexpRefused));
            case '\\': {
                if (m_index + 1 >= m_input.size()) {
                    if (auto message = processTokenizingError(1, "pattern ends in a backslash")) {
                        return velmo::fail(*message);
                    }
                    continue;
                }
                // The token's value is the escaped code point, without the backslash.
                const CodePoint escaped = codePointAt(m_input, m_index + 1);
                m_tokenList.push_back({TokenType::EscapedChar, m_index,
                                       std::string(m_input.substr(m_index + 1, escaped.length))});
                m_index += 1 + escaped.length;
                continue;
            }
            case ':': {
                const size_t nameStart = m_index + 1;
                size_t namePosition = nameStart;
                while (namePosition < m_input.size()) {
                    const CodePoint next = codePointAt(m_input, namePosition);
                    if (!isValidNameCodePoint(next.value, namePosition == nameStart)) {
                        break;
                    }
                    namePosition += next.length;
                }
                if (namePosition == nameStart) {
                    if (auto message = processTokenizingError(1, "group name missing after ':'")) {
                        return velmo::fail(*message);
                    }
                    continue;
                }
                // The token's value is the name, without the colon.
                m_tokenList.push_back(
                    {TokenType::Name, m_index,
                     std::string(m_input.substr(nameStart, namePosition - nameStart))});
                m_index = namePosition;
                continue;
            }
            default:
                addToken(TokenType::Char, cp.length);
                continue;
            }
        }
        m_tokenList.push_back({TokenType::End, m_input.size(), ""});
        return std::move(m_tokenList);
    }

private:
    // Add a token whose value is the length bytes at the index, and move past them.
    void addToken(TokenType type, size_t length) {
        m_tokenList.push_back({type, m_index, std::string(m_input.substr(m_index, length))});
        m_index += length;
    }

    // Process a tokenizing error: under the strict policy the message, which fails the whole
    // pattern; under the lenient one an invalid-char token of the length bytes at the index.
    std::optional<std::string> processTokenizingError(size_t length, std::string message) {
        if (m_policy == TokenizePolicy::Strict) {
            return message;
        }
        addToken(TokenType::InvalidChar, length);
        return std::nullopt;
    }

    std::string_view m_input;
    TokenizePolicy m_policy;
    std::vector<Token> m_tokenList;
    size_t m_index = 0;
};

} // namespace

velmo::Result<std::vector<Token>> tokenize(std::string_view input, TokenizePolicy policy) {
    return Tokenizer(input, policy).run();
}

} // namespace velmo::url::pattern
