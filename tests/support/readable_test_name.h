// Names for the cases of parameterised tests, made from the case's own description so they are
// readable and the same on every run (`ctest -R` and rerunning one failed case depend on it).
//
//   INSTANTIATE_TEST_SUITE_P(Cases, LineEndings, ::testing::Values(...),
//                            testsupport::NameFromField<&LineCase::what>());
#pragma once

#include <cctype>
#include <string>
#include <string_view>

namespace testsupport {

// "a 120-character line still joins" -> "A120CharacterLineStillJoins": letters, digits and '_' stay,
// every other character starts a new word with a capital; a run of more than eight equal
// characters becomes the character and its count ("nnnn...n_9" -> "N29_9"); empty -> "Empty".
inline std::string ReadableTestName(std::string_view text) {
    std::string name;
    bool capitalNext = true;
    for (std::size_t i = 0; i < text.size();) {
        const unsigned char c = static_cast<unsigned char>(text[i]);
        std::size_t run = 1;
        while (i + run < text.size() && text[i + run] == text[i]) ++run;
        if (c == '\'') {  // "record's" -> "Records"
            i += run;
            continue;
        }
        if (!std::isalnum(c) && c != '_') {
            capitalNext = true;
            i += run;
            continue;
        }
        const char shown = capitalNext ? static_cast<char>(std::toupper(c)) : static_cast<char>(c);
        capitalNext = false;
        if (run > 8) {
            name += shown;
            name += std::to_string(run);
        } else {
            name += shown;
            name.append(run - 1, static_cast<char>(c));
        }
        i += run;
    }
    return name.empty() ? "Empty" : name;
}

// A name generator that names each case after one of its text fields.
template <auto Field>
struct NameFromField {
    template <class Info>
    std::string operator()(const Info& info) const {
        return ReadableTestName(info.param.*Field);
    }
};

}  // namespace testsupport
