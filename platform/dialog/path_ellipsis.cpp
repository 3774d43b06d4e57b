#include "path_ellipsis.h"

#include <vector>

namespace hhs::dialog {
namespace {

constexpr const char* kEllipsis = "...";

bool StartsCharacter(unsigned char c) {
    return (c & 0xC0) != 0x80;  // not a UTF-8 continuation byte
}

// The positions in [from, to] at which a character starts (and `to` itself), ascending.
std::vector<std::size_t> CharacterBoundaries(const std::string& text, std::size_t from, std::size_t to) {
    std::vector<std::size_t> cuts;
    for (std::size_t i = from; i < to; ++i)
        if (StartsCharacter(static_cast<unsigned char>(text[i]))) cuts.push_back(i);
    cuts.push_back(to);
    return cuts;
}

// The last index of `cuts` for which `fits` holds, or -1; `fits` holds for a prefix of the indices
// (true up to some point, false after).
long LastFitting(const std::vector<std::size_t>& cuts, const std::function<bool(std::size_t)>& fits) {
    long low = 0, high = static_cast<long>(cuts.size()) - 1, found = -1;
    while (low <= high) {
        const long middle = (low + high) / 2;
        if (fits(cuts[static_cast<std::size_t>(middle)])) {
            found = middle;
            low = middle + 1;
        } else {
            high = middle - 1;
        }
    }
    return found;
}

}  // namespace

std::string ShortenPathInMiddle(const std::string& path, int width, const TextWidth& measure) {
    if (measure(path) <= width) return path;
    // The last name begins at the last '/' that is not the path's final character.
    std::size_t tailStart = path.size() > 1 ? path.rfind('/', path.size() - 2) : std::string::npos;
    if (tailStart == std::string::npos) tailStart = 0;
    const std::string tail = path.substr(tailStart);

    // Keep the longest start that leaves room for "..." and the last name.
    const std::vector<std::size_t> heads = CharacterBoundaries(path, 0, tailStart);
    const long head = LastFitting(
        heads, [&](std::size_t cut) { return measure(path.substr(0, cut) + kEllipsis + tail) <= width; });
    if (head >= 0) return path.substr(0, heads[static_cast<std::size_t>(head)]) + kEllipsis + tail;

    // Not even the last name fits: as much of its end as does. Suffixes are tried from the longest,
    // so the fitting ones are at the end of the list; reversed, they come first.
    std::vector<std::size_t> starts = CharacterBoundaries(tail, 0, tail.size());
    std::vector<std::size_t> fromShortest(starts.rbegin(), starts.rend());
    const long shortest = LastFitting(
        fromShortest, [&](std::size_t cut) { return measure(kEllipsis + tail.substr(cut)) <= width; });
    if (shortest < 0) return kEllipsis;
    return kEllipsis + tail.substr(fromShortest[static_cast<std::size_t>(shortest)]);
}

}  // namespace hhs::dialog
