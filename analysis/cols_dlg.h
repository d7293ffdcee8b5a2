// The column selector: moves column titles between the available and the displayed list and sets
// the shown column ids it was given on OK.
#pragma once

#include <QDialog>

#include <cstdint>
#include <vector>

class QListWidget;
class QPushButton;

class CColsDlg : public QDialog {
public:
    // `shownColumns`: the list's shown column ids, read at the start and replaced on OK.
    CColsDlg(QWidget* parent, std::vector<int32_t>& shownColumns);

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
    void Fill(const int32_t* shown, int count);
    void MoveSelected(QListWidget* from, QListWidget* to);

    std::vector<int32_t>& shownColumns_;
    QListWidget* available_;
    QListWidget* displayed_;
};
