// The sampler's application object: shows the sampler dialog as its main window.
#pragma once
#include "win_dialog.h"

class CCorvanaInstallerShellApp : public CWinApp {
public:
    BOOL InitInstance() override;
};
