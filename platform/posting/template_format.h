// The extraction templates: checked against the conversions each one must have, then filled in
// without handing a caller's text to printf.
#pragma once
#include <string>
#include <variant>
#include <vector>

namespace postshim {

using TemplateArg = std::variant<long, std::string>;

// TRUE when `tpl` holds exactly the conversions of `kinds` in order ('d' for %d, 's' for %s)
// and otherwise only plain characters and "%%".
bool TemplateMatches(const char* tpl, const char* kinds);

// Fills a template that TemplateMatches accepted with `args` (a long for %d, a text for %s).
std::string FillTemplate(const std::string& tpl, const std::vector<TemplateArg>& args);

}  // namespace postshim
