// Mapping of Windows-style path texts onto this machine's POSIX file tree, and safe file names.
//
// ToPosixPath is the single place where a Windows-style path ("C:\Data\file.tbx") becomes a
// POSIX path. Every layer that receives a path from a caller, a stored setting or a handheld
// passes it through here before touching the file system.
//
// Drive letters map to folders:
//   HHS_DRIVE_<X>  (upper-case letter, e.g. HHS_DRIVE_C=/srv/c)  when set and not empty,
//   else <root>/drives/<x> (lower-case letter), where <root> is HHS_ROOT when set and not
//   empty, else $HOME/.hhsuite.
//
// Settings folder (ConfigFolder): HHS_CONFIG_DIR, else $XDG_CONFIG_HOME/hhsuite (when that is
// an absolute path), else $HOME/.config/hhsuite.
#pragma once
#include <string>
#include <string_view>

namespace hhs {

// Maps a Windows-style or POSIX path to a POSIX path.
//  - Every backslash becomes '/'; runs of separators collapse into one.
//  - "X:" at the start (either letter case) is replaced by DriveFolder(X). The rest of a drive
//    path is resolved lexically: "." components are dropped and ".." never climbs above the
//    drive folder ("C:\..\x" is "C:\x", as on Windows), so a drive path stays inside its drive.
//  - A path that starts with one backslash ("\Data\x", the root of the current drive on
//    Windows) is taken as a path on drive C:, never as a path from the POSIX root.
//  - A UNC path ("\\server\share") and the "\\?\" and "\\.\" prefixes are refused: the result
//    is empty. (A leading "//" written with forward slashes only is a POSIX path.)
//  - A path without drive prefix keeps its components as they are (only separators change);
//    a POSIX path therefore passes through unchanged apart from collapsed separators.
//  - Letter case is kept. An empty input gives an empty result.
std::string ToPosixPath(std::string_view windowsOrPosixPath);

// The one form in which this suite shows, logs and stores a path for the user: every backslash
// becomes '/', this machine's separator ("/home/ann/sync/Demo\Scribbet!" becomes
// "/home/ann/sync/Demo/Scribbet!", "C:\Data\x.tbx" becomes "C:/Data/x.tbx"). A path from the root
// of the current drive ("\Data\x") becomes "C:/Data/x", as ToPosixPath reads it. UNC paths and
// the "\\?\" / "\\.\" prefixes are returned unchanged, so they stay refused. Nothing else changes,
// and ToPosixPath maps a path and its user form to the same file, so texts stored before in
// either style keep working. Applied where a path enters from outside (a host, a settings file,
// an edit field) or leaves for the user; file calls take either form.
std::string ToUserPathStyle(std::string_view path);

// Folder standing in for drive `letter` (see above); no trailing '/' (except for "/").
// A letter outside A..Z / a..z gives an empty result.
std::string DriveFolder(char letter);

// Folder of this suite's settings files (see above); no trailing '/'.
std::string ConfigFolder();

// a + '/' + b with exactly one separator between them. Leading separators of b are dropped, so
// b is always taken relative to a. An empty a gives b, an empty b gives a.
std::string JoinPath(std::string_view a, std::string_view b);

// True when `name` can be used as is as one entry of a folder: not empty, not "." or "..",
// at most 255 bytes, and free of '/', '\\', ':', NUL and control characters (0x01..0x1F, 0x7F).
bool IsSafeFileNameComponent(std::string_view name);

// Turns a name from outside (a handheld database name, a user's text) into ONE file name that
// cannot leave its folder. Percent-encodes as "%XX" (upper-case hex) every '/', '\\', ':', '%',
// NUL, control character (0x01..0x1F, 0x7F) and a leading '.'; all other bytes stay. The empty
// name becomes "%". The mapping is injective (FromSafeFileName reverses it), so two different
// names never share a file. The result passes IsSafeFileNameComponent unless it is longer than
// 255 bytes; such a name makes the file call fail with a clear error rather than being cut.
std::string ToSafeFileName(std::string_view name);

// Reverses ToSafeFileName. A text that ToSafeFileName cannot have produced (a '%' not followed
// by two hex digits, other than the lone "%") is returned unchanged.
std::string FromSafeFileName(std::string_view safeName);

}  // namespace hhs
