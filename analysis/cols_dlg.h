// The column selector: moves column titles between the available and the displayed list and sets
// the main window's shown columns on OK.
#pragma once

#include <QDialog>

class CBrellinDlg;
class QListWidget;
class QPushButton;

class CColsDlg : public QDialog {
public:
    explicit CColsDlg(CBrellinDlg* mainWindow);

    int DoModal();
    bool OnInitDialog();
    void OnAdd();       // ">>"
    void OnRemove();    // "<<"
    void OnMoveUp();
    void OnMoveDown();
    void OnDefault();
    void OnOK();

    QListWidget* Available() const { return available_; }
    QListWidget* Displayed() const { return displayed_; }

private:
    // The displayed list: the titles of the `count` ids of `shown` in that order; the available
    // list: the titles of every other column.
    void Fill(const int* shown, int count);
    void MoveSelected(QListWidget* from, QListWidget* to);

    CBrellinDlg* mainWindow_;
    QListWidget* available_;
    QListWidget* displayed_;
};
