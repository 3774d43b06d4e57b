// Shared fixtures of the expense library's tests: a temporary folder, a catcher that turns the
// library's exceptions (thrown by pointer) into plain values, and a small test-only record class
// with its list, standing in for the real record classes.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "cl_exception.h"
#include "db_amount.h"
#include "db_date.h"
#include "db_object.h"
#include "db_object_list.h"

namespace dbtest {

class TempDir {
public:
    TempDir();
    ~TempDir();
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;
    const std::string& path() const { return path_; }
    std::string File(const std::string& name) const { return path_ + "/" + name; }

private:
    std::string path_;
};

// What a library call raised.
struct Raised {
    enum Kind { kNothing, kFile, kMemory, kUser, kIndex, kOther } kind = kNothing;
    int code = 0;  // the file exception's cause or the CIndexException's last status
    bool operator==(const Raised&) const = default;
};
std::ostream& operator<<(std::ostream& out, const Raised& raised);

inline Raised FileError(int cause) {
    return {Raised::kFile, cause};
}
inline Raised IndexError(int status) {
    return {Raised::kIndex, status};
}
inline Raised UserError() {
    return {Raised::kUser, 0};
}

// Runs `action` and reports what it raised, freeing the exception as a handler must.
template <class Action>
Raised Catch(Action&& action);

Raised Classify(CException* e);

template <class Action>
Raised Catch(Action&& action) {
    try {
        action();
    } catch (CException* e) {
        Raised raised = Classify(e);
        e->Delete();
        return raised;
    }
    return {};
}

// The test record: every kind of stored value the real classes use, a reference to another test
// record and one keyed text field. Key number 50, record-type code 77.
//
//   no.  type  bytes 1, 2   width  key   member
//   0    'S'   'N', 'N'     32     0     name
//   1    'S'   'N', 'N'     100    0     note
//   2    'B'   'N', 'N'     4      0     date (packed date)
//   3    'D'   'N', 'N'     8      0     amount
//   4    'L'   'N', 'N'     4      0     count
//   5    'H'   'N', 'N'     2      0     level
//   6    'B'   'N', 'N'     1      0     kind
//   7    'L'   'N', 'N'     4      0     partner (record id)
//   8    'S'   0,   'D'     16     50    label
class CDbTestRecord : public CDbObject {
public:
    static constexpr WORD kKeyNumber = 50;
    static constexpr BYTE kRecordType = 77;
    static constexpr int kNameWidth = 32;
    static constexpr int kNoteWidth = 100;
    static constexpr int kLabelWidth = 16;

    explicit CDbTestRecord(CDbDataFile* dataFile);

    // Sort mode 1: by name (case-sensitive); else by record id.
    int Compare(const CDbObject* other, short sortMode) const override;
    void ResolveRefs() override;
    IdxFieldDesc* GetImage(int mode) override;
    BYTE GetRecordType() const override { return kRecordType; }
    WORD GetKeyNumber() const override { return kKeyNumber; }
    void Clear() override;
    void ReserveBuffers() override;
    void AfterLoad() override;
    void CollectRefs(CDbRefArray& refs) override;

    void SetPartner(CDbTestRecord* partner);

    // The class's static image, for tests that check it is never changed.
    static const IdxFieldDesc* StaticImage();

    CString name;
    CString note;
    CDbDate date;
    CDbAmount amount;
    LONG count = 0;
    short level = 0;
    BYTE kind = 0;
    LONG hasPartner = 0;
    CDbRefTo<CDbTestRecord> partner;
    CString label;

    // The list ResolveRefs looks partners up in.
    static CDbObjectList* resolveList;
};

class CDbTestRecordList : public CDbObjectList {
public:
    CDbTestRecordList(CDbDataFile* dataFile, BOOL ownsElements, short sortMode = 0)
        : CDbObjectList(dataFile, ownsElements, "Test List", sortMode) {}
    CDbObject* NewElement() override { return new CDbTestRecord(m_dataFile); }
};

// Direct engine access for setting up and inspecting files independently of the library.
// Each call opens the file exclusively, does its work and closes it; false on any failure.
bool CreateEngineFile(const std::string& path);
bool SetUserData(const std::string& path, const std::vector<std::uint8_t>& bytes);
std::vector<std::uint8_t> GetUserData(const std::string& path);
bool AddRawRecord(const std::string& path, WORD keyNumber, std::uint32_t position,
                  const std::vector<std::uint8_t>& bytes);
// The stored bytes of the entry (key number, four zero bytes, position); empty when missing.
std::vector<std::uint8_t> GetRawRecord(const std::string& path, WORD keyNumber, std::uint32_t position);

// Layout checksum computed from the descriptor bytes as the format defines it, independent of the
// engine: for bytes 0, 1, 2 and 5 of each descriptor, signed, s = (s + byte) << 1 in 16 bits.
std::uint16_t LayoutChecksumByHand(const std::vector<std::vector<std::int8_t>>& descriptorBytes);
// Body checksum over bytes 4.. of a typed record, bytes taken as signed, as the format defines it.
std::uint16_t BodyChecksumByHand(const std::vector<std::uint8_t>& record);

}  // namespace dbtest
