#include "update/installer_name.h"

#include <array>

namespace velmo::update {
namespace {

struct SuffixKind {
    std::string_view suffix;
    InstallerKind kind;
};

// Tried in this order; the first suffix that matches decides.
constexpr std::array kDownloadKinds{
    SuffixKind{".exe", InstallerKind::Program},
    SuffixKind{".msi", InstallerKind::Program},
    SuffixKind{".appimage", InstallerKind::AppImage},
    SuffixKind{".deb", InstallerKind::Package},
};

// The hand-off table has no row for packages: every name that matches none of these rows is
// opened with the desktop's handler.
constexpr std::array kHandOffKinds{
    SuffixKind{".exe", InstallerKind::Program},
    SuffixKind{".msi", InstallerKind::Program},
    SuffixKind{".appimage", InstallerKind::AppImage},
};

constexpr bool isKeptCharacter(char c) {
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' ||
           c == '.' || c == '_';
}

template <std::size_t N>
std::optional<InstallerKind> matchSuffix(const std::array<SuffixKind, N>& table,
                                         std::string_view name) {
    const std::string lower = asciiLower(name);
    for (const SuffixKind& row : table) {
        if (std::string_view(lower).ends_with(row.suffix))
            return row.kind;
    }
    return std::nullopt;
}

} // namespace

std::string asciiLower(std::string_view text) {
    std::string lower(text);
    for (char& c : lower) {
        if (c >= 'A' && c <= 'Z')
            c = static_cast<char>(c - 'A' + 'a');
    }
    return lower;
}

Result<std::string> sanitiseInstallerName(std::string_view filename) {
    const std::size_t separator = filename.find_last_of("/\\");
    const std::string_view last =
        separator == std::string_view::npos ? filename : filename.substr(separator + 1);

    std::string kept;
    kept.reserve(last.size());
    for (char c : last) {
        if (isKeptCharacter(c))
            kept.push_back(c);
    }

    const std::size_t first = kept.find_first_not_of('.');
    if (first == std::string::npos)
        return fail(std::string(kBadInstallerName));
    const std::size_t end = kept.find_last_not_of('.') + 1;
    std::string name = kept.substr(first, end - first);
    if (name.size() > kMaxInstallerNameLength)
        return fail(std::string(kBadInstallerName));
    return name;
}

std::optional<InstallerKind> installerKind(std::string_view sanitisedName) {
    return matchSuffix(kDownloadKinds, sanitisedName);
}

InstallerKind handOffKind(std::string_view fileName) {
    return matchSuffix(kHandOffKinds, fileName).value_or(InstallerKind::Package);
}

} // namespace velmo::update
