// Parsing a pattern string, in the steps of the URL Pattern Standard's pattern parser. Names only
// label what a group captured; test() needs no captures, so parts carry no names, but the
// parser still refuses a pattern that uses one name twice, as the Standard does.

#include "url/url_pattern_parser.h"

#include "url/url_pattern_tokenizer.h"

namespace velmo::url::pattern {
namespace {

// Reads the tokens of a pattern string from left to right and produces the ordered list of fixed
// texts and wildcards that an automaton is built from. run takes tokens through the tryToConsume
// methods, which advance m_index only when the type fits, and passes each group to addAPart. Plain
// text gathers in m_pendingFixedValue and is encoded as one piece when a group that needs its own
// part, or the end, is reached. The first error stops the parse. run moves its list out, so a
// parser serves for one run.
class PatternParser {
public:
    PatternParser(std::vector<Token> tokenList, const Options& options,
                  const EncodingCallback& encodingCallback)
        : m_tokenList(std::move(tokenList)), m_options(options),
          m_encodingCallback(encodingCallback) {}

    velmo::Result<PartList> run() {
        while (m_index < m_tokenList.size()) {
            // A group with the text before it: <prefix char><name or wildcard><modifier>.
            const Token* charToken = tryToConsumeAToken(TokenType::Char);
            const Token* nameToken = tryToConsumeAToken(TokenType::Name);
            const Token* wildcardToken = tryToConsumeARegexpOrWildcardToken(nameToken);
            if (nameToken || wildcardToken) {
                std::string prefix = charToken ? charToken->value : std::string();
                // Only the configured prefix character binds to the group and is repeated or
                // dropped with it. With "/" as the prefix, "/:id" keeps "/" in the group, but in
                // "/a:id" the "a" joins the pending "/" and the fixed text "/a" becomes a part
                // before the group.
                if (!prefix.empty() && prefix != m_options.prefix) {
                    m_pendingFixedValue += prefix;
                    prefix.clear();
                }
                if (auto failed = maybeAddAPartFromThePendingFixedValue()) {
                    return velmo::fail(*failed);
                }
                const Token* modifierToken = tryToConsumeAModifierToken();
                if (auto failed = addAPart(prefix, nameToken, wildcardToken, "", modifierToken)) {
                    return velmo::fail(*failed);
                }
                continue;
            }
            // Fixed text collects until something else comes.
            const Token* fixedToken =
                charToken ? charToken : tryToConsumeAToken(TokenType::EscapedChar);
            // An escaped character is taken here even right before a name or wildcard, so escaping
            // a character keeps it from becoming a prefix.
            if (fixedToken) {
                m_pendingFixedValue += fixedToken->value;
                continue;
            }
            // A braced group: <open><text><name or wildcard><text><close><modifier>.
            if (tryToConsumeAToken(TokenType::Open)) {
                std::string prefix = consumeText();
                const Token* name = tryToConsumeAToken(TokenType::Name);
                const Token* wildcard = tryToConsumeARegexpOrWildcardToken(name);
                std::string suffix = consumeText();
                // A group holds at most one name or wildcard. In "{:id*}" the asterisk is neither
                // text nor, after a name, a wildcard, so the parse fails here; a modifier belongs
                // after the brace.
                if (!tryToConsumeAToken(TokenType::Close)) {
                    return velmo::fail(std::string("group not closed with '}'"));
                }
                const Token* modifierToken = tryToConsumeAModifierToken();
                if (auto failed = addAPart(prefix, name, wildcard, suffix, modifierToken)) {
                    return velmo::fail(*failed);
                }
                continue;
            }
            if (auto failed = maybeAddAPartFromThePendingFixedValue()) {
                return velmo::fail(*failed);
            }
            // What remains is a token that cannot start anything, such as a "}" without its group.
            // Nothing was consumed in this pass, so m_index still points at that token for the
            // message.
            if (!tryToConsumeAToken(TokenType::End)) {
                return velmo::fail("unexpected '" + m_tokenList[m_index].value + "' in pattern");
            }
        }
        return std::move(m_partList);
    }

private:
    const Token* tryToConsumeAToken(TokenType type) {
        if (m_index < m_tokenList.size() && m_tokenList[m_index].type == type) {
            return &m_tokenList[m_index++];
        }
        return nullptr;
    }

    const Token* tryToConsumeAModifierToken() {
        const Token* token = tryToConsumeAToken(TokenType::OtherModifier);
        return token ? token : tryToConsumeAToken(TokenType::Asterisk);
    }

    // Without regular expressions, only the asterisk is left, and only where no name came
    // before it.
    const Token* tryToConsumeARegexpOrWildcardToken(const Token* nameToken) {
        // An asterisk after a name stays unread for tryToConsumeAModifierToken, which makes ":id*"
        // one repeated group. In "**" the first is the wildcard and the second its modifier.
        return nameToken ? nullptr : tryToConsumeAToken(TokenType::Asterisk);
    }

    std::string consumeText() {
        std::string result;
        while (true) {
            const Token* token = tryToConsumeAToken(TokenType::Char);
            if (!token) {
                token = tryToConsumeAToken(TokenType::EscapedChar);
            }
            if (!token) {
                return result;
            }
            result += token->value;
        }
    }

    bool isADuplicateName(const std::string& name) const {
        for (const std::string& seen : m_names) {
            if (seen == name) {
                return true;
            }
        }
        return false;
    }

    std::optional<std::string> maybeAddAPartFromThePendingFixedValue() {
        if (m_pendingFixedValue.empty()) {
            return std::nullopt;
        }
        auto encodedValue = m_encodingCallback(m_pendingFixedValue);
        m_pendingFixedValue.clear();
        if (!encodedValue) {
            return encodedValue.error();
        }
        Part part;
        part.value = std::move(*encodedValue);
        m_partList.push_back(std::move(part));
        return std::nullopt;
    }

    std::optional<std::string> addAPart(const std::string& prefix, const Token* nameToken,
                                        const Token* wildcardToken, const std::string& suffix,
                                        const Token* modifierToken) {
        Modifier modifier = Modifier::None;
        if (modifierToken) {
            modifier = modifierToken->value == "?"   ? Modifier::Optional
                       : modifierToken->value == "*" ? Modifier::ZeroOrMore
                                                     : Modifier::OneOrMore;
        }
        // The suffix needs no handling without a name or wildcard, since the first consumeText
        // call has already taken all the text in the braces. With no modifier, "a{b}c" becomes the
        // single fixed text "abc".
        if (!nameToken && !wildcardToken && modifier == Modifier::None) {
            // A "{text}" group is plain text and joins the text around it.
            m_pendingFixedValue += prefix;
            return std::nullopt;
        }
        // Text before the group must enter the list first, since the automaton joins parts in list
        // order.
        if (auto failed = maybeAddAPartFromThePendingFixedValue()) {
            return failed;
        }
        if (!nameToken && !wildcardToken) {
            // A "{text}?" group: the modifier keeps it a part of its own.
            if (prefix.empty()) {
                // An empty group adds no part, though the text before it has been closed off:
                // "a{}?b" gives the two parts "a" and "b".
                return std::nullopt;
            }
            auto encodedValue = m_encodingCallback(prefix);
            if (!encodedValue) {
                return encodedValue.error();
            }
            Part part;
            part.value = std::move(*encodedValue);
            part.modifier = modifier;
            m_partList.push_back(std::move(part));
            return std::nullopt;
        }
        if (nameToken) {
            // Names are compared within one pattern string, as each parse has its own m_names.
            if (isADuplicateName(nameToken->value)) {
                return "group name '" + nameToken->value + "' used twice";
            }
            m_names.push_back(nameToken->value);
        }
        // The callback runs even when prefix and suffix are empty, as for a bare "*", so it has to
        // accept empty text or the whole pattern is refused.
        auto encodedPrefix = m_encodingCallback(prefix);
        if (!encodedPrefix) {
            return encodedPrefix.error();
        }
        auto encodedSuffix = m_encodingCallback(suffix);
        if (!encodedSuffix) {
            return encodedSuffix.error();
        }
        Part part;
        part.type = wildcardToken ? PartType::FullWildcard : PartType::SegmentWildcard;
        part.modifier = modifier;
        part.prefix = std::move(*encodedPrefix);
        part.suffix = std::move(*encodedSuffix);
        m_partList.push_back(std::move(part));
        return std::nullopt;
    }

    std::vector<Token> m_tokenList;
    // These are references, so the caller's options and callback must outlive the parser;
    // parsePatternString uses it as a temporary within one call.
    const Options& m_options;
    const EncodingCallback& m_encodingCallback;
    size_t m_index = 0;
    std::string m_pendingFixedValue;
    PartList m_partList;
    std::vector<std::string> m_names; // The names of the groups so far.
};

} // namespace

velmo::Result<PartList> parsePatternString(std::string_view input, const Options& options,
                                           const EncodingCallback& encodingCallback) {
    auto tokenList = tokenize(input, TokenizePolicy::Strict);
    if (!tokenList) {
        return velmo::fail(tokenList.error());
    }
    return PatternParser(std::move(*tokenList), options, encodingCallback).run();
}

} // namespace velmo::url::pattern
