/*
 * Replaces control bytes with blanks, then, on top of that, removes the QIF class separator or the
 * posting line end so a text stays one field.
 */
#include "fin_text.h"

namespace finance {

std::string OneLineText(const std::string& text) {
    std::string out = text;
    for (char& c : out) {
        const auto u = static_cast<unsigned char>(c);
        if (u < 0x20 || u == 0x7F) c = ' ';
    }
    return out;
}

std::string QifCategoryText(const std::string& text) {
    std::string out = OneLineText(text);
    for (char& c : out)
        if (c == '/') c = '-';
    return out;
}

std::string PostingValueText(const std::string& text) {
    std::string out = OneLineText(text);
    // Each match's '*' becomes '+' ("a<*>b" turns into "a<+>b"), so the next search can restart at
    // the same spot and still move on.
    for (std::size_t at = out.find("<*>"); at != std::string::npos; at = out.find("<*>", at))
        out[at + 1] = '+';
    return out;
}

}  // namespace finance
