// Exceptions of the class library layer. They are thrown by pointer and share one base, so a single
// catch (CException*) frame catches every kind:
//
//   try { ... } catch (CException* e) { ...; e->Delete(); }
//
// Delete() frees the exception unless it was made not to be freed (a long-lived instance such as the
// expense library's CIndexException): handlers never call delete themselves.
#pragma once

#include "cl_object.h"
#include "win_types.h"

class CException : public CObject {
    DECLARE_DYNAMIC(CException)
public:
    // autoDelete FALSE: Delete() leaves the object alone (it is owned elsewhere).
    explicit CException(BOOL autoDelete = TRUE) : m_bAutoDelete(autoDelete) {}
    ~CException() override = default;

    // Frees the exception when it is auto-deleting; otherwise does nothing.
    void Delete();

    BOOL m_bAutoDelete;
};

// A file operation failed. `m_cause` carries the failure's code (for the expense library the status
// code of the engine or of the library), `m_lOsError` the system's error (-1 when none applies).
class CFileException : public CException {
    DECLARE_DYNAMIC(CFileException)
public:
    enum { none = 0, genericException = 1 };

    explicit CFileException(int cause = none, LONG osError = -1) : m_cause(cause), m_lOsError(osError) {}

    int m_cause;
    LONG m_lOsError;
};

// An allocation failed.
class CMemoryException : public CException {
    DECLARE_DYNAMIC(CMemoryException)
};

// The program refused an operation (an empty reference where one is required, one file too many).
class CUserException : public CException {
    DECLARE_DYNAMIC(CUserException)
};

// Throwers: each allocates a new exception and throws its pointer.
[[noreturn]] void ThrowFileException(int cause, LONG osError = -1);
[[noreturn]] void ThrowMemoryException();
[[noreturn]] void ThrowUserException();
