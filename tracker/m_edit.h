// Box 1002 of the main dialog: a read-only value box whose right click opens the owner's menu (the
// Display Options) instead of the edit's own context menu.
#pragma once

#include <QLineEdit>

#include <functional>

namespace tracker {

class CMEdit : public QLineEdit {
public:
    explicit CMEdit(QWidget* parent) : QLineEdit(parent) { setContextMenuPolicy(Qt::NoContextMenu); }

    // What a right click does; nothing until it is set.
    std::function<void()> onRightClick;

protected:
    void mousePressEvent(QMouseEvent* event) override;
};

}  // namespace tracker
