// The record index against a walk of the record list, through random adds, re-marks, purges and
// clears, at sizes around the tree's powers of two and at the format's largest record count.
#include "record_index.h"

#include <gtest/gtest.h>

#include <random>

namespace pdb = hhs::pdb;

namespace {

// What the index must answer, by walking the list.
void ExpectMatchesAWalk(const pdb::Database& db, const pdb::RecordIndex& index) {
    // live counts the unmarked records before position i, so each step checks the index's answer
    // at i against the walk so far.
    std::size_t live = 0;
    for (std::size_t i = 0; i < db.records.size(); ++i) {
        const pdb::Record& r = db.records[i];
        ASSERT_EQ(index.PositionOfId(r.uniqueId), static_cast<std::ptrdiff_t>(i));
        ASSERT_EQ(index.LiveBefore(i), live) << i;
        // A set 0x80 bit takes a record out of the live numbering; e.g. attributes 0x80, 0x40,
        // 0x80, 0x00 give live indices 0 and 1 at positions 1 and 3.
        if (!(r.attributes & 0x80)) {
            ASSERT_EQ(index.PositionOfLiveIndex(live++), static_cast<std::ptrdiff_t>(i));
        }
    }
    EXPECT_EQ(index.LiveCount(), live);
    EXPECT_EQ(index.LiveBefore(db.records.size()), live);
    // One past the last live index and id 0 must both answer -1; NewRecord never makes id 0.
    EXPECT_EQ(index.PositionOfLiveIndex(live), -1);
    EXPECT_EQ(index.PositionOfId(0), -1);
}

pdb::Record NewRecord(pdb::Database& db, std::uint8_t attributes) {
    // The id is size*3+7 at the time of the call, so appended records get distinct, nonzero ids:
    // 7, 10, 13 and so on.
    return {attributes, 0, static_cast<std::uint32_t>(db.records.size() * 3 + 7), {}};
}

TEST(RecordIndex, AnswersAsAWalkOfTheListThroughEveryKindOfChange) {
    std::mt19937 random(26);
    // Sizes sit on each side of 8 and 64, with 0 for the empty index.
    for (std::size_t size : {0u, 1u, 2u, 7u, 8u, 9u, 63u, 64u, 65u, 1000u}) {
        SCOPED_TRACE(size);
        pdb::Database db;
        pdb::RecordIndex index;
        for (std::size_t i = 0; i < size; ++i) {
            // About one record in three starts marked 0x80; 0x40 alone leaves it live.
            db.records.push_back(NewRecord(db, random() % 3 == 0 ? 0x80 : 0x40));
            index.Appended(db.records.back());
        }
        ExpectMatchesAWalk(db, index);
        ExpectMatchesAWalk(db, pdb::RecordIndex(db));  // built whole gives the same
        for (std::size_t step = 0; step < 3 * size; ++step) {
            // An empty list always takes the append branch, since there is no record to re-mark.
            if (!db.records.empty() && random() % 2) {
                const std::size_t at = random() % db.records.size();
                db.records[at].attributes = random() % 2 ? 0x80 : 0x00;
                index.Remarked(at, db.records[at].attributes);
            } else {
                db.records.push_back(NewRecord(db, random() % 4 == 0 ? 0x80 : 0x00));
                index.Appended(db.records.back());
            }
        }
        ExpectMatchesAWalk(db, index);
        std::erase_if(db.records, [](const pdb::Record& r) { return r.attributes & 0x80; });  // a purge
        // The erase shifts later records down, so the index is rebuilt from the list rather than
        // told of each removal.
        index.Rebuild(db);
        ExpectMatchesAWalk(db, index);
        index.Clear();
        db.records.clear();
        ExpectMatchesAWalk(db, index);
    }
}

TEST(RecordIndex, LargestDatabase) {
    pdb::Database db;
    pdb::RecordIndex index;
    // 0xFFFF records with every fifth marked: 13107 marked and 52428 live.
    for (std::size_t i = 0; i < 0xFFFF; ++i) {
        db.records.push_back(NewRecord(db, i % 5 == 0 ? 0x80 : 0x00));
        index.Appended(db.records.back());
    }
    ExpectMatchesAWalk(db, index);
}

}  // namespace
