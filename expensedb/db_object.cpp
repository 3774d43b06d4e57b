#include "db_object.h"

#include <algorithm>
#include <cstring>
#include <list>
#include <string>
#include <vector>

#include "db_engine.h"

IMPLEMENT_DYNAMIC(CDbObject, CObject)

namespace {

// Key value of every object-model entry: the entries of a key number differ only by their record
// position, the record id.
const std::uint8_t kRecordKeyValue[4] = {0, 0, 0, 0};

// A working copy of a record image (up to and including its 'E' entry), so that neither the
// engine's unpack nor a cut text ever changes the class's static image. Every image of the record
// classes fits the inline room, so a load or a store allocates nothing for it.
class ImageCopy {
public:
    explicit ImageCopy(const IdxFieldDesc* image) {
        std::size_t count = 1;
        while (image[count - 1].type != 'E') ++count;
        if (count > kInline) {
            m_heap.assign(image, image + count);
            m_data = m_heap.data();
        } else {
            std::copy(image, image + count, m_inline);
            m_data = m_inline;
        }
        m_count = count;
    }
    ImageCopy(const ImageCopy&) = delete;
    ImageCopy& operator=(const ImageCopy&) = delete;

    IdxFieldDesc* data() { return m_data; }
    IdxFieldDesc* begin() { return m_data; }
    IdxFieldDesc* end() { return m_data + m_count; }

private:
    static constexpr std::size_t kInline = 48;
    IdxFieldDesc m_inline[kInline];
    std::vector<IdxFieldDesc> m_heap;
    IdxFieldDesc* m_data = nullptr;
    std::size_t m_count = 0;
};

}  // namespace

CDbObject* CDbRef::Get(BOOL allowEmpty) const {
    if (m_object == nullptr && !allowEmpty) ThrowUserException();
    return m_object;
}

void CDbRef::Set(CDbObject* object) {
    m_object = object;
    m_storedId = object != nullptr ? object->GetRecordId() : 0;
}

void CDbRef::RefreshId() {
    m_storedId = m_object != nullptr ? m_object->GetRecordId() : 0;
}

CDbObject::CDbObject(CDbDataFile* dataFile) : dataFile(dataFile), valid(0), recordId(0), mark(0) {}

void CDbObject::Validate() {
    if (valid == 0) CDbDataFile::ReportError(DB_ERR_INVALID_RECORD);
}

int CDbObject::Compare(const CDbObject* other, short /*sortMode*/) const {
    if (recordId < other->recordId) return -1;
    return recordId == other->recordId ? 0 : 1;
}

void CDbObject::Clear() {
    valid = 0;
    recordId = 0;
    mark = 0;
}

void CDbObject::RefsToIds(const CDbRefArray& refs) {
    for (CDbRef* ref : refs) ref->RefreshId();
}

void CDbObject::IdsToRefs(const CDbRefArray& /*refs*/) {}

void CDbObject::BindText(IdxFieldDesc& entry, CString& text, int mode) {
    const int room = entry.width > 0 ? entry.width - 1 : 0;
    if (mode == DB_IMAGE_UNPACK) {
        entry.value = text.GetBuffer(room);
        return;
    }
    // The member keeps its whole text until the record is read again; Pack cuts a copy.
    entry.value = const_cast<char*>(text.GetString());
}

void CDbObject::ReserveText(CString& text, int width) {
    text.GetBuffer(width > 0 ? width - 1 : 0);
}

void CDbObject::BindValue(IdxFieldDesc& entry, void* member) {
    entry.value = member;
}

void CDbObject::BindRef(IdxFieldDesc& entry, CDbRef& ref) {
    entry.value = ref.IdSlot();
}

std::int32_t CDbObject::Pack() {
    BeforeIo();
    // One array for every pack: collecting the references runs no other pack.
    static thread_local CDbRefArray refs;
    refs.clear();
    CollectRefs(refs);
    RefsToIds(refs);

    ImageCopy image(GetImage(DB_IMAGE_PACK));
    // The engine packs an 'S' value up to its zero: a text that does not end within its width is
    // packed from a copy cut to width - 1 characters.
    std::list<std::string> cutTexts;  // stays empty, unallocated, for texts within their widths
    for (IdxFieldDesc& entry : image) {
        if (entry.type != 'S' || entry.value == nullptr) continue;
        const char* text = static_cast<const char*>(entry.value);
        const std::size_t room = entry.width > 0 ? entry.width - 1u : 0u;
        if (strnlen(text, room + 1) > room) {
            cutTexts.emplace_back(text, room);
            entry.value = cutTexts.back().data();
        }
    }
    const std::int32_t length = IdxPackRecord(dataFile->GetControlBlock(), dataFile->GetRecordBuffer(),
                                              image.data(), GetRecordType(), CDbDataFile::kRecordBufferSize);
    IdsToRefs(refs);
    OnRelease();
    return length;
}

LONG CDbObject::Store() {
    IdxFile* block = dataFile->GetControlBlock();
    IdxStatus status = IdxNewRecordNumber(block);
    if (status != IDX_OK) CDbDataFile::ReportError(status);
    const LONG newId = static_cast<LONG>(block->recordPosition);

    // A record that does not fit the 1024-byte buffer is refused as the engine refuses a bad
    // length, without handing the engine a record that is not one.
    const std::int32_t length = Pack();
    status = length < 0 ? IDX_ERR_BAD_ARGUMENT
                        : IdxAddKey(block, GetKeyNumber(), kRecordKeyValue, static_cast<std::uint32_t>(newId),
                                    dataFile->GetRecordBuffer(), length);
    if (status != IDX_OK) {
        recordId = 0;
        CDbDataFile::ReportError(status);
    }
    recordId = newId;
    return recordId;
}

void CDbObject::Update() {
    const std::int32_t length = Pack();
    if (length < 0) CDbDataFile::ReportError(IDX_ERR_BAD_ARGUMENT);
    IdxStatus status =
        IdxUpdateKey(dataFile->GetControlBlock(), GetKeyNumber(), kRecordKeyValue,
                     static_cast<std::uint32_t>(recordId), dataFile->GetRecordBuffer(), length);
    if (status != IDX_OK) CDbDataFile::ReportError(status);
}

void CDbObject::Delete() {
    IdxStatus status = IdxDeleteKey(dataFile->GetControlBlock(), GetKeyNumber(), kRecordKeyValue,
                                    static_cast<std::uint32_t>(recordId));
    if (status != IDX_OK) CDbDataFile::ReportError(status);
    recordId = 0;
}

LONG CDbObject::Seek(std::uint32_t modeOrId) {
    IdxFile* block = dataFile->GetControlBlock();
    std::uint8_t* buffer = dataFile->GetRecordBuffer();
    constexpr std::int32_t size = CDbDataFile::kRecordBufferSize;
    const std::uint32_t key = GetKeyNumber();
    // The engine answers a page it could not read with the same -1 as "no such record": the page
    // input/output status tells the two apart, so that a failed read never ends a load early as if
    // the records had run out.
    IdxLastStatus = IDX_OK;
    IdxStatus status;
    switch (modeOrId) {
        case IDX_SEEK_FIRST:
            status = IdxFirstKey(block, key, buffer, size);
            break;
        case IDX_SEEK_NEXT:
            status = IdxNextKey(block, key, buffer, size);
            break;
        case IDX_SEEK_PREV:
            status = IdxPrevKey(block, key, buffer, size);
            break;
        case IDX_SEEK_LAST:
            status = IdxLastKey(block, key, buffer, size);
            break;
        case IDX_SEEK_STEP:
            status = IdxStepKey(block, key, buffer, size);
            break;
        default:
            status = IdxFindKey(block, key, kRecordKeyValue, modeOrId, buffer, size);
            break;
    }
    const bool readFailed = status == IDX_ERR_NOT_FOUND && IdxLastStatus != IDX_OK;
    if (status == IDX_ERR_NOT_FOUND && !readFailed) {
        Clear();
        return 0;
    }
    if (status != IDX_OK) {
        Clear();
        if (readFailed) status = IdxLastStatus;
        CDbDataFile::ReportError(status);
        return status;
    }

    // A record longer than the buffer arrives cut and cannot pass its checksums: refused below.
    ReserveBuffers();
    ImageCopy image(GetImage(DB_IMAGE_UNPACK));
    status = IdxUnpackRecord(buffer, image.data(), block, block->length);
    AfterLoad();
    if (status == IDX_OK && block->fullLength > size) status = IDX_ERR_BODY_CHECKSUM;
    if (status != IDX_OK) {
        // A damaged record never loads as blank or partial values that a rewrite would store back.
        Clear();
        CDbDataFile::ReportError(status);
        return status;
    }
    recordId = static_cast<LONG>(block->recordPosition);
    return recordId;
}
