// The expense library's application object and library-wide state. Loading the library constructs,
// in this order, the application object ("tbxdb2.dll"), the one CIndexException instance and the
// two work texts of CompareTrimmed, and nothing else: no window, no file, no registry access.
#pragma once

#include "cl_string.h"
#include "win_app.h"

class CTbxDb2App : public CWinApp {
public:
    CTbxDb2App();
    BOOL InitInstance() override { return TRUE; }
};

// The library's application object.
CTbxDb2App& TheTbxDb2App();
// The two work texts of CompareTrimmed.
CString& CompareWorkText(int which);
