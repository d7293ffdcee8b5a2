// The hidden real-time window: the camera-event relay and the folder watcher find it by its title
// "Oskavel RealTime" and deliver camera events to it.
#pragma once

#include <QWidget>

class CBrellinDlg;

class CRealTimeDlg : public QWidget {
public:
    static constexpr const char* kTitle = "Oskavel RealTime";

    explicit CRealTimeDlg(CBrellinDlg* owner);
    ~CRealTimeDlg() override;
    CBrellinDlg* Owner() const { return owner_; }

private:
    CBrellinDlg* owner_;
};
