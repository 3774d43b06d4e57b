/*
 * Backs the shared test helpers. TempDir makes a folder with mkdtemp and removes it recursively
 * when destroyed. Classify turns a thrown library exception into a Raised value. The test record
 * binds its members into one static field image and resolves its partner through a static list.
 * Each engine helper opens the file for one call and closes it again. The by-hand checksums
 * recompute the format's 16-bit sums without the engine, so tests can compare the two.
 */
#include "db_test_support.h"

#include <cstdlib>
#include <filesystem>
#include <ostream>

#include "db_data_file.h"
#include "indexfile.h"

namespace dbtest {

TempDir::TempDir() {
    std::string pattern = (std::filesystem::temp_directory_path() / "expensedb-XXXXXX").string();
    char* made = mkdtemp(pattern.data());
    // When mkdtemp fails, path_ stays empty. The destructor then removes nothing, and File returns
    // "/" followed by the name.
    path_ = made != nullptr ? made : "";
}

TempDir::~TempDir() {
    std::error_code ignored;
    if (!path_.empty()) std::filesystem::remove_all(path_, ignored);
}

Raised Classify(CException* e) {
    // Index and file exceptions are checked first with dynamic_cast because they carry a code.
    // Memory and user exceptions are matched by runtime class and carry code 0.
    if (auto* index = dynamic_cast<CIndexException*>(e)) return {Raised::kIndex, index->m_lastStatus};
    if (auto* file = dynamic_cast<CFileException*>(e)) return {Raised::kFile, file->m_cause};
    if (e->IsKindOf(RUNTIME_CLASS(CMemoryException))) return {Raised::kMemory, 0};
    if (e->IsKindOf(RUNTIME_CLASS(CUserException))) return {Raised::kUser, 0};
    return {Raised::kOther, 0};
}

std::ostream& operator<<(std::ostream& out, const Raised& raised) {
    static const char* const names[] = {"nothing",        "file exception",  "memory exception",
                                        "user exception", "CIndexException", "other exception"};
    // The names follow the order of the Kind enum, so a kind is its own index; kIndex, at 4,
    // prints "CIndexException".
    return out << names[raised.kind] << " (" << raised.code << ")";
}

CDbObjectList* CDbTestRecord::resolveList = nullptr;

namespace {

// There is one descriptor per stored field, in record order, closed by the 'E' entry. A single
// static array serves every test record, and each GetImage call binds it to the members of the
// record that called it.
IdxFieldDesc testImage[] = {
    {'S', 'N', 'N', CDbTestRecord::kNameWidth, 0, nullptr},
    {'S', 'N', 'N', CDbTestRecord::kNoteWidth, 0, nullptr},
    {'B', 'N', 'N', 4, 0, nullptr},
    {'D', 'N', 'N', 8, 0, nullptr},
    {'L', 'N', 'N', 4, 0, nullptr},
    {'H', 'N', 'N', 2, 0, nullptr},
    {'B', 'N', 'N', 1, 0, nullptr},
    {'L', 'N', 'N', 4, 0, nullptr},
    {'S', 0, 'D', CDbTestRecord::kLabelWidth, 50, nullptr},
    {'E', 0, 0, 0, 0, nullptr},
};

}  // namespace

CDbTestRecord::CDbTestRecord(CDbDataFile* dataFile) : CDbObject(dataFile) {
    Clear();
}

const IdxFieldDesc* CDbTestRecord::StaticImage() {
    return testImage;
}

int CDbTestRecord::Compare(const CDbObject* other, short sortMode) const {
    // Any sort mode other than 1 falls back to the base comparison.
    if (sortMode != 1) return CDbObject::Compare(other, sortMode);
    return name.Compare(static_cast<const CDbTestRecord*>(other)->name);
}

void CDbTestRecord::ResolveRefs() {
    // A stored id of 0 means no partner, and without resolveList there is nothing to search. When
    // an id is not found, the record is marked with 1 instead of failing.
    const LONG id = partner.GetStoredId();
    if (id == 0 || resolveList == nullptr) return;
    if (CDbObject* found = resolveList->FindById(id)) {
        SetPartner(static_cast<CDbTestRecord*>(found));
    } else {
        SetMark(1);
    }
}

IdxFieldDesc* CDbTestRecord::GetImage(int mode) {
    BindText(testImage[0], name, mode);
    BindText(testImage[1], note, mode);
    BindValue(testImage[2], date.Slot());
    BindValue(testImage[3], amount.ValueSlot());
    BindValue(testImage[4], &count);
    BindValue(testImage[5], &level);
    BindValue(testImage[6], &kind);
    BindRef(testImage[7], partner);
    BindText(testImage[8], label, mode);
    return testImage;
}

// Resets every member to its empty value, including hasPartner. A cleared record therefore reports
// no references.
void CDbTestRecord::Clear() {
    CDbObject::Clear();
    name.Empty();
    note.Empty();
    date = CDbDate();
    amount = CDbAmount(0.0);
    count = 0;
    level = 0;
    kind = 0;
    hasPartner = 0;
    partner.Reset();
    label.Empty();
}

void CDbTestRecord::ReserveBuffers() {
    ReserveText(name, kNameWidth);
    ReserveText(note, kNoteWidth);
    ReserveText(label, kLabelWidth);
}

void CDbTestRecord::AfterLoad() {
    FinishText(name);
    FinishText(note);
    FinishText(label);
}

// The partner is reported only once hasPartner is set. SetPartner sets it for a non-null object,
// and Clear resets it.
void CDbTestRecord::CollectRefs(CDbRefArray& refs) {
    refs.clear();
    if (hasPartner) refs.push_back(&partner);
}

void CDbTestRecord::SetPartner(CDbTestRecord* object) {
    partner.Set(object);
    // Passing null changes the reference but leaves hasPartner as it was.
    if (object != nullptr) hasPartner = 1;
}

namespace {

const IdxKeyDesc kKeys[] = {{5, 0, nullptr}, {6, 0, nullptr}, {0, 0, nullptr}};
const std::uint8_t kZeroKey[4] = {0, 0, 0, 0};

// An engine file opened for the length of one helper call.
class EngineFile {
public:
    explicit EngineFile(const std::string& path, bool create = false) {
        // The status is kept so that the destructor closes only a file that actually opened.
        status_ = create ? IdxCreateWithBuffer(&block_, path.c_str(), buffer_, sizeof buffer_, 'E', 1, kKeys)
                         : IdxOpenWithBuffer(&block_, path.c_str(), buffer_, sizeof buffer_, 'E', 2, kKeys);
    }
    ~EngineFile() {
        if (status_ == IDX_OK) IdxClose(&block_);
    }
    bool ok() const { return status_ == IDX_OK; }
    IdxFile* block() { return &block_; }
    std::uint8_t* buffer() { return buffer_; }

private:
    IdxFile block_{};
    std::uint8_t buffer_[1024];
    IdxStatus status_;
};

}  // namespace

bool CreateEngineFile(const std::string& path) {
    EngineFile file(path, true);
    return file.ok();
}

bool SetUserData(const std::string& path, const std::vector<std::uint8_t>& bytes) {
    EngineFile file(path);
    return file.ok() &&
           IdxWriteUserData(file.block(), bytes.data(), static_cast<std::int32_t>(bytes.size())) == IDX_OK;
}

std::vector<std::uint8_t> GetUserData(const std::string& path) {
    EngineFile file(path);
    std::uint8_t bytes[128];
    if (!file.ok() || IdxReadUserData(file.block(), bytes, sizeof bytes) != IDX_OK) return {};
    // The engine's reported user-data length decides how many bytes of the buffer are returned.
    return std::vector<std::uint8_t>(bytes, bytes + file.block()->fullLength);
}

bool AddRawRecord(const std::string& path, WORD keyNumber, std::uint32_t position,
                  const std::vector<std::uint8_t>& bytes) {
    EngineFile file(path);
    return file.ok() && IdxAddKey(file.block(), keyNumber, kZeroKey, position, bytes.data(),
                                  static_cast<std::int32_t>(bytes.size())) == IDX_OK;
}

std::vector<std::uint8_t> GetRawRecord(const std::string& path, WORD keyNumber, std::uint32_t position) {
    EngineFile file(path);
    if (!file.ok()) return {};
    // The entry is found by key number, four zero key bytes and the position. The returned bytes
    // are as many as the engine reports as the record length.
    if (IdxFindKey(file.block(), keyNumber, kZeroKey, position, file.buffer(), 1024) != IDX_OK) return {};
    return std::vector<std::uint8_t>(file.buffer(), file.buffer() + file.block()->length);
}

std::uint16_t LayoutChecksumByHand(const std::vector<std::vector<std::int8_t>>& descriptorBytes) {
    std::uint16_t s = 0;
    for (const auto& bytes : descriptorBytes) {
        // Each byte is added as a signed value and the sum is shifted left, wrapping in 16 bits.
        // Example: bytes 1 then 2 give (0+1)<<1 = 2, then (2+2)<<1 = 8. A lone -1 gives -2, which
        // is 0xFFFE.
        for (std::int8_t b : bytes) s = static_cast<std::uint16_t>((s + b) << 1);
    }
    return s;
}

std::uint16_t BodyChecksumByHand(const std::vector<std::uint8_t>& record) {
    std::uint16_t s = 0;
    // Bytes 0 to 3 are left out; the sum starts at byte 4.
    for (std::size_t i = 4; i < record.size(); ++i) {
        s = static_cast<std::uint16_t>((s + static_cast<std::int8_t>(record[i])) << 1);
    }
    return s;
}

}  // namespace dbtest
