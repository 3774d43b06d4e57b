// The template "TBX.DAT" that the build wrote beside the library opens through the library's own
// open path and holds what the exported functions need in a new data file.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "db_cat.h"
#include "db_database.h"
#include "db_export_label.h"
#include "db_file_header.h"
#include "db_file_prefs.h"
#include "db_folder.h"
#include "db_test_support.h"
#include "db_utils.h"
#include "template_contents.h"

namespace {

using dbtest::Raised;

class TemplateFile : public ::testing::Test {
protected:
    void SetUp() override {
        // A copy, as TBXCreate makes one: opening may write, and the built template stays as it is.
        ASSERT_TRUE(std::filesystem::exists(TBX_TEMPLATE_PATH)) << TBX_TEMPLATE_PATH;
        std::filesystem::copy_file(TBX_TEMPLATE_PATH, path_);
        SetCurrentDatabase(&db_);
        Raised opened = dbtest::Catch([&] {
            ASSERT_TRUE(db_.Open(path_.c_str(), TRUE, 0));
            db_.BuildLists(path_.c_str(), FALSE);
        });
        ASSERT_EQ(opened, Raised{});
    }
    void TearDown() override {
        db_.Close();
        SetCurrentDatabase(nullptr);
    }

    CDbCatList* Categories() { return db_.GetCategoryList(); }

    dbtest::TempDir dir_;
    std::string path_ = dir_.File("new.tbx");
    CDbDatabase db_;
};

TEST_F(TemplateFile, HeaderPreferencesAndTheOneFolder) {
    EXPECT_EQ(db_.GetHeader()->GetMajorVersion(), 3);
    EXPECT_EQ(db_.GetHeader()->GetMinorVersion(), 0);
    EXPECT_TRUE(db_.IsPasswordEmpty());
    auto* prefs = static_cast<CDbFilePrefs*>(db_.GetFilePrefs());
    EXPECT_GT(prefs->GetRecordId(), 0);
    ASSERT_EQ(db_.GetFolderList()->GetCount(), 1);
    auto* folder = static_cast<CDbFolder*>(db_.GetFolderList()->GetHead());
    EXPECT_EQ(folder->GetName(), tbx::kTemplateFolderName);
    EXPECT_EQ(prefs->GetCurrentFolder(FALSE), folder);
    EXPECT_EQ(folder->GetEnvelopeCount(), 0);
    EXPECT_EQ(db_.GetEnvelopeList()->GetCount(), 0);
    EXPECT_EQ(db_.GetTransList()->GetCount(), 0);
}

TEST_F(TemplateFile, EveryExpenseTypeUnderTheLabelOfItsCode) {
    EXPECT_EQ(Categories()->GetCount(), static_cast<int>(tbx::kTemplateExpenseTypeCount));
    for (const tbx::TemplateExpenseType& expected : tbx::kTemplateExpenseTypes) {
        CDbCat* type = Categories()->FindByTypeCode(expected.typeCode);
        ASSERT_NE(type, nullptr) << int(expected.typeCode);
        EXPECT_EQ(type->GetName(), expected.name);
        EXPECT_EQ(type->GetHandheldType(), expected.handheldType) << expected.name;
        EXPECT_TRUE(type->GetActive());
        ASSERT_NE(type->GetExportLabel(), nullptr) << expected.name;
        EXPECT_EQ(type->GetExportLabel()->GetCode(), expected.typeCode);
    }
    CDbExportLabel* fallback = db_.GetExportLabelList()->FindDefault();
    ASSERT_NE(fallback, nullptr);
    EXPECT_EQ(fallback->GetCode(), tbx::kDefaultLabelCode);
}

TEST_F(TemplateFile, WhatTheExportedFunctionsLookUpIsThere) {
    // The split type of itemized transactions.
    ASSERT_NE(Categories()->FindByTypeCode(tbx::kSplitTypeCode), nullptr);
    // A new expense type of any handheld type finds the label of its code.
    for (int handheld = 0; handheld <= 15; ++handheld)
        EXPECT_NE(db_.GetExportLabelList()->FindByCode(MapExpenseTypeCode(static_cast<WORD>(handheld))),
                  nullptr)
            << handheld;
    // Every merchant class has its own default type; only the classes without one fall back to 109.
    CDbCat* general = Categories()->FindByTypeCode(109);
    for (int merchantClass = 0; merchantClass <= 14; ++merchantClass) {
        CDbCat* type = db_.DefaultExpenseTypeOfClass(static_cast<BYTE>(merchantClass));
        ASSERT_NE(type, nullptr) << merchantClass;
        bool fallsBack = merchantClass == 14;
        EXPECT_EQ(type == general, fallsBack) << merchantClass;
    }
    for (BYTE handheld : {3, 7, 11, 12, 13}) EXPECT_NE(Categories()->FindByHandheldType(handheld), nullptr);
}

}  // namespace
