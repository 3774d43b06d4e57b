#include "cl_exception.h"

IMPLEMENT_DYNAMIC(CException, CObject)
IMPLEMENT_DYNAMIC(CFileException, CException)
IMPLEMENT_DYNAMIC(CMemoryException, CException)
IMPLEMENT_DYNAMIC(CUserException, CException)

void CException::Delete() {
    if (m_bAutoDelete) delete this;
}

void ThrowFileException(int cause, LONG osError) {
    throw new CFileException(cause, osError);
}

void ThrowMemoryException() {
    // Allocating while memory has run out could fail again: the memory exception is one instance
    // that handlers' Delete() leaves alone.
    static CMemoryException* const instance = [] {
        static CMemoryException object;
        object.m_bAutoDelete = FALSE;
        return &object;
    }();
    throw instance;
}

void ThrowUserException() {
    throw new CUserException;
}
