/*
 * Translates errno values into the Windows codes of win_file.h and those codes into short English
 * text. ErrorFromErrno is the general mapping. MissingFileError tells a missing file from a
 * missing folder by checking the folder. IsNoSuchFile groups the two resulting codes, and
 * FileErrorText gives the message a failed call reports.
 */
#include "error_codes.h"

#include <sys/stat.h>

#include <cerrno>

#include "win_file.h"

namespace hhs {

// Groups errno values by what a caller can act on: ENOSPC, EDQUOT and EFBIG all become
// ERROR_DISK_FULL, so one check means "no room". EIO and every unlisted value fall to `ioFailure`,
// so the caller decides whether it was a read, write or device fault.
DWORD ErrorFromErrno(int error, DWORD ioFailure) {
    switch (error) {
        case 0:
            return ERROR_SUCCESS;
        case ENOENT:
            return ERROR_FILE_NOT_FOUND;
        case ENOTDIR:
            return ERROR_PATH_NOT_FOUND;
        case EACCES:
        case EPERM:
        case EROFS:
        // A folder opened as a file is reported as access denied, which is why FileErrorText's
        // text for that code mentions "not a regular file".
        case EISDIR:
        case ETXTBSY:
            return ERROR_ACCESS_DENIED;
        case EBADF:
            return ERROR_INVALID_HANDLE;
        case ENOMEM:
            return ERROR_NOT_ENOUGH_MEMORY;
        case EEXIST:
            return ERROR_FILE_EXISTS;
        case EINVAL:
        case EOVERFLOW:
            return ERROR_INVALID_PARAMETER;
        case ENOSPC:
        case EDQUOT:
        case EFBIG:
            return ERROR_DISK_FULL;
        case EMFILE:
        case ENFILE:
            return ERROR_TOO_MANY_OPEN_FILES;
        case ENAMETOOLONG:
            return ERROR_FILENAME_EXCED_RANGE;
        case ELOOP:
            return ERROR_INVALID_NAME;
        // EAGAIN is read as a non-waiting lock that someone else holds.
        case EAGAIN:
            return ERROR_LOCK_VIOLATION;
        case EIO:
            return ioFailure;
        default:
            return ioFailure;
    }
}

// For "/a/b.txt" the folder is "/a", and for "/b.txt" it is "/". A bare "b.txt" has no folder part
// and so gives file not found without a stat.
DWORD MissingFileError(const std::string& posixPath) {
    const std::size_t slash = posixPath.find_last_of('/');
    if (slash == std::string::npos) return ERROR_FILE_NOT_FOUND;
    const std::string folder = slash == 0 ? std::string("/") : posixPath.substr(0, slash);
    struct stat info {};
    // stat follows links, so a link to a folder counts as a folder. Any stat failure, or a path
    // that is not a folder, is reported as a missing folder.
    if (stat(folder.c_str(), &info) != 0 || !S_ISDIR(info.st_mode)) return ERROR_PATH_NOT_FOUND;
    return ERROR_FILE_NOT_FOUND;
}

bool IsNoSuchFile(DWORD error) {
    return error == ERROR_FILE_NOT_FOUND || error == ERROR_PATH_NOT_FOUND;
}

std::string FileErrorText(DWORD error) {
    switch (error) {
        case ERROR_SUCCESS:
            return "no error";
        case ERROR_FILE_NOT_FOUND:
            return "no such file";
        case ERROR_PATH_NOT_FOUND:
            return "no such folder";
        case ERROR_ACCESS_DENIED:
            return "permission denied (or not a regular file)";
        case ERROR_NOT_ENOUGH_MEMORY:
            return "out of memory";
        case ERROR_READ_FAULT:
        case ERROR_WRITE_FAULT:
        case ERROR_IO_DEVICE:
            return "I/O error";
        case ERROR_GEN_FAILURE:
            return "failure of the device or file system";
        case ERROR_SHARING_VIOLATION:
            return "in use by another program";
        case ERROR_LOCK_VIOLATION:
            return "locked by another program";
        case ERROR_FILE_EXISTS:
        case ERROR_ALREADY_EXISTS:
            return "already exists";
        case ERROR_DISK_FULL:
            return "disk full";
        case ERROR_INVALID_NAME:
            return "invalid name";
        case ERROR_FILENAME_EXCED_RANGE:
            return "name too long";
        case ERROR_FILE_TOO_LARGE:
            return "file too large";
        // The registry's statuses of a settings hive (registry_api.h), said where a file call's are.
        case 1012:  // ERROR_CANTREAD
            return "the settings file (registry hive) cannot be read";
        case 1015:  // ERROR_REGISTRY_CORRUPT
            return "the settings file (registry hive) is damaged";
        // Unknown codes keep their number in the text, for example "error 1234".
        default:
            return "error " + std::to_string(error);
    }
}

}  // namespace hhs
