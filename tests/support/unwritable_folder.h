// A folder the test's own process really cannot write: its write permission bits are taken away
// and, for a process that runs as root (root passes every permission check through its
// file-override capabilities), those capabilities are dropped from the calling thread's effective
// set while the object lives. The kernel itself then refuses to make, rename or remove a file in
// the folder; files in it that allow writing can still be opened and written.
//
//   testsupport::UnwritableFolder locked(folder);   // ASSERT_TRUE(locked.Active());
//
// Header-only; Linux. Capabilities are per thread: the code under test must run on this thread.
#pragma once
#include <fcntl.h>
#include <linux/capability.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cstdint>
#include <filesystem>
#include <string>
#include <system_error>

namespace testsupport {

class UnwritableFolder {
public:
    explicit UnwritableFolder(std::string folder) : folder_(std::move(folder)) {
        std::error_code ec;
        permissions_ = std::filesystem::status(folder_, ec).permissions();
        if (ec) return;
        std::filesystem::permissions(folder_,
                                     std::filesystem::perms::owner_write |
                                         std::filesystem::perms::group_write |
                                         std::filesystem::perms::others_write,
                                     std::filesystem::perm_options::remove, ec);
        if (ec) return;
        changed_ = true;
        capsDropped_ = DropOverrides();
        active_ = !CanMakeAFile();
    }
    ~UnwritableFolder() {
        if (capsDropped_) RestoreOverrides();
        std::error_code ec;
        if (changed_) std::filesystem::permissions(folder_, permissions_, ec);
    }
    UnwritableFolder(const UnwritableFolder&) = delete;
    UnwritableFolder& operator=(const UnwritableFolder&) = delete;

    // True when the process can really not write the folder now.
    bool Active() const { return active_; }

private:
    // Tries it: access() would answer for the real user, whose capabilities are not dropped.
    bool CanMakeAFile() const {
        const std::string probe = folder_ + "/.unwritable-probe";
        const int fd = ::open(probe.c_str(), O_WRONLY | O_CREAT | O_EXCL, 0600);
        if (fd < 0) return false;
        ::close(fd);
        ::unlink(probe.c_str());
        return true;
    }

    // The capabilities that let a process past the permission bits of files and folders.
    static constexpr std::uint32_t kOverrides =
        (1u << CAP_DAC_OVERRIDE) | (1u << CAP_DAC_READ_SEARCH) | (1u << CAP_FOWNER);

    bool DropOverrides() {
        __user_cap_header_struct header{_LINUX_CAPABILITY_VERSION_3, 0};
        if (::syscall(SYS_capget, &header, saved_) != 0) return false;
        if ((saved_[0].effective & kOverrides) == 0) return false;
        __user_cap_data_struct lowered[2] = {saved_[0], saved_[1]};
        lowered[0].effective &= ~kOverrides;
        return ::syscall(SYS_capset, &header, lowered) == 0;
    }
    void RestoreOverrides() {
        __user_cap_header_struct header{_LINUX_CAPABILITY_VERSION_3, 0};
        ::syscall(SYS_capset, &header, saved_);
    }

    std::string folder_;
    std::filesystem::perms permissions_{};
    __user_cap_data_struct saved_[2] = {};
    bool changed_ = false;
    bool capsDropped_ = false;
    bool active_ = false;
};

}  // namespace testsupport
