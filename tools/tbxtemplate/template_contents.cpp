/*
 * Builds the empty template database. WriteTemplateFile creates the file at `path` plus ".new" and
 * makes it the current database. FillTemplate then stores one export label and one category per
 * kTemplateExpenseTypes entry, and one folder that becomes the preferences' current folder. The
 * finished file is renamed over `path`, and after a failure the partial file is deleted.
 */
#include "template_contents.h"

#include <cstdio>
#include <string>

#include "cl_exception.h"
#include "db_cat.h"
#include "db_data_file.h"
#include "db_database.h"
#include "db_export_label.h"
#include "db_file_prefs.h"
#include "db_folder.h"
#include "db_status.h"
#include "win_file.h"

namespace tbx {

namespace {

// Fills a freshly created, empty database.
void FillTemplate(CDbDatabase& database) {
    CDbDataFile* file = database.GetDataFile();
    auto* labels = database.GetExportLabelList();
    WORD order = 0;
    for (const TemplateExpenseType& type : kTemplateExpenseTypes) {
        auto* label = new CDbExportLabel(file);
        label->SetName(type.name);
        label->SetCode(type.typeCode);
        // Labels are numbered by table position, so Travel gets 0 and Office gets 18.
        label->SetLabelOrder(order++);
        label->SetIsDefault(type.typeCode == kDefaultLabelCode);
        try {
            label->Store();  // joins "Export Label List", which owns it
        } catch (...) {
            // Delete the label only if the list does not hold it; a label the list already owns
            // must not be freed here.
            if (labels->Find(label) == nullptr) delete label;
            throw;
        }
        auto* category = new CDbCat(file);
        category->SetName(type.name);
        category->SetTypeCode(type.typeCode);
        category->SetHandheldType(type.handheldType);
        // Each category points at the label stored just above it, under the same code and name.
        category->SetExportLabel(label);
        try {
            category->Store();  // joins "Category List"
        } catch (...) {
            if (database.GetCategoryList()->Find(category) == nullptr) delete category;
            throw;
        }
    }
    auto* folder = new CDbFolder(file);
    folder->SetName(kTemplateFolderName);
    try {
        folder->Store();  // joins "Folder List"
    } catch (...) {
        if (database.GetFolderList()->Find(folder) == nullptr) delete folder;
        throw;
    }
    auto* prefs = static_cast<CDbFilePrefs*>(database.GetFilePrefs());
    prefs->SetCurrentFolder(folder);
    prefs->Store();
}

}  // namespace

bool WriteTemplateFile(const char* path) {
    const std::string building = std::string(path) + ".new";
    // Remove any leftover ".new" so that the create starts from no file.
    DeleteFileA(building.c_str());
    bool written = false;
    {
        CDbDatabase database;
        CDbDatabase* previous = GetCurrentDatabase();
        // The database being built is current only for the build; the previous one is put back
        // before `database` leaves scope.
        SetCurrentDatabase(&database);
        try {
            if (database.Open(building.c_str(), TRUE, DB_OPEN_CREATE) &&
                database.BuildLists(building.c_str(), TRUE)) {
                database.BeginBuffering();
                FillTemplate(database);
                database.EndBuffering();
                database.GetDataFile()->Close();
                written = true;
            }
        } catch (CException* e) {
            e->Delete();
        }
        SetCurrentDatabase(previous);
    }
    if (!written) {
        std::fprintf(stderr, "tbxtemplate: cannot write %s\n", building.c_str());
        DeleteFileA(building.c_str());
        return false;
    }
    // The rename comes only after the file is closed and complete, so an existing template at
    // `path` stays until then.
    if (std::rename(building.c_str(), path) != 0) {
        std::fprintf(stderr, "tbxtemplate: cannot replace %s\n", path);
        DeleteFileA(building.c_str());
        return false;
    }
    return true;
}

}  // namespace tbx
