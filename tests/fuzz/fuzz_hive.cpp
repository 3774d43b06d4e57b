// Registry hive files on any input. A text that parses writes back to a text that parses to the
// same hive and writes back to itself; one that does not names a line of the text as the first
// bad one.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "hive_file.h"

namespace {

bool SameHive(const hhs::registry::Hive& a, const hhs::registry::Hive& b) {
    if (a.keys.size() != b.keys.size()) return false;
    for (auto ia = a.keys.begin(), ib = b.keys.begin(); ia != a.keys.end(); ++ia, ++ib) {
        if (ia->first != ib->first || ia->second.path != ib->second.path ||
            ia->second.values.size() != ib->second.values.size())
            return false;
        for (auto va = ia->second.values.begin(), vb = ib->second.values.begin();
             va != ia->second.values.end(); ++va, ++vb)
            if (va->first != vb->first || va->second.name != vb->second.name ||
                va->second.type != vb->second.type || va->second.data != vb->second.data)
                return false;
    }
    return true;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string text(reinterpret_cast<const char*>(data), size);
    hhs::registry::Hive hive;
    std::size_t badLine = 0;
    if (!hhs::registry::ParseHive(text, hive, &badLine)) {
        std::size_t lines = 1;
        for (char c : text) lines += c == '\n' ? 1 : 0;
        if (badLine < 1 || badLine > lines) std::abort();
        return 0;
    }
    const std::string written = hhs::registry::SerializeHive(hive);
    hhs::registry::Hive again;
    if (!hhs::registry::ParseHive(written, again, &badLine) || !SameHive(hive, again)) std::abort();
    if (hhs::registry::SerializeHive(again) != written) std::abort();
    return 0;
}
