#pragma once

// The third stage of a URL pattern: compiling one component's pattern string into what matches
// it. Where the URL Pattern Standard generates a regular expression from the part list, this
// builds a finite automaton that accepts the same strings, so that matching takes time linear
// in the address and no input can make it backtrack. Not part of the public API.

#include "common/result.h"
#include "url/url_pattern_parser.h"

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace velmo::url::pattern {

// A nondeterministic automaton over bytes, run as a set of states.
class Automaton {
public:
    // Accepts the strings that the Standard's regular expression for the part list matches in
    // whole; segment wildcards stop at the delimiter.
    Automaton(const PartList& parts, std::optional<char> delimiter);

    bool matches(std::string_view input) const;

private:
    enum class Kind { Byte, AnyExcept, Any, Split, Epsilon, Match };
    struct State {
        Kind kind;
        unsigned char byte = 0;
        int out = -1;
        int out1 = -1;
    };
    // A piece of the automaton under construction: its start and the exits still to connect.
    struct Fragment {
        int start;
        std::vector<std::pair<int, int>> outs; // (state, which exit)
    };

    int add(State state);
    void patch(const std::vector<std::pair<int, int>>& outs, int target);
    Fragment epsilon();
    Fragment concat(Fragment a, Fragment b);
    Fragment literal(std::string_view text);
    Fragment optional(Fragment f);
    Fragment star(Fragment f);
    Fragment plus(Fragment f);
    Fragment withModifier(Fragment f, Modifier modifier);
    Fragment wildcard(PartType type);
    Fragment partFragment(const Part& part);
    void addClosure(std::vector<int>& set, std::vector<unsigned>& marks, unsigned generation,
                    int s) const;

    std::vector<State> m_states;
    int m_start = -1;
    std::optional<char> m_delimiter;
};

// A component: the pattern string it was compiled from and its automaton.
struct Component {
    std::string pattern;
    Automaton automaton;
};

// Compile a component: parse the pattern string with the encoding callback and options, and
// build the automaton of its part list.
velmo::Result<Component> compileComponent(const std::string& input,
                                          const EncodingCallback& encodingCallback,
                                          const Options& options);

// Protocol component matches a special scheme: whether any of the special schemes matches it.
bool protocolComponentMatchesSpecialScheme(const Component& protocolComponent);

// Hostname pattern is an IPv6 address: whether the hostname pattern begins as a bracketed
// address does, plainly, in a group or escaped.
bool hostnamePatternIsAnIPv6Address(std::string_view input);

} // namespace velmo::url::pattern
