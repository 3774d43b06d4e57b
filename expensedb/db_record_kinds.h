// Key numbers and record-type codes of the stored record classes. A class's records are the
// entries of its key number; the record-type code is the typed record's flag byte. Both are part
// of the file format.
//
//   key  type  class                          list
//   1    1     CDbBaseEnv                     "Envelope List"
//   2    2     CDbTrans                       "Trans List"
//   3    3     CDbItemizedTrans               "Itemized Trans List"
//   4    4     CDbDateRange                   "Date Range List"
//   5    33    CDbAcct                        "Account List"
//   6    25    CDbCat                         "Category List"
//   7    7     CDbCurr                        "Currency List"
//   10   10    CDbFilePrefs                   the file preferences record
//   11   11    CDbEnv                         "Current Envelope List"
//   12   12    CDbQuickFillAcct               "Quick Fill Acct List"
//   13   13    CDbStrQuickFill of kind 15     "Purpose List"
//   19   19    CDbMile                        "Mileage List"
//   20   20    CDbGuest                       "Trans Guest List"
//   21   21    CDbQuickFillGuest              "Quick Fill Guest List"
//   22   22    CDbStrQuickFill of kind 21     "Reason List"
//   23   35    CDbMerchant                    "Temp Merchant List"
//   26   50    CDbExportLabel                 "Export Label List"
//   27   27    CDbFolder                      "Folder List"
//   28   28    CDbAttach                      "Temp attach list"
//   30   30    CDbTagData                     "Tagged Data List"
//   31   31    CDbCurrExch                    "Currency Exchange List"
//   32   32    CDbBillTo                      "BillTo List"
//   33   34    CDbStrQuickFill of kind 23     "Vehicle ID List"
//   37   39    CDbCityCl                      "City and Class List"
//   38   40    CDbAppr                        "Approval List"
//   39   41    CDbCtClas                      "Class of City List"
//   40   42    CDbCustExpField                "Custom Expense Field List"
//   47   49    CDbBillToAlloc                 "BillTo Allocation List"
#pragma once

#include "win_types.h"

struct DbRecordKind {
    WORD keyNumber;
    BYTE recordType;
};

constexpr DbRecordKind kDbKindBaseEnv{1, 1};
constexpr DbRecordKind kDbKindTrans{2, 2};
constexpr DbRecordKind kDbKindItemizedTrans{3, 3};
constexpr DbRecordKind kDbKindDateRange{4, 4};
constexpr DbRecordKind kDbKindAcct{5, 33};
constexpr DbRecordKind kDbKindCat{6, 25};
constexpr DbRecordKind kDbKindCurr{7, 7};
constexpr DbRecordKind kDbKindFilePrefs{10, 10};
constexpr DbRecordKind kDbKindEnv{11, 11};
constexpr DbRecordKind kDbKindQuickFillAcct{12, 12};
constexpr DbRecordKind kDbKindPurpose{13, 13};  // CDbStrQuickFill of kind 15
constexpr DbRecordKind kDbKindMile{19, 19};
constexpr DbRecordKind kDbKindGuest{20, 20};
constexpr DbRecordKind kDbKindQuickFillGuest{21, 21};
constexpr DbRecordKind kDbKindReason{22, 22};  // CDbStrQuickFill of kind 21
constexpr DbRecordKind kDbKindMerchant{23, 35};
constexpr DbRecordKind kDbKindExportLabel{26, 50};
constexpr DbRecordKind kDbKindFolder{27, 27};
constexpr DbRecordKind kDbKindAttach{28, 28};
constexpr DbRecordKind kDbKindTagData{30, 30};
constexpr DbRecordKind kDbKindCurrExch{31, 31};
constexpr DbRecordKind kDbKindBillTo{32, 32};
constexpr DbRecordKind kDbKindVehicleId{33, 34};  // CDbStrQuickFill of kind 23
constexpr DbRecordKind kDbKindCityCl{37, 39};
constexpr DbRecordKind kDbKindAppr{38, 40};
constexpr DbRecordKind kDbKindCtClas{39, 41};
constexpr DbRecordKind kDbKindCustExpField{40, 42};
constexpr DbRecordKind kDbKindBillToAlloc{47, 49};
