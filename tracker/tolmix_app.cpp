/*
 * Holds one application object, made on first use, whose start-up runs the main dialog modally and
 * then ends the program.
 */
#include "tracker/tolmix_app.h"

#include "tracker/tolmix_dlg.h"

namespace tracker {

CTolmixApp& TheApp()
{
    static CTolmixApp app;
    return app;
}

bool CTolmixApp::InitInstance()
{
    CTolmixDlg dlg;
    mainWindow = &dlg;
    dlg.DoModal();
    mainWindow = nullptr;
    return false;
}

}  // namespace tracker
