// Crash states rebuilt from a FaultyFileSystem log: a model of files (flushed and current bytes)
// and folders (flushed and current names) replayed up to a cut.
#include "crash_file_system.h"

#include <stdlib.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <random>
#include <set>
#include <unordered_map>
#include <utility>

namespace hhs {
namespace {

namespace fs = std::filesystem;

// Normalises lexically (no disk access) and strips trailing slashes so paths compare as strings,
// e.g. "/tmp/r/./a/../b/" becomes "/tmp/r/b"; a lone "/" is kept.
std::string Normal(const std::string& path) {
    std::string normal = fs::path(path).lexically_normal().string();
    while (normal.size() > 1 && normal.back() == '/') normal.pop_back();
    return normal;
}

// A name's target: `id` indexes files_ when isFolder is false and folders_ when true.
struct Node {
    bool isFolder = false;
    std::size_t id = 0;
};

// `durable` is what the last flush made durable; `current` holds every write since. Permissions
// have no durable copy, so every mode sees the latest value.
struct ModelFile {
    std::vector<std::uint8_t> durable;
    std::vector<std::uint8_t> current;
    std::uint32_t permissions = 0644;
};

// Each folder keeps two name maps. Create, rename and delete change only `current`, and a folder
// flush copies it to `durable`.
struct ModelFolder {
    std::map<std::string, Node> durable;
    std::map<std::string, Node> current;
    std::uint32_t permissions = 0755;
};

// The root's files and folders as the log has changed them up to some entry.
class Model {
public:
    // The initial entries go into both the durable and the current names, so every crash mode
    // starts from them unchanged.
    Model(const std::string& root, const CrashState& initial) : root_(root) {
        folders_.emplace_back();                         // the root, folder 0
        for (const auto& [relative, entry] : initial) {  // parents sort before their children
            std::size_t parent = 0;
            std::string name;
            // An entry whose parent folder could not be resolved is skipped, and so are all
            // entries under it.
            if (!Resolve(relative, parent, name)) continue;
            const Node node =
                entry.isFolder ? AddFolder(entry.permissions) : AddFile(entry.bytes, entry.permissions);
            folders_[parent].current[name] = node;
            folders_[parent].durable[name] = node;
        }
    }

    // Events for paths outside the root, unknown opens or missing names are dropped silently, so
    // replaying any prefix of the log never fails.
    void Apply(const FileEvent& event) {
        switch (event.kind) {
            case FileEventKind::kOpen:
                return Open(event);
            case FileEventKind::kTruncate:
                if (ModelFile* file = FileOf(event)) file->current.clear();
                return;
            case FileEventKind::kWrite:
                if (ModelFile* file = FileOf(event)) {
                    // A write past the end zero-fills the gap: writing 4 bytes at offset 10 into a
                    // 3-byte file resizes it to 14, leaving bytes 3 to 9 as zeros.
                    const std::size_t end = static_cast<std::size_t>(event.offset) + event.bytes.size();
                    if (file->current.size() < end) file->current.resize(end, 0);
                    std::copy(event.bytes.begin(), event.bytes.end(),
                              file->current.begin() + static_cast<std::ptrdiff_t>(event.offset));
                }
                return;
            case FileEventKind::kFlush:
                // Only the file's data becomes durable here; a newly created name still needs a
                // folder flush to survive kUndone.
                if (ModelFile* file = FileOf(event)) file->durable = file->current;
                return;
            case FileEventKind::kRename:
                return Rename(event.path, event.target);
            case FileEventKind::kRemove: {
                std::size_t parent = 0;
                std::string name;
                // The name leaves only `current`. The file or folder stays in its vector and in
                // `durable`, so kUndone brings it back with its old content.
                if (Resolve(Relative(event.path), parent, name)) folders_[parent].current.erase(name);
                return;
            }
            case FileEventKind::kMakeFolder: {
                std::size_t parent = 0;
                std::string name;
                // Making a folder over an existing name leaves the existing entry untouched.
                if (Resolve(Relative(event.path), parent, name) && !folders_[parent].current.count(name))
                    folders_[parent].current[name] = AddFolder(event.permissions);
                return;
            }
            case FileEventKind::kFlushFolder:
                // Only the flushed folder's own names become durable; its parent's and children's
                // maps are not touched.
                if (const Node* node = Find(event.path); node && node->isFolder)
                    folders_[node->id].durable = folders_[node->id].current;
                return;
            case FileEventKind::kSetPermissions:
                if (const Node* node = Find(event.path))
                    (node->isFolder ? folders_[node->id].permissions : files_[node->id].permissions) =
                        event.permissions;
                return;
        }
    }

    // Walks from folder 0 with an empty prefix, so the paths in the result are relative to the
    // root.
    CrashState State(const CrashMode& mode, std::uint64_t seed) const {
        CrashState state;
        Emit(0, "", mode, seed, state);
        return state;
    }

private:
    // "" for the root itself, "a/b" for a path under it, "\n" (no valid name) for a path outside.
    std::string Relative(const std::string& path) const {
        const std::string normal = Normal(path);
        // The root itself maps to "", which Find treats as the root and Resolve rejects because
        // the root has no parent.
        if (normal == root_) return {};
        // Requiring the '/' after the prefix keeps "/tmp/rootx/a" from matching the root
        // "/tmp/root".
        if (normal.size() > root_.size() && normal.compare(0, root_.size(), root_) == 0 &&
            normal[root_.size()] == '/')
            return normal.substr(root_.size() + 1);
        return "\n";
    }

    // The folder that holds `relative` and its last name, through the current names.
    bool Resolve(const std::string& relative, std::size_t& parent, std::string& name) const {
        // Each component but the last must already be a folder in the current names. A missing
        // component or a file in the middle fails, and so does a trailing empty name.
        if (relative.empty() || relative == "\n") return false;
        parent = 0;
        std::size_t start = 0;
        for (std::size_t slash = relative.find('/'); slash != std::string::npos;
             start = slash + 1, slash = relative.find('/', start)) {
            auto it = folders_[parent].current.find(relative.substr(start, slash - start));
            if (it == folders_[parent].current.end() || !it->second.isFolder) return false;
            parent = it->second.id;
        }
        name = relative.substr(start);
        return !name.empty();
    }

    const Node* Find(const std::string& path) const {
        // The root has no entry in any name map, so a fixed node stands for it; this lets
        // FlushFolder and SetPermissions act on the root.
        static const Node kRoot{true, 0};
        const std::string relative = Relative(path);
        if (relative.empty()) return &kRoot;
        std::size_t parent = 0;
        std::string name;
        if (!Resolve(relative, parent, name)) return nullptr;
        auto it = folders_[parent].current.find(name);
        return it == folders_[parent].current.end() ? nullptr : &it->second;
    }

    Node AddFile(std::vector<std::uint8_t> bytes, std::uint32_t permissions) {
        ModelFile file;
        file.durable = bytes;
        file.current = std::move(bytes);
        // A permission of 0 falls back to the default, so an event or snapshot without a mode
        // still yields a usable file.
        file.permissions = permissions ? permissions : 0644;
        files_.push_back(std::move(file));
        return Node{false, files_.size() - 1};
    }

    Node AddFolder(std::uint32_t permissions) {
        ModelFolder folder;
        folder.permissions = permissions ? permissions : 0755;
        folders_.push_back(std::move(folder));
        return Node{true, folders_.size() - 1};
    }

    // A missing name is created as an empty file, in the current names only. If the name is a
    // folder, no open number is mapped, so later data events on it are dropped.
    void Open(const FileEvent& event) {
        std::size_t parent = 0;
        std::string name;
        if (!Resolve(Relative(event.path), parent, name)) return;
        auto& names = folders_[parent].current;
        auto it = names.find(name);
        if (it == names.end()) it = names.emplace(name, AddFile({}, event.permissions)).first;
        // An open number seen again is mapped to the new file, replacing the earlier mapping.
        if (!it->second.isFolder) opens_[event.open] = it->second.id;
    }

    ModelFile* FileOf(const FileEvent& event) {
        auto it = opens_.find(event.open);
        return it == opens_.end() ? nullptr : &files_[it->second];
    }

    // Moves the node, so the target name carries the same file or folder id and the same durable
    // bytes. An existing target is overwritten in `current`, while `durable` of both folders stays
    // unchanged until they are flushed.
    void Rename(const std::string& from, const std::string& to) {
        std::size_t fromParent = 0, toParent = 0;
        std::string fromName, toName;
        if (!Resolve(Relative(from), fromParent, fromName) || !Resolve(Relative(to), toParent, toName))
            return;
        auto it = folders_[fromParent].current.find(fromName);
        if (it == folders_[fromParent].current.end()) return;
        const Node node = it->second;
        folders_[fromParent].current.erase(it);
        folders_[toParent].current[toName] = node;
    }

    // kKept returns every write and kDropped only the flushed bytes; anything else is torn.
    std::vector<std::uint8_t> Bytes(std::size_t id, const CrashMode& mode, std::uint64_t seed) const {
        const ModelFile& file = files_[id];
        if (mode.data == CrashData::kKept) return file.current;
        if (mode.data == CrashData::kDropped) return file.durable;
        // Torn: each sector that changed since the flush holds its old or its new bytes.
        std::mt19937_64 random(seed * 0x9E3779B97F4A7C15ull + id);
        // The length comes from one coin only when the sizes differ; with equal sizes the current
        // size is used.
        const std::size_t length = file.current.size() == file.durable.size() || random() % 2
                                       ? file.current.size()
                                       : file.durable.size();
        std::vector<std::uint8_t> bytes(length, 0);
        for (std::size_t start = 0; start < length; start += kCrashSectorSize) {
            const std::size_t end = std::min(length, start + kCrashSectorSize);
            const bool keepNew = random() % 2 == 1;
            const std::vector<std::uint8_t>& from = keepNew ? file.current : file.durable;
            // Bytes past the end of the chosen source stay zero. With a durable size of 600, a
            // current size of 1000 and length 1000, an old second sector copies bytes 512 to 599
            // and leaves 600 to 999 as zeros.
            for (std::size_t i = start; i < end && i < from.size(); ++i) bytes[i] = from[i];
        }
        return bytes;
    }

    void Emit(std::size_t folder, const std::string& prefix, const CrashMode& mode, std::uint64_t seed,
              CrashState& state) const {
        // In kUndone every folder on the way down uses its durable names, so a whole unflushed
        // subtree disappears.
        const auto& names =
            mode.names == CrashNames::kUndone ? folders_[folder].durable : folders_[folder].current;
        for (const auto& [name, node] : names) {
            const std::string path = prefix.empty() ? name : prefix + "/" + name;
            CrashEntry entry;
            entry.isFolder = node.isFolder;
            if (node.isFolder) {
                entry.permissions = folders_[node.id].permissions;
                // The folder's entry is stored before recursing, which matches the map order
                // Materialise relies on.
                state[path] = entry;
                Emit(node.id, path, mode, seed, state);
            } else {
                entry.permissions = files_[node.id].permissions;
                entry.bytes = Bytes(node.id, mode, seed);
                state[path] = std::move(entry);
            }
        }
    }

    std::string root_;
    std::vector<ModelFile> files_;
    std::vector<ModelFolder> folders_;
    std::unordered_map<std::uint64_t, std::size_t> opens_;  // open number -> file
};

// Returns false so that callers can write `return Fail(...)`; a null `error` just drops the
// message.
bool Fail(std::string* error, const std::string& text) {
    if (error) *error = text;
    return false;
}

}  // namespace

std::string CrashModeName(const CrashMode& mode) {
    std::string name = mode.label;
    std::replace(name.begin(), name.end(), '-', '_');
    return name;
}

std::string CrashSweepFolder::Base() {
    // Checks write access to /dev/shm and falls back to the system temp folder.
    return ::access("/dev/shm", W_OK) == 0 ? "/dev/shm" : fs::temp_directory_path().string();
}

CrashSweepFolder::CrashSweepFolder() {
    const std::string base =
        ::access("/dev/shm", W_OK) == 0 ? "/dev/shm" : fs::temp_directory_path().string();
    std::string pattern = base + "/hhs-crash-XXXXXX";
    // mkdtemp fills in the X's in place. On failure path_ stays empty, and the destructor then
    // removes nothing.
    if (::mkdtemp(pattern.data())) path_ = pattern;
}

CrashSweepFolder::~CrashSweepFolder() {
    std::error_code ignored;
    // Errors are ignored so that cleanup never throws from a destructor.
    if (!path_.empty()) fs::remove_all(path_, ignored);
}

std::size_t SweepCutCount(std::size_t normal, std::size_t longer) {
    // The same switch as the fault sweeps': set, and not "0".
    const char* asked = std::getenv("SUITE_LONG_SWEEPS");
    // An empty value counts as unset, so "SUITE_LONG_SWEEPS=" gives `normal`.
    return asked && *asked && std::strcmp(asked, "0") != 0 ? longer : normal;
}

CrashFileSystem::CrashFileSystem(std::string root, FileSystem& inner)
    : FaultyFileSystem(inner), root_(Normal(root)) {
    // Recording names makes the log carry paths, which the model needs in order to follow renames,
    // deletes and folder events.
    RecordNames(true);
}

bool CrashFileSystem::Start(std::string* error) {
    initial_.clear();
    std::error_code ec;
    for (fs::recursive_directory_iterator it(root_, ec), end; !ec && it != end; it.increment(ec)) {
        CrashEntry entry;
        // symlink_status does not follow links, and the mode is masked to the permission bits
        // before it is stored.
        const fs::file_status status = it->symlink_status(ec);
        if (ec) break;
        entry.isFolder = fs::is_directory(status);
        entry.permissions = static_cast<std::uint32_t>(status.permissions()) & 07777;
        if (!entry.isFolder) {
            std::ifstream in(it->path(), std::ios::binary);
            entry.bytes.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
            if (in.bad()) return Fail(error, it->path().string() + ": cannot read");
        }
        // Keys are relative to the root, in the same form the model builds, so the map sorts each
        // parent before its children.
        initial_[fs::relative(it->path(), root_).string()] = std::move(entry);
    }
    if (ec) return Fail(error, root_ + ": " + ec.message());
    // The log is cleared only after a full snapshot, so cut 0 means exactly the snapshot.
    ClearLog();
    return true;
}

std::vector<std::size_t> CrashFileSystem::Cuts(std::size_t count, std::uint64_t seed,
                                               std::size_t from) const {
    std::vector<std::size_t> barriers;
    std::size_t size = 0;
    // The event's index is `size`: a cut at `size` is just before the barrier and `size + 1` is
    // just after it.
    VisitLog(SIZE_MAX, [&](const FileEvent& event) {
        const bool barrier = event.kind == FileEventKind::kFlush ||
                             event.kind == FileEventKind::kFlushFolder ||
                             event.kind == FileEventKind::kRename;
        if (barrier && size >= from) {
            barriers.push_back(size);
            barriers.push_back(size + 1);
        }
        ++size;
    });
    // `from` is clamped only after the barrier filter has used it, so a `from` past the end yields
    // only the end.
    from = std::min(from, size);
    // `from` and the end are always included, whatever `count` is.
    std::set<std::size_t> cuts{from, size};
    // About two thirds of `count` goes to barriers, e.g. 40 - 13 = 27 for a count of 40.
    const std::size_t forBarriers = count - count / 3;
    if (barriers.size() <= forBarriers) {
        cuts.insert(barriers.begin(), barriers.end());
    } else if (forBarriers > 0) {
        // With 54 barrier points and 27 slots the stride is 2, so indices 0, 2, 4 and so on up to
        // 52 are picked.
        const double stride = static_cast<double>(barriers.size()) / static_cast<double>(forBarriers);
        for (std::size_t i = 0; i < forBarriers; ++i)
            cuts.insert(barriers[static_cast<std::size_t>(static_cast<double>(i) * stride)]);
    }
    std::mt19937_64 random(seed);
    // `points` counts every cut from `from` to the end inclusive, so a short log cannot ask for
    // more cuts than exist.
    const std::size_t points = size - from + 1;
    // The tries are capped at 4 * count, so duplicate draws on a small range cannot loop forever;
    // the result may then be shorter than count.
    for (std::size_t tries = 0; cuts.size() < std::min(count, points) && tries < 4 * count; ++tries)
        cuts.insert(from + static_cast<std::size_t>(random() % points));
    return {cuts.begin(), cuts.end()};
}

CrashState CrashFileSystem::StateAt(std::size_t cut, const CrashMode& mode, std::uint64_t seed) const {
    // Each call replays the log from the snapshot into a fresh model, so the cost grows with
    // `cut`.
    Model model(root_, initial_);
    VisitLog(cut, [&](const FileEvent& event) { model.Apply(event); });
    // Mixing the cut into the seed makes different cuts tear different sectors while staying
    // reproducible.
    return model.State(mode, seed ^ (static_cast<std::uint64_t>(cut) << 20));
}

bool CrashFileSystem::Materialise(std::size_t cut, const CrashMode& mode, std::uint64_t seed,
                                  const std::string& destination, std::string* error) const {
    const CrashState state = StateAt(cut, mode, seed);
    std::error_code ec;
    fs::create_directories(destination, ec);
    // Only the destination's contents are removed; the folder itself stays, so it can be the live
    // root.
    for (fs::directory_iterator it(destination, ec), end; !ec && it != end; it.increment(ec)) {
        fs::remove_all(it->path(), ec);
        if (ec) return Fail(error, it->path().string() + ": " + ec.message());
    }
    if (ec) return Fail(error, destination + ": " + ec.message());
    for (const auto& [relative, entry] : state) {  // a folder sorts before what it holds
        const fs::path path = fs::path(destination) / relative;
        if (entry.isFolder) {
            fs::create_directory(path, ec);
        } else {
            // Truncation matters only if an entry repeats. The folders are created fresh after the
            // clear, so a failed write is reported from the stream state.
            std::ofstream out(path, std::ios::binary | std::ios::trunc);
            out.write(reinterpret_cast<const char*>(entry.bytes.data()),
                      static_cast<std::streamsize>(entry.bytes.size()));
            if (!out) return Fail(error, path.string() + ": cannot write");
        }
        // Permissions are set as each entry is written, after its content.
        if (!ec) fs::permissions(path, static_cast<fs::perms>(entry.permissions), ec);
        if (ec) return Fail(error, path.string() + ": " + ec.message());
    }
    return true;
}

}  // namespace hhs
