// What the empty template data file "TBX.DAT" holds. TBXCreate copies the template to make a new
// expense data file, so the template carries what the exported functions need in a new file:
//   - the file header (format 3.0, no password);
//   - the file preferences record, whose current folder is the one folder;
//   - one folder, "Main Folder";
//   - one export label per expense-type code that the library looks labels up by (the codes of
//     the handheld types and of the merchant-class defaults), the code-109 label marked default;
//   - one expense type per such code, under its label: the type that the merchant-class defaults
//     pick (codes 100, 102, 104, 106, 109, 110, 117, 118, 119, 120 and handheld types 3, 7, 11, 12,
//     13), and the split type of code 112 that itemized transactions take.
#pragma once

#include <cstddef>
#include <cstdint>

namespace tbx {

inline constexpr const char kTemplateFileName[] = "TBX.DAT";
inline constexpr const char kTemplateFolderName[] = "Main Folder";
inline constexpr std::uint8_t kSplitTypeCode = 112;
inline constexpr std::uint16_t kDefaultLabelCode = 109;

struct TemplateExpenseType {
    std::uint8_t typeCode;      // the desktop code; also the code of its export label
    std::uint8_t handheldType;  // 0..15; 14 where no handheld type maps to the code
    const char* name;           // at most 15 characters; also the label's name
};

inline constexpr TemplateExpenseType kTemplateExpenseTypes[] = {
    {100, 0, "Travel"},  {101, 1, "Meals"},      {102, 6, "Car Hire"},  {103, 4, "Dining"},
    {104, 15, "Events"}, {106, 14, "Fuel"},      {107, 13, "Presents"}, {108, 5, "Hotels"},
    {109, 9, "General"}, {110, 10, "Distance"},  {111, 8, "Snacks"},    {112, 11, "Split"},
    {114, 14, "Sundry"}, {117, 14, "Car Parks"}, {118, 14, "Cabs"},     {119, 7, "Phone"},
    {120, 2, "Rail"},    {124, 12, "Road Fees"}, {125, 3, "Office"},
};
inline constexpr std::size_t kTemplateExpenseTypeCount =
    sizeof kTemplateExpenseTypes / sizeof kTemplateExpenseTypes[0];

// Writes a new template at `path` (an existing file there is replaced only once the new one is
// complete). Returns false, with a message on stderr, when it cannot be written.
bool WriteTemplateFile(const char* path);

}  // namespace tbx
