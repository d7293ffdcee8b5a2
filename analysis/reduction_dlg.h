// The "Image Reduction" dialog: the path of the dark frame subtracted from every measured image.
#pragma once

#include <QDialog>

#include <string>

class QLineEdit;

class CReductionDlg : public QDialog {
public:
    explicit CReductionDlg(QWidget* parent = nullptr);

    std::string darkFramePath;  // exchanged with the path field

    // Shows the path and runs the dialog; on OK the field's path is in darkFramePath.
    int DoModal();
    void UpdateData(bool saveAndValidate);
    // "Dark Frame...": picks the dark frame with the open-file dialog.
    void OnDarkFrame();
    void OnOK();

    QLineEdit* PathEdit() const { return pathEdit_; }

public slots:
    void accept() override { OnOK(); }

private:
    QLineEdit* pathEdit_;
};
