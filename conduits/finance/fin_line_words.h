// Words of the finance conduit's log lines that agree with a count.
#pragma once
#include <cstddef>

namespace finance {

// "goes" for one, "go" for any other count.
inline const char* GoOrGoes(std::size_t n) {
    return n == 1 ? "goes" : "go";
}

// "it" for one, "them" for any other count.
inline const char* ItOrThem(std::size_t n) {
    return n == 1 ? "it" : "them";
}

}  // namespace finance
