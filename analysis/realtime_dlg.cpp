#include "analysis/realtime_dlg.h"

CRealTimeDlg::CRealTimeDlg(CBrellinDlg* owner) : QWidget(nullptr, Qt::Window), owner_(owner)
{
    setWindowTitle(QString::fromLatin1(kTitle));
    setAttribute(Qt::WA_DontShowOnScreen);
}

CRealTimeDlg::~CRealTimeDlg() = default;
