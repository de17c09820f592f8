// The installer-name sanitiser and the two kind tables. Whatever name the panel offers, the
// file the download goes to must stay inside the update folder and be a plain name: no
// separator, no NUL, no leading or trailing dot (so neither "." nor ".." nor a hidden file), at
// most 128 characters from [A-Za-z0-9._-]. And the kind that decides how the finished file is
// started must follow the suffix table, whatever the letter case.

#include "fuzz/fuzz_check.h"
#include "update/installer_name.h"

#include <string>

namespace {

using velmo::fuzz::printable;
using velmo::update::InstallerKind;

bool isKept(char c) {
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '.' ||
           c == '_' || c == '-';
}

std::string lower(std::string_view text) {
    std::string out;
    for (char c : text)
        out += (c >= 'A' && c <= 'Z') ? static_cast<char>(c + ('a' - 'A')) : c;
    return out;
}

std::optional<InstallerKind> downloadKindRule(std::string_view name) {
    const std::string l = lower(name);
    if (l.ends_with(".exe") || l.ends_with(".msi"))
        return InstallerKind::Program;
    if (l.ends_with(".appimage"))
        return InstallerKind::AppImage;
    if (l.ends_with(".deb"))
        return InstallerKind::Package;
    return std::nullopt;
}

InstallerKind handOffKindRule(std::string_view name) {
    const std::string l = lower(name);
    if (l.ends_with(".exe") || l.ends_with(".msi"))
        return InstallerKind::Program;
    if (l.ends_with(".appimage"))
        return InstallerKind::AppImage;
    return InstallerKind::Package;
}

// True when every character of `part` occurs in `whole` in the same order.
bool isSubsequence(std::string_view part, std::string_view whole) {
    std::size_t at = 0;
    for (char c : part) {
        at = whole.find(c, at);
        if (at == std::string_view::npos)
            return false;
        ++at;
    }
    return true;
}

void checkKinds(std::string_view name, std::string_view input) {
    VELMO_FUZZ_CHECK(velmo::update::installerKind(name) == downloadKindRule(name),
                     "installerKind of " + printable(name) + " (from " + printable(input) + ")");
    VELMO_FUZZ_CHECK(velmo::update::handOffKind(name) == handOffKindRule(name),
                     "handOffKind of " + printable(name) + " (from " + printable(input) + ")");
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view input = velmo::fuzz::asText(data, size);
    // The tables are also asked about names nobody sanitised: the hand-off sees file names too.
    checkKinds(input, input);

    auto sanitised = velmo::update::sanitiseInstallerName(input);
    if (!sanitised) {
        VELMO_FUZZ_CHECK(sanitised.error() == velmo::update::kBadInstallerName,
                         "failure text " + printable(sanitised.error()) + " for " +
                             printable(input));
        // A name that is already plain and short enough has nothing to be refused for.
        bool plain = !input.empty() && input.size() <= velmo::update::kMaxInstallerNameLength &&
                     input.front() != '.' && input.back() != '.';
        for (char c : input)
            plain = plain && isKept(c);
        VELMO_FUZZ_CHECK(!plain, "plain name refused: " + printable(input));
        return 0;
    }

    const std::string& name = *sanitised;
    const auto detail = [&] { return printable(input) + " became " + printable(name); };
    VELMO_FUZZ_CHECK(!name.empty() && name.size() <= velmo::update::kMaxInstallerNameLength,
                     detail());
    VELMO_FUZZ_CHECK(name.front() != '.' && name.back() != '.', detail());
    for (char c : name)
        VELMO_FUZZ_CHECK(isKept(c), detail());
    // Nothing is made up: the name is taken, in order, from what follows the last separator.
    const std::size_t separator = input.find_last_of("/\\");
    const std::string_view last =
        separator == std::string_view::npos ? input : input.substr(separator + 1);
    VELMO_FUZZ_CHECK(isSubsequence(name, last), detail());
    // Sanitising a sanitised name changes nothing.
    auto again = velmo::update::sanitiseInstallerName(name);
    VELMO_FUZZ_CHECK(again && *again == name, detail() + ", then changed again");

    checkKinds(name, input);
    return 0;
}
