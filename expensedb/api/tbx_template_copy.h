// Copying the empty template data file to a new data file, through the file layer.
#pragma once
#include <string>

namespace tbx {

// True when the template can be opened for reading.
bool TemplateExists(const std::string& templatePath);

// Copies the template over `target` (an existing file is replaced). The copy is written to a
// temporary file beside the target, flushed, and renamed over it, so a failed copy leaves the
// target as it was and no half-written file under its name; then the folder is flushed, so the new
// name survives a power cut (a failed folder flush fails the copy, the template then under the name).
bool CopyTemplate(const std::string& templatePath, const std::string& target);

}  // namespace tbx
