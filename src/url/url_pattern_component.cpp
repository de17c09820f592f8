// Compiling a component: the part list of its pattern string, turned into an automaton by the
// same construction that turns a regular expression into one.

#include "url/url_pattern_component.h"

namespace velmo::url::pattern {

// Turns parsed pattern parts into a byte automaton and runs it over strings. Building works on
// fragments, each a start index into m_states plus a list of exits that lead nowhere yet;
// partFragment chooses the shape of a part, the small builders add its states, and patch connects
// exits once their target is known. The constructor chains the parts behind an empty start state
// and ends with a Match state, so an empty part list accepts only the empty string.
// compileComponent parses first and builds only from a successful result.
Automaton::Automaton(const PartList& parts, std::optional<char> delimiter)
    : m_delimiter(delimiter) {
    Fragment whole = epsilon();
    for (const Part& part : parts) {
        whole = concat(whole, partFragment(part));
    }
    int match = add({Kind::Match});
    patch(whole.outs, match);
    m_start = whole.start;
}

bool Automaton::matches(std::string_view input) const {
    std::vector<int> current;
    std::vector<int> next;
    // A state is in the set being built when its mark equals the current generation. Marks start
    // at 0 and generations at 1, so raising the generation for each byte empties the set without
    // clearing the vector.
    std::vector<unsigned> marks(m_states.size(), 0);
    unsigned generation = 1;
    addClosure(current, marks, generation, m_start);
    for (unsigned char c : input) {
        ++generation;
        next.clear();
        for (int s : current) {
            const State& state = m_states[s];
            bool accepts = (state.kind == Kind::Byte && state.byte == c) ||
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
    // Match accepts no byte, so it counts only when reached exactly at the end of the input: a
    // pattern for "ab" refuses "abc" because its Match state drops out at the 'c'.
    for (int s : current) {
        if (m_states[s].kind == Kind::Match) {
            return true;
        }
    }
    return false;
}

int Automaton::add(State state) {
    m_states.push_back(state);
    return static_cast<int>(m_states.size()) - 1;
}

void Automaton::patch(const std::vector<std::pair<int, int>>& outs, int target) {
    for (auto [state, which] : outs) {
        (which == 0 ? m_states[state].out : m_states[state].out1) = target;
    }
}

Automaton::Fragment Automaton::epsilon() {
    int s = add({Kind::Epsilon});
    return {s, {{s, 0}}};
}

Automaton::Fragment Automaton::concat(Fragment a, Fragment b) {
    patch(a.outs, b.start);
    return {a.start, std::move(b.outs)};
}

Automaton::Fragment Automaton::literal(std::string_view text) {
    Fragment f = epsilon();
    for (unsigned char c : text) {
        int s = add({Kind::Byte, c});
        f = concat(f, {s, {{s, 0}}});
    }
    return f;
}

Automaton::Fragment Automaton::optional(Fragment f) {
    int s = add({Kind::Split});
    m_states[s].out = f.start;
    f.outs.emplace_back(s, 1);
    return {s, std::move(f.outs)};
}

Automaton::Fragment Automaton::star(Fragment f) {
    int s = add({Kind::Split});
    m_states[s].out = f.start;
    patch(f.outs, s);
    return {s, {{s, 1}}};
}

// Starting at the fragment itself, not at the split, forces one pass before the exit is offered;
// star starts at the split and so may take none.
Automaton::Fragment Automaton::plus(Fragment f) {
    int s = add({Kind::Split});
    m_states[s].out = f.start;
    patch(f.outs, s);
    return {f.start, {{s, 1}}};
}

Automaton::Fragment Automaton::withModifier(Fragment f, Modifier modifier) {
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

Automaton::Fragment Automaton::wildcard(PartType type) {
    if (type == PartType::FullWildcard) {
        int s = add({Kind::Any});
        return star({s, {{s, 0}}});
    }
    int s = add({Kind::AnyExcept});
    return plus({s, {{s, 0}}});
}

// The fragment for one part, in the forms that the Standard's regular expression takes.
Automaton::Fragment Automaton::partFragment(const Part& part) {
    if (part.type == PartType::FixedText) {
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
    // With prefix "/", no suffix and '/' as the delimiter, a segment wildcard takes "/a/b" as "/a"
    // in the first copy and "/b" in the repeat, while "/a//b" fails because the wildcard needs at
    // least one byte between slashes.
    Fragment f =
        concat(concat(concat(literal(part.prefix), wildcard(part.type)), std::move(repeat)),
               literal(part.suffix));
    return part.modifier == Modifier::ZeroOrMore ? optional(std::move(f)) : f;
}

void Automaton::addClosure(std::vector<int>& set, std::vector<unsigned>& marks, unsigned generation,
                           int s) const {
    // The mark also ends cycles of moves that read no byte. A full wildcard with a zero-or-more
    // modifier is a star inside a star, whose two splits point at each other, and would recurse
    // forever without it.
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

velmo::Result<Component> compileComponent(const std::string& input,
                                          const EncodingCallback& encodingCallback,
                                          const Options& options) {
    auto partList = parsePatternString(input, options, encodingCallback);
    if (!partList) {
        return velmo::fail(partList.error());
    }
    return Component{input, Automaton(*partList, options.delimiter)};
}

bool protocolComponentMatchesSpecialScheme(const Component& protocolComponent) {
    // Running the automaton rather than comparing text means that "http{s}?" and "*" count as
    // special too, while an empty pattern does not.
    for (std::string_view scheme : {"ftp", "file", "http", "https", "ws", "wss"}) {
        if (protocolComponent.automaton.matches(scheme)) {
            return true;
        }
    }
    return false;
}

bool hostnamePatternIsAnIPv6Address(std::string_view input) {
    // The size test only affects a lone "[", as the other two openings are two bytes long already.
    return input.size() >= 2 &&
           (input.starts_with('[') || input.starts_with("{[") || input.starts_with("\\["));
}

} // namespace velmo::url::pattern
