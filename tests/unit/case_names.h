#pragma once

// Names for the cases of parameterised suites, made from each case's own text, so that a test
// name says which case it is and stays the same from one build to the next.

#include <cctype>
#include <string>
#include <string_view>

namespace velmo::testing {

// Letters and digits of `text` kept, every other run of bytes one '_', at most 40 characters,
// then the case's index, which keeps two cases that read alike apart.
inline std::string caseName(std::string_view text, std::size_t index) {
    std::string name;
    for (const char c : text) {
        if (name.size() >= 40)
            break;
        if (std::isalnum(static_cast<unsigned char>(c)))
            name += c;
        else if (name.empty() || name.back() != '_')
            name += '_';
    }
    if (!name.empty() && name.back() != '_')
        name += '_';
    return name + std::to_string(index);
}

// A name generator that names each case by the text in its member `Member`.
template <auto Member> struct NamedBy {
    template <typename Info> std::string operator()(const Info& info) const {
        return caseName(info.param.*Member, info.index);
    }
};

// A name generator for suites whose parameter is the text itself.
struct NamedByText {
    template <typename Info> std::string operator()(const Info& info) const {
        return caseName(info.param, info.index);
    }
};

} // namespace velmo::testing
