// A document sync whose settings file is there but cannot be read (a refused open, an I/O error)
// stops before either pass touches the handheld or the desktop and says which file and why: the
// default folders are neither made nor used, so a changed handheld document keeps its change mark
// for the next sync.
#include "conduit_fixture.h"
#include "conduit_interface.h"
#include "doc_prefs.h"
#include "readable_test_name.h"
#include "settings_read_sweep.h"

CONDUIT_EXPORT long OpenConduit(ConduitProgressFn progress, SyncProperties* properties);

namespace {

using doc_testing::ConduitFolders;
namespace fs = std::filesystem;

class DocumentSettingsRead : public ConduitFolders,
                             public ::testing::WithParamInterface<testsupport::SettingsFault> {
protected:
    long Run() { return RunConduit(OpenConduit); }
};

TEST_P(DocumentSettingsRead, EachFailedReadStopsTheSyncAndChangesNothing) {
    // Folders of the user's own choosing, an empty download folder and a changed handheld document.
    DocPrefs prefs;
    prefs.version = 1;
    SetDocFolder(prefs.downloadFolder, (desktop / "to handheld").string());
    SetDocFolder(prefs.uploadFolder, (desktop / "from handheld").string());
    prefs.compress = 1;
    fs::create_directories(prefs.downloadFolder);
    fs::create_directories(prefs.uploadFolder);
    BYTE record[kDocPrefsFileSize];
    SerializeDocPrefs(prefs, record);
    doc_testing::WriteFile(user / kDocPrefsFileName, std::string(record, record + kDocPrefsFileSize));
    PutHandheldDocument("Notes", {doc_testing::Bytes(std::string(16, '\0')), doc_testing::Bytes("edited\n")},
                        true);
    // One read for each pass: an open and the reads of its bytes.
    testsupport::SweepSettingsReads(
        {root.string(), kDocPrefsFileName, [this] { return Run(); }, [this] { return Log(); }}, GetParam(),
        2);
}

INSTANTIATE_TEST_SUITE_P(Faults, DocumentSettingsRead, ::testing::ValuesIn(testsupport::SettingsFaults()),
                         testsupport::NameFromField<&testsupport::SettingsFault::what>());

}  // namespace
