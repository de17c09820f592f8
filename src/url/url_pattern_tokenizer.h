#pragma once

// The first stage of a URL pattern: tokenizing a pattern string. Not part of the public API.

#include "common/result.h"

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

namespace velmo::url::pattern {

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

// Strict tokenizing refuses a pattern with a malformed piece; lenient tokenizing, which the
// constructor string parser uses, keeps the piece as an invalid-char token instead.
enum class TokenizePolicy { Strict, Lenient };

// Tokenize: the token list of input, which always ends with an end token. Regular expression
// groups "(...)" are refused under either policy, because the matcher has no regular
// expressions.
velmo::Result<std::vector<Token>> tokenize(std::string_view input, TokenizePolicy policy);

} // namespace velmo::url::pattern
