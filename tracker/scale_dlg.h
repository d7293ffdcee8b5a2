// "Zephane Settings": the camera control software (CCDSoft, MaxIm DL or a folder of image files) and
// the default image scales of the main imager and the autoguider, for images without a scale.
#pragma once

#include <QDialog>

#include <string>

class QComboBox;
class QLineEdit;

namespace tracker {

class CScaleDlg : public QDialog {
public:
    explicit CScaleDlg(QWidget* parent = nullptr);

    double imagerScale = 1.0;
    double guiderScale = 1.0;
    int cameraSoftware = 0;
    std::string monitorFolder;  // set by the caller; ends with '/'
    int monitorAutoDelete = 0;

    // Reads the settings, shows the dialog and returns QDialog::Accepted or Rejected.
    int DoModal();
    void OnInitDialog();
    // OK: both scales must be numbers in 0..100; otherwise one message and the dialog stays open,
    // with nothing written. Valid values are written with the camera software and the dialog ends.
    void OnOK();
    void OnSelchangeCameraSoftware();
    // The folder picker: the chosen folder with a trailing '/', or empty when cancelled.
    static std::string GetDirName(QWidget* owner, const std::string& initialFolder, const std::string& title);

    QComboBox* CameraBox() const { return camera_; }
    QLineEdit* ImagerEdit() const { return imager_; }
    QLineEdit* GuiderEdit() const { return guider_; }

private:
    void UpdateData(bool save);

    QComboBox* camera_;
    QLineEdit* imager_;
    QLineEdit* guider_;
};

// A stored default scale: 0 (unset) when it is not a number in 0..100.
double CheckedScale(double value);

}  // namespace tracker
