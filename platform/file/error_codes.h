// Translation of errno values into the Windows error codes of win_file.h.
#pragma once
#include <string>

#include "win_types.h"

namespace hhs {

// `ioFailure` is the code for errors that only say "the transfer failed" (EIO and the like):
// ERROR_READ_FAULT for reads, ERROR_WRITE_FAULT for writes and flushes, ERROR_IO_DEVICE for every
// other call (open, stat, lock, unlink, rename, folders). FileErrorText says "I/O error" for all three.
DWORD ErrorFromErrno(int error, DWORD ioFailure = 29 /* ERROR_WRITE_FAULT */);

// ENOENT means "file not found" when the folder exists and "path not found" when it does not.
DWORD MissingFileError(const std::string& posixPath);

// The file, or a folder on its path, is not there: an answer of a look, where any other failure
// says nothing of whether it is.
bool IsNoSuchFile(DWORD error);

// Short English text for one of the ERROR_* codes of win_file.h ("error 1234" for others): the one
// text table of every line that says why a file call failed.
std::string FileErrorText(DWORD error);

}  // namespace hhs
