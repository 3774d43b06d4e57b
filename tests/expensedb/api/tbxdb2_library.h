// The TBXDB2 library loaded the way its callers load it: by file name with dlopen, every export
// looked up by name. Tests call the exports through the function table.
#pragma once
#include <dlfcn.h>

#include <string>

#include "tbxdb2.h"

namespace tbxtest {

// X(name) for every one of the 89 exports, in their ordinal (alphabetical) order.
#define TBXDB2_EXPORTS(X)          \
    X(CloseTBX)                    \
    X(FileHasPassword)             \
    X(GetInstallDir)               \
    X(OpenTBX)                     \
    X(OpenTBXPass)                 \
    X(TBXAddBillTo)                \
    X(TBXAddBillTo2)               \
    X(TBXAddCity)                  \
    X(TBXAddCurrency)              \
    X(TBXAddEnvelope)              \
    X(TBXAddEnvelope2)             \
    X(TBXAddExpType)               \
    X(TBXAddFolder)                \
    X(TBXAddGuest)                 \
    X(TBXAddMerchant)              \
    X(TBXAddMultiGuests)           \
    X(TBXAddPayMethod)             \
    X(TBXAddPurpose)               \
    X(TBXAddReason)                \
    X(TBXAddSplit)                 \
    X(TBXAddSplit2)                \
    X(TBXAddTrans)                 \
    X(TBXAddTrans2)                \
    X(TBXAddVehicId)               \
    X(TBXBeginBillToIter)          \
    X(TBXBeginBuffering)           \
    X(TBXBeginCityListIteration)   \
    X(TBXBeginCurrencyIter)        \
    X(TBXBeginEnvIter)             \
    X(TBXBeginExpTypeIter)         \
    X(TBXBeginFolderListIteration) \
    X(TBXBeginGuestIter)           \
    X(TBXBeginMerchantIter)        \
    X(TBXBeginPayMethodIter)       \
    X(TBXBeginPurposeIter)         \
    X(TBXBeginReasonIter)          \
    X(TBXBeginSplitIter)           \
    X(TBXBeginTransIter)           \
    X(TBXBeginVehicIdListIter)     \
    X(TBXCreate)                   \
    X(TBXDeleteBillTo)             \
    X(TBXDeleteCity)               \
    X(TBXDeleteCurrency)           \
    X(TBXDeleteData)               \
    X(TBXDeleteEnvelope)           \
    X(TBXDeleteExpType)            \
    X(TBXDeleteFolder)             \
    X(TBXDeleteGuest)              \
    X(TBXDeleteMerchant)           \
    X(TBXDeletePaymentMethod)      \
    X(TBXDeletePurpose)            \
    X(TBXDeleteSplit)              \
    X(TBXDeleteTrans)              \
    X(TBXEndBuffering)             \
    X(TBXGetDefaultUserInfo)       \
    X(TBXGetMultiGuests)           \
    X(TBXGetNextBillTo)            \
    X(TBXGetNextBillTo2)           \
    X(TBXGetNextCity)              \
    X(TBXGetNextCurrency)          \
    X(TBXGetNextEnvelope)          \
    X(TBXGetNextEnvelope2)         \
    X(TBXGetNextExpType)           \
    X(TBXGetNextExpTypeComplete)   \
    X(TBXGetNextFolder)            \
    X(TBXGetNextGuest)             \
    X(TBXGetNextMerchant)          \
    X(TBXGetNextPayMethod)         \
    X(TBXGetNextPurpose)           \
    X(TBXGetNextReason)            \
    X(TBXGetNextSplit)             \
    X(TBXGetNextSplit2)            \
    X(TBXGetNextTrans)             \
    X(TBXGetNextTrans2)            \
    X(TBXGetNextVehicId)           \
    X(TBXGetNumEnv)                \
    X(TBXGetNumFolders)            \
    X(TBXGetNumTxn)                \
    X(TBXGetUserInfo)              \
    X(TBXGetUserInfo2)             \
    X(TBXListCount)                \
    X(TBXModifyEnvelope)           \
    X(TBXRenameEnvelope)           \
    X(TBXRenameFolder)             \
    X(TBXSetDefaultUserInfo)       \
    X(TBXSetUserInfo)              \
    X(TBXSetUserInfo2)             \
    X(TbxDeleteReason)             \
    X(TbxDeleteVehicID)

// Holds one function pointer per export, each typed by decltype from its declaration in tbxdb2.h,
// so calls through the table are checked against the header's signatures; every pointer stays null
// until Load finds it.
struct Library {
// Expands to members such as decltype(&::CloseTBX) CloseTBX = nullptr; the member names hide the
// global functions inside the struct, which is why the type names the global with ::.
#define TBXDB2_POINTER(name) decltype(&::name) name = nullptr;
    TBXDB2_EXPORTS(TBXDB2_POINTER)
#undef TBXDB2_POINTER
    void* handle = nullptr;
    // Either the dlerror text of a failed dlopen or a comma-separated list of the exports dlsym
    // did not find.
    std::string error;

    // Loads the library at `path`; false with `error` set when it or any export is missing.
    bool Load(const char* path) {
        // RTLD_NOW resolves every undefined symbol of the library now, so a missing dependency
        // fails here rather than at a first call; RTLD_LOCAL keeps its symbols out of the global
        // lookup of later loads.
        handle = dlopen(path, RTLD_NOW | RTLD_LOCAL);
        if (!handle) {
            // dlerror returns the reason for the failed dlopen.
            error = dlerror();
            return false;
        }
// Stringizes the export name for dlsym; a missing export is appended rather than stopping the
// loop, so with two missing the text reads "missing export A, missing export B".
#define TBXDB2_LOOKUP(name)                                           \
    name = reinterpret_cast<decltype(&::name)>(dlsym(handle, #name)); \
    if (!name) error += std::string(error.empty() ? "" : ", ") + "missing export " #name;
        // Runs the lookup for all 89 exports; when some are missing Load returns false, yet the
        // handle stays open and the exports that were found remain set.
        TBXDB2_EXPORTS(TBXDB2_LOOKUP)
#undef TBXDB2_LOOKUP
        return error.empty();
    }
    // After dlclose the function pointers must not be called; Tbx's object is created with new and
    // never deleted, so this runs only for other instances.
    ~Library() {
        if (handle) dlclose(handle);
    }
};

// The process-wide library of the tests (loaded once: the library keeps one database per process).
Library& Tbx();

}  // namespace tbxtest
