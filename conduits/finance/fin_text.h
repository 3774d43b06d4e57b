// Texts from the handheld on their way into QIF lines, text files and posting records: each one
// becomes exactly one field of one line, whatever characters it holds.
#pragma once
#include <string>

namespace finance {

// Line breaks, tabs and every other control character become a blank, so a text cannot end
// its line and start another one (such as a forged "^" or "D" line).
std::string OneLineText(const std::string& text);

// A category or class of a QIF "L" or "S" line: one line, and "/" (which separates the class)
// becomes "-", so a category cannot forge a class.
std::string QifCategoryText(const std::string& text);

// A value of a posting record ("key=value<*>"): one line, and the line end "<*>" cannot occur.
std::string PostingValueText(const std::string& text);

}  // namespace finance
