// SHA-256 of a byte string, as lower-case hex (the posting library keeps only a password's hash).
#pragma once
#include <string>
#include <string_view>

namespace postshim {

std::string Sha256Hex(std::string_view data);

}  // namespace postshim
