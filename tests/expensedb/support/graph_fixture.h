// Fixture of the record-graph tests: one data file in a temporary folder, opened as the current
// database through the library's own open path, and builders for the records of a small graph
// (folders, envelopes with their links, transactions, itemized lines and the lookup records they
// refer to).
#pragma once

#include <map>
#include <string>

#include "db_test_support.h"
#include "win_types.h"

class CDbBaseEnv;
class CDbBillTo;
class CDbCat;
class CDbDatabase;
class CDbEnv;
class CDbFilePrefs;
class CDbFolder;
class CDbItemizedTrans;
class CDbTrans;

namespace dbtest {

class GraphFile {
public:
    GraphFile();
    ~GraphFile();
    GraphFile(const GraphFile&) = delete;
    GraphFile& operator=(const GraphFile&) = delete;

    const std::string& Path() const { return path_; }

    // A new, empty data file, open as the current database.
    void Create();
    // Opens the file as the current database: what the open raised (nothing on success). A refused
    // open leaves no database.
    Raised Open();
    // Closes and forgets the current database (the destructor does it too).
    void Close();
    // Close, then Open.
    Raised Reopen();

    CDbDatabase* Db() const { return db_; }
    CDbFilePrefs* Prefs() const;

    // Builders: each stores what it makes through the record classes' own operations.
    CDbCat* AddCategory(const char* name, BYTE typeCode);
    CDbBillTo* AddBillTo(const char* name, CDbBillTo* parent = nullptr);
    CDbFolder* AddFolder(const char* name);
    // A new envelope with its link in the folder; returns the link.
    CDbEnv* AddEnvelope(CDbFolder* folder, const char* name);
    CDbTrans* AddTrans(CDbEnv* link, CDbCat* type, int day, double amount);
    CDbItemizedTrans* AddLine(CDbTrans* trans, CDbCat* type, double amount);

    // Finding loaded records again after a reopen.
    CDbFolder* Folder(const char* name) const;
    CDbEnv* Link(const char* folder, const char* envelope) const;

    // Deletes one record straight through the engine on the closed file, leaving whatever referred
    // to it dangling: the engine's status.
    int DeleteRecordRaw(int keyNumber, LONG recordId);
    // Records per key number in the file, counted with the engine on the closed file.
    std::map<int, int> CountRecords();
    // The engine's structural check of the closed file, then a walk that reads every record of
    // every key number: 0 when both pass, else the first finding or failing status.
    int CheckStructure();

private:
    TempDir dir_;
    std::string path_;
    CDbDatabase* db_ = nullptr;
};

// The graph most tests start from, built and stored on an open, empty file:
//   expense types Meals (101) and Itemized (112) under export label "Sub", a child of "Top";
//   label "Fallback" is the default label. Bill-to party Acme. Payment method Card, city Lyon.
//   Folder "Travel": envelopes A and B (B its current envelope). Folder "Admin": envelope C; it
//   links to "Travel" and is the preferences' current folder.
//   Envelope A: an allocation to Acme, an approval, an attachment, an exchange rate, a tag, and
//   transactions t1 (two itemized lines; a guest, a date range and a custom field; one line has a
//   guest of its own) and t2. Envelope B: t3 (bill-to Acme). Envelope C: t4 (payment method Card,
//   city Lyon).
struct SampleGraph {
    CDbCat* meals;
    CDbCat* split;
    CDbBillTo* acme;
    CDbFolder* travel;
    CDbFolder* admin;
    CDbEnv* a;
    CDbEnv* b;
    CDbEnv* c;
    CDbTrans* t1;
    CDbTrans* t2;
    CDbTrans* t3;
    CDbTrans* t4;
    CDbItemizedTrans* line1;
    CDbItemizedTrans* line2;
};
SampleGraph BuildSample(GraphFile& file);

// A packed date of the given day of March 2024.
DbPackedDate MarchDay(int day);

}  // namespace dbtest
