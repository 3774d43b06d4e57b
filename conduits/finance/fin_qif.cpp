/*
 * Writes one line of text to a file and flushes it, failing when either step fails.
 */
#include "fin_qif.h"

namespace finance {

bool WriteTextLine(hhs::TextFile& file, const std::string& text) {
    return file.Write(text) && file.Flush();
}

}  // namespace finance
