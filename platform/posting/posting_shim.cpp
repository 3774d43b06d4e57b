// The entry points of the posting library: a small table of sessions over the data folder.
#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "posting_api.h"
#include "posting_journal.h"
#include "posting_store.h"
#include "template_format.h"

namespace {

using postshim::DataFolder;
using postshim::TemplateArg;

// Slot i's handle keeps i + 1 in its low four bits. Eight slots give 1 to 8 there, so a handle is
// never 0.
constexpr std::size_t kMaxSessions = 8;
// Each record line must end with this mark followed by '\n'.
constexpr const char* kRecordLineEnd = "<*>";

// One open session. Only the three record templates are kept; the field templates are checked by
// PostShimSetTemplates but not stored. Each pointer in `texts` came from malloc through CopyOut
// and is freed by PostShimFreeBuffer or when the session closes.
struct Session {
    DataFolder data;
    bool templatesSet = false;
    std::string account, category, klass;
    std::vector<char*> texts;           // handed out by Extract, not freed yet
    postshim::FileFailure lastFailure;  // of the session's last call
};

// Guards every global here and each session's state. Every entry point takes it before it looks up
// a handle, so posts, extracts and journal checks of all sessions run one at a time.
std::mutex g_mutex;
std::unique_ptr<Session> g_sessions[kMaxSessions];
// Counts opens in 24 bits, skipping 0, and forms the upper bits of each new handle.
DWORD g_generation = 0;
DWORD g_handles[kMaxSessions] = {};
postshim::FileFailure g_openFailure;  // of the last open that failed, for PostShimLastFileError(0)

// The session of a handle, or nullptr. Handles carry a generation so a closed one stays invalid.
Session* Find(DWORD handle) {
    // The caller holds g_mutex. A free slot is skipped by its null pointer, not by its handle.
    for (std::size_t i = 0; i < kMaxSessions; ++i)
        if (g_sessions[i] && g_handles[i] == handle) return g_sessions[i].get();
    return nullptr;
}

// std::free matches the malloc in CopyOut.
void FreeTexts(Session& session) {
    for (char* text : session.texts) std::free(text);
    session.texts.clear();
}

char* CopyOut(const std::string& text) {
    // Copies the terminating NUL too, and returns null when malloc fails.
    char* out = static_cast<char*>(std::malloc(text.size() + 1));
    if (out) std::memcpy(out, text.c_str(), text.size() + 1);
    return out;
}

// A record is one or more lines "key=value<*>", each ended by a line break.
bool IsWellFormedRecord(const char* record) {
    // Null and empty records are refused.
    if (!record || !*record) return false;
    const char* line = record;
    while (*line) {
        const char* end = std::strchr(line, '\n');
        // Text after the last '\n' fails the whole record.
        if (!end) return false;
        const std::string text(line, static_cast<std::size_t>(end - line));
        // Lines must end in a bare LF. "Amount=12.50<*>\n" passes, but with CR LF the line reads
        // "Amount=12.50<*>\r" and fails. So does any line shorter than the three-byte mark.
        if (text.size() < 3 || text.compare(text.size() - 3, 3, kRecordLineEnd) != 0) return false;
        line = end + 1;
    }
    return true;
}

long Extract(Session& session, const char* password, std::string texts[3]) {
    // PostShimSetTemplates must have succeeded first; until then no extract is made.
    if (!session.templatesSet) return POSTSHIM_BAD_PARAMETER;
    if (postshim::NeedsPassword(session.data) && !postshim::PasswordMatches(session.data, password))
        return POSTSHIM_INVALID_PASSWORD;
    std::vector<std::vector<std::string>> rows;
    // One id counter runs through all three lists, and each field takes the next id. Two accounts
    // take ids 1 to 10, and the first category then takes 11 and 12.
    long id = 0;
    if (long r = postshim::ReadList(session.data, "accounts.txt", 5, rows)) return r;
    for (const auto& row : rows) {
        std::vector<TemplateArg> args;
        for (const std::string& field : row) {
            args.emplace_back(++id);
            args.emplace_back(field);
        }
        // Fields: name, type, balance, date, limit.
        texts[0] += postshim::FillTemplate(session.account, args);
    }
    if (long r = postshim::ReadList(session.data, "categories.txt", 2, rows)) return r;
    for (const auto& row : rows) {
        // A category type other than "E" or "I" ends the extract. The caller drops the texts built
        // so far, since it copies them out only on POSTSHIM_OK.
        if (row[1] != "E" && row[1] != "I") return POSTSHIM_FILE_DAMAGED;
        texts[1] += postshim::FillTemplate(session.category, {++id, row[0], ++id, row[1]});
    }
    if (long r = postshim::ReadList(session.data, "classes.txt", 1, rows)) return r;
    for (const auto& row : rows) texts[2] += postshim::FillTemplate(session.klass, {++id, row[0]});
    return POSTSHIM_OK;
}

}  // namespace

POSTSHIM_API long PostShimOpenSession(DWORD* session, void* /*instance*/, const char* reserved,
                                      const char* caller, const char* cookiePath, DWORD flags) {
    // `reserved` must be given, but its text is never read; `instance` is ignored.
    if (!session || !reserved || !caller || !*caller || !cookiePath || flags != 0)
        return POSTSHIM_BAD_PARAMETER;
    *session = 0;
    // The data folder is opened before the lock is taken, so a slow open doesn't hold up other
    // sessions. Only the globals below are touched under the lock.
    auto opened = std::make_unique<Session>();
    postshim::FileFailure failure;
    if (long r = postshim::OpenDataFolder(cookiePath, opened->data, &failure)) {
        std::lock_guard<std::mutex> lock(g_mutex);
        g_openFailure = failure;
        return r;
    }
    // A non-OK result for "Open", or then for the caller's name, fails the open. g_openFailure is
    // cleared, so PostShimLastFileError(0) then reports no file.
    long tested = postshim::TestErrorFor(opened->data, "Open");
    if (tested == POSTSHIM_OK) tested = postshim::TestErrorFor(opened->data, caller);
    std::lock_guard<std::mutex> lock(g_mutex);
    if (tested != POSTSHIM_OK) {
        g_openFailure = {};
        return tested;
    }
    for (std::size_t i = 0; i < kMaxSessions; ++i) {
        if (g_sessions[i]) continue;
        // Example: the first open takes slot 0 with generation 1, handle 0x11. After it closes,
        // the next open there gets 0x21, so the old handle finds nothing. The generation wraps
        // after 2^24 - 1 opens.
        g_generation = (g_generation + 1) & 0xFFFFFF;
        if (g_generation == 0) g_generation = 1;
        g_handles[i] = (g_generation << 4) | static_cast<DWORD>(i + 1);
        g_sessions[i] = std::move(opened);
        *session = g_handles[i];
        return POSTSHIM_OK;
    }
    // All eight slots are taken, and the unplaced session is freed by its unique_ptr.
    return POSTSHIM_OUT_OF_MEMORY;
}

POSTSHIM_API long PostShimCloseSession(DWORD handle) {
    std::lock_guard<std::mutex> lock(g_mutex);
    for (std::size_t i = 0; i < kMaxSessions; ++i) {
        if (!g_sessions[i] || g_handles[i] != handle) continue;
        // Texts still handed out by PostShimExtract are freed here, so the caller's pointers to
        // them become invalid.
        FreeTexts(*g_sessions[i]);
        g_sessions[i].reset();
        g_handles[i] = 0;
        return POSTSHIM_OK;
    }
    return POSTSHIM_INVALID_SESSION;
}

POSTSHIM_API long PostShimPostRecord(DWORD handle, const char* record) {
    std::lock_guard<std::mutex> lock(g_mutex);
    Session* session = Find(handle);
    if (!session) return POSTSHIM_INVALID_SESSION;
    // A bad handle is reported before a bad record.
    if (!IsWellFormedRecord(record)) return POSTSHIM_BAD_PARAMETER;
    // Cleared first, so PostShimLastFileError reports nothing from an earlier call when this one
    // fails without a file.
    session->lastFailure = {};
    if (long r = postshim::TestErrorFor(session->data, "Post")) return r;
    return postshim::AppendToJournal(session->data, record, session->lastFailure);
}

POSTSHIM_API long PostShimPasswordNeeded(DWORD handle, DWORD /*reserved*/) {
    std::lock_guard<std::mutex> lock(g_mutex);
    Session* session = Find(handle);
    if (!session) return POSTSHIM_INVALID_SESSION;
    // Answers 1 or 0 rather than a POSTSHIM_* result.
    return postshim::NeedsPassword(session->data) ? 1 : 0;
}

POSTSHIM_API long PostShimFreeBuffer(DWORD handle, char* text) {
    std::lock_guard<std::mutex> lock(g_mutex);
    Session* session = Find(handle);
    if (!session) return POSTSHIM_INVALID_SESSION;
    for (auto it = session->texts.begin(); it != session->texts.end(); ++it) {
        // Only a pointer this session handed out and has not yet freed is freed. Any other
        // pointer, null, or a second free of the same one gives POSTSHIM_BAD_PARAMETER and frees
        // nothing.
        if (*it != text) continue;
        std::free(*it);
        session->texts.erase(it);
        return POSTSHIM_OK;
    }
    return POSTSHIM_BAD_PARAMETER;
}

POSTSHIM_API long PostShimExtract(DWORD handle, DWORD /*reserved1*/, const char* password, char** accounts,
                                  char** categories, char** classes, DWORD /*reserved2*/) {
    // The three outputs are nulled before anything else can fail, so a caller sees null on every
    // error after this check.
    if (!accounts || !categories || !classes) return POSTSHIM_BAD_PARAMETER;
    *accounts = *categories = *classes = nullptr;
    std::lock_guard<std::mutex> lock(g_mutex);
    Session* session = Find(handle);
    if (!session) return POSTSHIM_INVALID_SESSION;
    session->lastFailure = {};
    if (long r = postshim::TestErrorFor(session->data, "Extract")) return r;
    std::string texts[3];
    if (long r = Extract(*session, password, texts)) return r;
    char* out[3] = {CopyOut(texts[0]), CopyOut(texts[1]), CopyOut(texts[2])};
    // Either all three copies are kept or none; free of a null pointer does nothing.
    if (!out[0] || !out[1] || !out[2]) {
        for (char* text : out) std::free(text);
        return POSTSHIM_OUT_OF_MEMORY;
    }
    // From here the session owns the texts until PostShimFreeBuffer or PostShimCloseSession.
    for (char* text : out) session->texts.push_back(text);
    *accounts = out[0];
    *categories = out[1];
    *classes = out[2];
    return POSTSHIM_OK;
}

POSTSHIM_API long PostShimSetTemplates(DWORD handle, const PostShimTemplates* templates) {
    std::lock_guard<std::mutex> lock(g_mutex);
    Session* session = Find(handle);
    if (!session) return POSTSHIM_INVALID_SESSION;
    // `size` must match this 64-bit layout, so a record built for the 32-bit layout is refused.
    if (!templates || templates->size != sizeof(PostShimTemplates)) return POSTSHIM_BAD_PARAMETER;
    using postshim::TemplateMatches;
    if (!TemplateMatches(templates->account, "dsdsdsdsds") ||
        !TemplateMatches(templates->accountField, "d") || !TemplateMatches(templates->category, "dsds") ||
        !TemplateMatches(templates->categoryField, "d") || !TemplateMatches(templates->klass, "ds") ||
        !TemplateMatches(templates->classField, "d"))
        return POSTSHIM_BAD_PARAMETER;
    // Runs after the templates are checked and before they are stored, so a failure keeps the
    // templates set earlier. The strings are copied, so the caller's texts need not outlive the
    // call.
    if (long r = postshim::TestErrorFor(session->data, "Templates")) return r;
    session->account = templates->account;
    session->category = templates->category;
    session->klass = templates->klass;
    session->templatesSet = true;
    return POSTSHIM_OK;
}

POSTSHIM_API long PostShimCheckJournal(DWORD handle, DWORD* records) {
    if (!records) return POSTSHIM_BAD_PARAMETER;
    *records = 0;
    std::lock_guard<std::mutex> lock(g_mutex);
    Session* session = Find(handle);
    if (!session) return POSTSHIM_INVALID_SESSION;
    session->lastFailure = {};
    // May cut a torn or cut-off record off the journal's end before counting.
    return postshim::CheckJournal(session->data, *records, session->lastFailure);
}

POSTSHIM_API long PostShimJournalChecks(DWORD handle, DWORD first, DWORD* checks, DWORD room,
                                        DWORD* records) {
    if (!records || (!checks && room != 0)) return POSTSHIM_BAD_PARAMETER;
    *records = 0;
    std::lock_guard<std::mutex> lock(g_mutex);
    Session* session = Find(handle);
    if (!session) return POSTSHIM_INVALID_SESSION;
    session->lastFailure = {};
    std::vector<std::uint32_t> found;
    const long r = postshim::CheckJournal(session->data, *records, session->lastFailure, first, found);
    // At most `room` checks are written, and they are written whatever r is. The count in *records
    // is not limited by `room`.
    for (std::size_t i = 0; i < found.size() && i < room; ++i) checks[i] = found[i];
    return r;
}

POSTSHIM_API long PostShimLastFileError(DWORD handle, DWORD* error, char* path, DWORD pathSize) {
    if (!error || (!path && pathSize != 0)) return POSTSHIM_BAD_PARAMETER;
    *error = 0;
    // Outputs are emptied first, so an invalid handle leaves *error 0 and an empty path.
    if (pathSize != 0) path[0] = '\0';
    std::lock_guard<std::mutex> lock(g_mutex);
    Session* session = handle == 0 ? nullptr : Find(handle);
    if (handle != 0 && !session) return POSTSHIM_INVALID_SESSION;
    const postshim::FileFailure& failure = session ? session->lastFailure : g_openFailure;
    *error = failure.error;
    if (pathSize != 0) {
        // Leaves room for the NUL: with pathSize 10 and a 25-byte path, 9 bytes are copied.
        const std::size_t n = std::min<std::size_t>(failure.path.size(), pathSize - 1);
        std::memcpy(path, failure.path.data(), n);
        path[n] = '\0';
    }
    return POSTSHIM_OK;
}
