// "Quarvex Update Download": the modeless progress window of an installer download, with a bar, the
// percentage and a Cancel button that asks before it stops the download.
#pragma once

#include <QDialog>
#include <QString>

#include <cstdint>

class QLineEdit;
class QProgressBar;
class QPushButton;

class CProgress : public QDialog {
public:
    explicit CProgress(QWidget* parent = nullptr);

    int32_t cancel = 0;   // set when the user chose to stop
    QString percentText;  // exchanged with the read-only percentage field

    void UpdateData(bool saveAndValidate);
    // Cancel: asks "Would you like to stop the update before it completes?"; Yes sets the cancel flag
    // and closes the window, No and Cancel let the download go on.
    void OnClickedCancel();
    // The bar's range and position, and the percentage text of `bytes` out of `total`.
    void SetProgress(int64_t bytes, int64_t total);

    QProgressBar* Bar() const { return bar_; }
    QPushButton* CancelButton() const { return cancelButton_; }
    QLineEdit* PercentEdit() const { return percentEdit_; }

public slots:
    void reject() override { OnClickedCancel(); }

private:
    QProgressBar* bar_;
    QLineEdit* percentEdit_;
    QPushButton* cancelButton_;
};
