#include "db_library.h"

#include "db_data_file.h"

// Library-wide state, constructed in this order when the library loads.
namespace {
CTbxDb2App theApp;
CIndexException theIndexException;
CString compareWorkTexts[2];
}  // namespace

CTbxDb2App::CTbxDb2App() : CWinApp("tbxdb2.dll") {}

CTbxDb2App& TheTbxDb2App() {
    return theApp;
}

CIndexException* CIndexException::Instance() {
    return &theIndexException;
}

CString& CompareWorkText(int which) {
    return compareWorkTexts[which != 0 ? 1 : 0];
}
