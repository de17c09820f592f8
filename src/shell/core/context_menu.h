#pragma once

// Which entries of a page's context menu stay once those that do nothing here are taken out,
// so that the menu a user opens has neither dead entries nor stray separators.

#include <span>
#include <vector>

namespace velmo::shell::core {

enum class MenuEntry {
    // An entry that works here: navigation, reload, copy, paste, select all, spelling.
    Working,
    // An entry that would do nothing: a new window, a download, saving, the inspector.
    Dead,
    Separator,
};

// For each entry, whether it stays: every working entry, and a separator only between two of
// them, one where several would meet.
std::vector<bool> keptMenuEntries(std::span<const MenuEntry> entries);

} // namespace velmo::shell::core
