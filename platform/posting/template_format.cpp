/*
 * Checks an extraction template against the conversions it must contain, then fills it by building
 * the text directly. TemplateMatches walks the '%' pairs in order against a kind string.
 * FillTemplate substitutes each argument's text in turn, so it should only be given a template
 * that passed the check.
 */
#include "template_format.h"

#include <cstring>

namespace postshim {

// "%d of %s" matches "ds" but not "sd". A lone '%' at the end reaches the terminator, which
// matches no kind, so the template is refused.
bool TemplateMatches(const char* tpl, const char* kinds) {
    if (!tpl || !kinds) return false;
    std::size_t next = 0;
    const std::size_t count = std::strlen(kinds);
    for (const char* p = tpl; *p; ++p) {
        if (*p != '%') continue;
        ++p;
        if (*p == '%') continue;
        if (next >= count || *p != kinds[next]) return false;
        ++next;
    }
    return next == count;
}

std::string FillTemplate(const std::string& tpl, const std::vector<TemplateArg>& args) {
    std::string out;
    std::size_t next = 0;
    for (std::size_t i = 0; i < tpl.size(); ++i) {
        // A '%' that is the last character is copied as it stands. A conversion with no argument
        // left adds nothing.
        if (tpl[i] != '%' || i + 1 >= tpl.size()) {
            out.push_back(tpl[i]);
            continue;
        }
        const char kind = tpl[++i];
        if (kind == '%') {
            out.push_back('%');
        } else if (next < args.size()) {
            const TemplateArg& arg = args[next++];
            if (const long* number = std::get_if<long>(&arg)) {
                out += std::to_string(*number);
            } else {
                out += std::get<std::string>(arg);
            }
        }
    }
    return out;
}

}  // namespace postshim
