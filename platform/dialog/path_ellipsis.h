// Shortening a path for a one-line text that is too narrow for it, as a static control with
// SS_PATHELLIPSIS shows it: the middle gives way to "...", so both the start of the path and the
// folder it ends in stay in view ("/home/ann/.../Scribbet!/Incoming" rather than ".../Incomin").
#pragma once
#include <functional>
#include <string>

namespace hhs::dialog {

// Width of a text in the units of the `width` argument below (pixels when drawing).
using TextWidth = std::function<int(const std::string& text)>;

// `path` as it fits in `width`: unchanged when it fits; else as much of its start as fits, "..."
// and its last name (from the last '/'); when even "..." and the last name are too wide, "..." and
// as much of the end of the last name as fits. Never splits a UTF-8 character.
std::string ShortenPathInMiddle(const std::string& path, int width, const TextWidth& measure);

}  // namespace hhs::dialog
