/*
 * Marks the menu entries that stay in one forward pass, holding each separator back until a
 * working entry follows it.
 */
#include "shell/core/context_menu.h"

namespace velmo::shell::core {

std::vector<bool> keptMenuEntries(std::span<const MenuEntry> entries) {
    std::vector<bool> kept(entries.size(), false);
    bool afterWorking = false;
    // The separator that would stand before the next working entry, if one comes.
    constexpr std::size_t kNone = static_cast<std::size_t>(-1);
    std::size_t pendingSeparator = kNone;
    for (std::size_t i = 0; i < entries.size(); ++i) {
        switch (entries[i]) {
        case MenuEntry::Working:
            if (pendingSeparator != kNone) {
                kept[pendingSeparator] = true;
                pendingSeparator = kNone;
            }
            kept[i] = true;
            afterWorking = true;
            break;
        case MenuEntry::Separator:
            // Leading separators are skipped, and the first of a run is the one held. Working,
            // Separator, Dead, Separator, Working keeps entries 0, 1 and 4; a trailing separator
            // stays pending and unmarked.
            if (afterWorking && pendingSeparator == kNone) {
                pendingSeparator = i;
            }
            break;
        case MenuEntry::Dead:
            break;
        }
    }
    return kept;
}

} // namespace velmo::shell::core
