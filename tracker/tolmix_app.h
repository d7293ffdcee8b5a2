// Tolmix's application object: start-up runs the main dialog "Zephane" modally; the program ends when
// it closes.
#pragma once

#include <QString>

class QWidget;

namespace tracker {

inline constexpr char kProgramName[] = "Tolmix";
inline constexpr char kVersionText[] = "Zephane 1.3.0";

class CTolmixApp {
public:
    int fastMode = 0;  // set by CTolmixDlg::SetFastMode
    QWidget* mainWindow = nullptr;

    // Runs the main dialog; returns false so that the program ends when it closes.
    bool InitInstance();
};

CTolmixApp& TheApp();


}  // namespace tracker
