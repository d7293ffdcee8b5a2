// The "Collimation Viewer": a topmost, resizable window with a square client area filled by the
// collimation display. The main window opens it for real-time use and then hands it each result
// (WM_CAMERA_EVENT with a RealTimeUpdate); the image view opens one for a single map. Esc and the
// close box close and delete it; Enter does nothing.
#pragma once

#include "platform/desktop/messages.h"
#include "views/knobs.h"

#include <QDialog>

class QTimer;
class WindowMessageMap;

class CKnobDlg : public QDialog {
public:
    static constexpr const char* kTitle = "Collimation Viewer";
    // Timer 100: the result shown becomes stale after this long.
    static constexpr int kStaleMilliseconds = 3000;

    explicit CKnobDlg(QWidget* parent = nullptr);

    // Members in the system's order.
    CKnobs knobs;
    int starCount = 0;  // stars of the last real-time result

    // Sets the window up (OnInitDialog) and centres it; the creator shows it.
    bool Create();
    bool OnInitDialog();
    // WM_CAMERA_EVENT: lParam a RealTimeUpdate*. 1 for a progress record, else 0.
    LResult OnRealTimeUpdate(WParam wParam, LParam lParam);
    void OnTimer(int id);
    void OnOK() {}
    void OnCancel();
    // The client size kept square: the smaller side wins.
    static QSize SquareClientSize(const QSize& size);

    bool StaleTimerActive() const;
    int StaleTimerInterval() const;

public slots:
    void accept() override { OnOK(); }
    void reject() override { OnCancel(); }

protected:
    void resizeEvent(QResizeEvent* event) override;

private:
    QTimer* timer_;  // timer 100
    WindowMessageMap* messages_;
};
