// The list pass: the lookup lists of "TB Lists" brought into line with the desktop's lists.
//
// List record: tag 4396 = kind byte, extra byte, the item name with its zero; payment methods add
// tag 4397 (type, flag), currencies 8494 (code) and 8495 (exchange rate text), guests 8496 and
// 8497 (second and third texts).
#include <strings.h>

#include <cstdio>
#include <cstring>
#include <map>
#include <string>

#include "conduit_log.h"
#include "desktop_transactions.h"
#include "expense_databases.h"
#include "expense_passes.h"
#include "handheld_records.h"
#include "tbxdb2.h"

namespace tbconduit {
namespace {

constexpr WORD kTagListItem = 4396;
constexpr WORD kTagPayMethod = 4397;
constexpr WORD kTagCurrencyCode = 8494;
constexpr WORD kTagCurrencyRate = 8495;
constexpr WORD kTagGuestSecond = 8496;
constexpr WORD kTagGuestThird = 8497;

// List kinds (byte 0 of tag 4396).
constexpr BYTE kKindLastMerchantClass = 14;
constexpr BYTE kKindExpenseType = 100;
constexpr BYTE kKindCurrency = 101;
constexpr BYTE kKindReason = 102;
constexpr BYTE kKindBillTo = 103;
constexpr BYTE kKindPayMethod = 104;
constexpr BYTE kKindPurpose = 105;
constexpr BYTE kKindCity = 106;
constexpr BYTE kKindVehicleId = 107;
constexpr BYTE kKindGuest = 108;
constexpr BYTE kKindFolder = 109;

// What the writer of a desktop item needs beside its name.
struct ListItemData {
    BYTE extra = 0;    // expense types: the handheld type
    BYTE payType = 0;  // payment methods
    BYTE payFlag = 0;
    std::string first;   // currencies: code; guests: second text
    std::string second;  // currencies: exchange rate text; guests: third text
};
using ListCache = std::map<std::string, ListItemData>;

// One of the five lists without extra data.
struct SimpleList {
    BYTE kind;
    std::int32_t (*begin)();
    std::int32_t (*next)(char*);
    std::int32_t (*add)(const char*);
    std::size_t nameLength;  // longest name the desktop keeps
    std::size_t bufferSize;  // what the walk writes
};

const SimpleList kSimpleLists[] = {
    {kKindCity, TBXBeginCityListIteration, TBXGetNextCity, TBXAddCity, 255, 256},
    {kKindReason, TBXBeginReasonIter, TBXGetNextReason, TBXAddReason, 31, 32},
    {kKindBillTo, TBXBeginBillToIter, TBXGetNextBillTo, TBXAddBillTo, 254, 32},
    {kKindPurpose, TBXBeginPurposeIter, TBXGetNextPurpose, TBXAddPurpose, 31, 32},
    {kKindVehicleId, TBXBeginVehicIdListIter, TBXGetNextVehicId, TBXAddVehicId, 31, 32},
};

struct ListCaches {
    std::map<BYTE, ListCache> simple;
    ListCache folders, merchants, expenseTypes, currencies, payMethods, guests;
    bool complete = false;  // every walk ran to its end with the data file still open
};

ListCaches& Caches() {
    static ListCaches caches;
    return caches;
}

std::string MerchantKey(int merchantClass, const std::string& name) {
    char prefix[16];
    std::snprintf(prefix, sizeof prefix, "%2.2i", merchantClass);
    return prefix + name;
}

std::string Cut(const std::string& text, std::size_t length) {
    return text.size() > length ? text.substr(0, length) : text;
}

void LoadSimpleList(const SimpleList& list, ListCache& cache) {
    std::string name(list.bufferSize, '\0');
    if (list.begin() == 0) return;
    while (list.next(name.data()) > 0) cache[std::string(name.c_str())] = {};
}

void LoadFolders(ListCache& cache) {
    char name[64] = {};
    std::int32_t envelopes = 0, isDefault = 0;
    if (TBXBeginFolderListIteration() == 0) return;
    while (TBXGetNextFolder(name, &envelopes, &isDefault) > 0) cache[name] = {};
}

void LoadMerchants(ListCache& cache) {
    char name[64] = {};
    std::int32_t id = 0;
    if (TBXBeginMerchantIter() == 0) return;
    for (;;) {
        const std::int32_t merchantClass = TBXGetNextMerchant(name, &id);
        if (merchantClass < 0) break;
        cache[MerchantKey(merchantClass, name)] = {};
    }
}

void LoadExpenseTypes(ListCache& cache) {
    char name[32] = {};
    std::int32_t id = 0;
    if (TBXBeginExpTypeIter() == 0) return;
    for (;;) {
        const std::int32_t type = TBXGetNextExpType(name, &id);
        if (type < 0 || type == 255) break;
        ListItemData data;
        data.extra = static_cast<BYTE>(type);
        cache[name] = data;
    }
}

void LoadCurrencies(ListCache& cache) {
    char name[32] = {}, code[16] = {}, rate[32] = {};
    if (TBXBeginCurrencyIter() == 0) return;
    while (TBXGetNextCurrency(name, code, rate) > 0) {
        ListItemData data;
        data.first = code;
        data.second = rate;
        cache[name] = data;
    }
}

void LoadPayMethods(ListCache& cache) {
    char name[80] = {};
    unsigned char type = 0, flag = 0;
    if (TBXBeginPayMethodIter() <= 0) return;
    while (TBXGetNextPayMethod(name, &type, &flag) > 0) {
        ListItemData data;
        data.payType = type;
        data.payFlag = flag;
        cache[name] = data;
    }
}

void LoadGuests(ListCache& cache) {
    char name[80] = {}, second[80] = {}, third[80] = {};
    if (TBXBeginGuestIter() == 0) return;
    while (TBXGetNextGuest(name, second, third) > 0) {
        ListItemData data;
        data.first = second;
        data.second = third;
        cache[name] = data;
    }
}

// The item of a list record: its kind and name; false when the record is no list item.
bool ReadListItem(const HandheldRecord& record, BYTE& kind, BYTE& extra, std::string& name) {
    std::size_t offset = 0;
    WORD length = 0;
    if (!ChunkBlockFind(record.block, kTagListItem, &offset, &length) || length < 2) return false;
    const BYTE* data = record.block.bytes.data() + offset;
    kind = data[0];
    extra = data[1];
    const char* text = reinterpret_cast<const char*>(data + 2);
    name.assign(text, strnlen(text, length - 2u));
    return true;
}

bool KnownKind(BYTE kind) {
    return kind <= kKindLastMerchantClass || (kind >= kKindExpenseType && kind <= kKindFolder);
}

// The cache and key of an item read from the handheld.
ListCache* CacheOf(BYTE kind, const std::string& name, std::string& key) {
    ListCaches& caches = Caches();
    key = name;
    if (kind <= kKindLastMerchantClass) {
        key = MerchantKey(kind, name);
        return &caches.merchants;
    }
    switch (kind) {
        case kKindExpenseType:
            return &caches.expenseTypes;
        case kKindCurrency:
            return &caches.currencies;
        case kKindPayMethod:
            return &caches.payMethods;
        case kKindGuest:
            return &caches.guests;
        case kKindFolder:
            return &caches.folders;
        default:
            return &caches.simple[kind];
    }
}

// Adds a handheld-only item to the desktop; the texts are cut to what the desktop keeps.
void AddToDesktop(BYTE kind, BYTE extra, const std::string& name, const HandheldRecord& record) {
    if (kind <= kKindLastMerchantClass) {
        TBXAddMerchant(Cut(name, 31).c_str(), kind);
        return;
    }
    for (const SimpleList& list : kSimpleLists) {
        if (list.kind == kind) {
            list.add(Cut(name, list.nameLength).c_str());
            return;
        }
    }
    switch (kind) {
        case kKindExpenseType:
            TBXAddExpType(Cut(name, 15).c_str(), extra);
            return;
        case kKindCurrency:
            TBXAddCurrency(Cut(name, 22).c_str(), ChunkText(record.block, kTagCurrencyCode, 4).c_str());
            return;
        case kKindPayMethod: {
            BYTE type = 0, flag = 0;
            if (auto data = ChunkBlockGetData(record.block, kTagPayMethod); data && data->size() >= 2) {
                type = (*data)[0];
                flag = (*data)[1];
            }
            TBXAddPayMethod(Cut(name, 64).c_str(), type, flag);
            return;
        }
        case kKindGuest:
            TBXAddGuest(Cut(name, 64).c_str(), ChunkText(record.block, kTagGuestSecond, 64).c_str(),
                        ChunkText(record.block, kTagGuestThird, 64).c_str());
            return;
        case kKindFolder:
            TBXAddFolder(Cut(name, 29).c_str(), 0);
            return;
        default:
            return;
    }
}

// A new list record: tag 4396 and the extra tags of the kind.
bool PackListRecord(ChunkBlock& block, const std::string& name, BYTE kind, BYTE extra) {
    std::string data;
    data += static_cast<char>(kind);
    data += static_cast<char>(extra);
    data += name;
    data += '\0';
    return ChunkBlockSet(block, kTagListItem, nullptr, data.data(), data.size(), true) == kChunkSetDone;
}

// Writes the items of one cache as new records; false (after logging `failureLine`) on a failed write.
template <class Pack>
bool WriteCache(BYTE db, ListCache& cache, const char* failureLine, BYTE& wrote, Pack&& pack) {
    for (auto& [key, data] : cache) {
        auto block = ChunkBlockNew();
        if (!block) return false;
        std::string name = key;
        if (!pack(*block, name, data)) continue;
        const long result = WriteNewRecord(db, *block, kCategoryWrittenByDesktop, nullptr);
        if (result != SYNC_ERR_NONE) {
            conduit::LogLineF(conduit::kLogItemFailed, failureLine, name.c_str(), result);
            conduit::SayHandheldWriteFailure(result);
            return false;
        }
        wrote = 1;
    }
    cache.clear();
    return true;
}

bool IsCarPayMethod(const std::string& name) {
    return strcasecmp(name.c_str(), "Personal Car") == 0 || strcasecmp(name.c_str(), "Company Car") == 0;
}

bool WriteDesktopOnlyItems(BYTE db, BYTE& wrote) {
    ListCaches& caches = Caches();
    for (const SimpleList& list : kSimpleLists) {
        if (!WriteCache(db, caches.simple[list.kind],
                        "Unable to write list item %s to the handheld because of error %li.", wrote,
                        [&](ChunkBlock& b, std::string& name, const ListItemData&) {
                            return PackListRecord(b, name, list.kind, 0);
                        }))
            return false;
    }
    if (!WriteCache(db, caches.folders,
                    "Unable to write Folder list item %s to the handheld because of error %li.", wrote,
                    [](ChunkBlock& b, std::string& name, const ListItemData&) {
                        return PackListRecord(b, name, kKindFolder, 0);
                    }))
        return false;
    if (!WriteCache(db, caches.merchants,
                    "Unable to write Merchant list item %s to the handheld because of error %li.", wrote,
                    [](ChunkBlock& b, std::string& name, const ListItemData&) {
                        const int merchantClass = std::atoi(name.substr(0, 2).c_str());
                        name = name.substr(2);
                        // A class above 14 has no list on the handheld: written, it would never be
                        // matched again and would be sent anew at every synchronisation.
                        if (merchantClass > kKindLastMerchantClass) return false;
                        return PackListRecord(b, name, static_cast<BYTE>(merchantClass), 0);
                    }))
        return false;
    if (!WriteCache(db, caches.expenseTypes,
                    "Unable to write Expense Type list item %s to the handheld because of error %li.", wrote,
                    [](ChunkBlock& b, std::string& name, const ListItemData& data) {
                        return PackListRecord(b, name, kKindExpenseType, data.extra);
                    }))
        return false;
    if (!WriteCache(db, caches.currencies,
                    "Unable to write Currency list item %s to the handheld because of error %li.", wrote,
                    [](ChunkBlock& b, std::string& name, const ListItemData& data) {
                        return PackListRecord(b, name, kKindCurrency, 0) &&
                               ChunkBlockSetText(b, kTagCurrencyCode, data.first) == kChunkSetDone &&
                               ChunkBlockSetText(b, kTagCurrencyRate, data.second) == kChunkSetDone;
                    }))
        return false;
    if (!WriteCache(db, caches.payMethods,
                    "Unable to write Payment Method list item %s to the handheld because of error %li.",
                    wrote, [](ChunkBlock& b, std::string& name, const ListItemData& data) {
                        if (IsCarPayMethod(name)) return false;
                        const BYTE typeAndFlag[2] = {data.payType, data.payFlag};
                        return PackListRecord(b, name, kKindPayMethod, 0) &&
                               ChunkBlockSet(b, kTagPayMethod, nullptr, typeAndFlag, 2, true) ==
                                   kChunkSetDone;
                    }))
        return false;
    return WriteCache(db, caches.guests,
                      "Unable to write Guest list item %s to the handheld because of error %li.", wrote,
                      [](ChunkBlock& b, std::string& name, const ListItemData& data) {
                          return PackListRecord(b, name, kKindGuest, 0) &&
                                 ChunkBlockSetText(b, kTagGuestSecond, data.first) == kChunkSetDone &&
                                 ChunkBlockSetText(b, kTagGuestThird, data.second) == kChunkSetDone;
                      });
}

}  // namespace

void FreeSyncCaches() {
    Caches() = ListCaches{};
}

void LoadDesktopLists(const SyncProperties&, const conduit::ConduitPrefs&, BYTE connected) {
    ListCaches& caches = Caches();
    caches.complete = false;
    if (!connected) return;
    for (const SimpleList& list : kSimpleLists) LoadSimpleList(list, caches.simple[list.kind]);
    LoadFolders(caches.folders);
    LoadMerchants(caches.merchants);
    LoadExpenseTypes(caches.expenseTypes);
    LoadCurrencies(caches.currencies);
    LoadPayMethods(caches.payMethods);
    LoadGuests(caches.guests);
    // A walk that met a failure inside the library ends early with the file closed: the caches
    // then lack items the desktop has, and nothing may be deleted on their strength.
    caches.complete = TBXGetNumFolders() >= 0;
}

namespace {

// How the walk over the handheld's list records ended.
enum class WalkEnd { kDone, kHandheldWriteFailed, kDesktopAddFailed };

// Step 2 of the pass: every handheld list record matched against the caches, handheld-only items
// added to the desktop (inside the caller's bracket), items gone from the desktop marked deleted
// on the handheld. `readFailure` keeps the last failed read.
WalkEnd WalkHandheldItems(BYTE db, WORD count, BYTE& wrote, long& readFailure) {
    WORD index = 0;
    for (WORD step = 0; step < count; ++step) {
        HandheldRecord record;
        BYTE kind = 0, extra = 0;
        std::string name;
        const long read = ReadRecordAtIndex(db, index, record);
        if (read != SYNC_ERR_NONE) readFailure = read;
        if (read != SYNC_ERR_NONE || !ReadListItem(record, kind, extra, name) || !KnownKind(kind)) {
            ++index;
            continue;
        }
        std::string key;
        ListCache* cache = CacheOf(kind, name, key);
        const auto found = cache->find(key);
        if (record.desc.attributes & SYNC_REC_DIRTY) {
            if (found != cache->end()) {
                cache->erase(found);
            } else {
                AddToDesktop(kind, extra, name, record);
                // A failed add closes the data file and gives up the bracket with every add
                // before it. Reset, the items' flags would make them look taken over, and the
                // next synchronisation would delete them from the handheld as gone from the
                // desktop (leaving every transaction naming one unpostable): the handheld's
                // changes stay for the next synchronisation.
                if (!DesktopStillOpen()) {
                    conduit::LogLineF(conduit::kLogItemFailed,
                                      "Unable to add the list item %s to the Tabrio data file; it and the "
                                      "handheld's other list changes wait for the next synchronization.",
                                      name.c_str());
                    return WalkEnd::kDesktopAddFailed;
                }
            }
            ++index;
            continue;
        }
        if (found != cache->end()) {
            cache->erase(found);
            ++index;
            continue;
        }
        // Clean and gone from the desktop: deleted on the handheld too. The record leaves the
        // index sequence, so the same index now holds the next record.
        const BYTE attributes =
            static_cast<BYTE>((record.desc.attributes | SYNC_REC_DELETED) & ~SYNC_REC_DIRTY);
        const long result = WriteRecordBack(db, record, attributes, record.desc.category);
        if (result != SYNC_ERR_NONE) {
            conduit::LogLineF(conduit::kLogItemFailed,
                              "Unable to modify list item %s on the handheld because of error %li.",
                              name.c_str(), result);
            conduit::SayHandheldWriteFailure(result);
            return WalkEnd::kHandheldWriteFailed;
        }
        wrote = 1;
    }
    return WalkEnd::kDone;
}

}  // namespace

BOOL ReconcileLists(const SyncProperties&, const conduit::ConduitPrefs&, BYTE connected, BYTE db,
                    BYTE& wrote) {
    wrote = 0;
    if (!connected) return FALSE;
    if (!Caches().complete) {
        conduit::LogLine(conduit::kLogError,
                         "Unable to read the Tabrio lists; the handheld lists were not changed.");
        return FALSE;
    }
    WORD count = 0;
    if (!CountHandheldRecords(db, count)) return FALSE;
    long readFailure = SYNC_ERR_NONE;
    // The handheld's new items reach the data file as one update, whole or not at all, with one
    // end-of-update flush instead of one per item; their flags are reset only after it.
    TBXBeginBuffering();
    const WalkEnd end = WalkHandheldItems(db, count, wrote, readFailure);
    TBXEndBuffering();
    if (end == WalkEnd::kHandheldWriteFailed) return FALSE;
    if (end == WalkEnd::kDesktopAddFailed) {
        SyncPurgeDeletedRecords(db);
        return FALSE;
    }
    // The end of the bracket writes the items: when it fails the file is closed and none is there.
    if (!DesktopStillOpen()) {
        conduit::LogLine(conduit::kLogItemFailed,
                         "Unable to add the handheld's new list items to the Tabrio data file; the "
                         "handheld's list changes wait for the next synchronization.");
        SyncPurgeDeletedRecords(db);
        return FALSE;
    }
    // A record that could not be read may be a handheld change the desktop has not seen, or the
    // match of a desktop item: resetting the flags would lose the change, and writing the
    // desktop-only items could double the match. Both wait for the next synchronisation.
    if (readFailure != SYNC_ERR_NONE) {
        conduit::LogLineF(conduit::kLogItemFailed,
                          "Unable to read a list item on the handheld because of error %li; the remaining "
                          "list changes wait for the next synchronization.",
                          readFailure);
        SyncPurgeDeletedRecords(db);
        return FALSE;
    }
    if (!WriteDesktopOnlyItems(db, wrote)) return FALSE;
    SyncPurgeDeletedRecords(db);
    SyncResetSyncFlags(db);
    return TRUE;
}

}  // namespace tbconduit
