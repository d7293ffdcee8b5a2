// The "Default Image Properties" dialog: the image scale used for images whose header gives none,
// the imager's saturation level and the sensor type. It reads its values from the settings when it
// opens and writes them back on OK; the caller re-reads "Imager Pixel Scale" afterwards.
#pragma once

#include <QDialog>
#include <QString>

#include <cstdint>

class QComboBox;
class QLabel;
class QLineEdit;

class CScaleDlg : public QDialog {
public:
    explicit CScaleDlg(QWidget* parent = nullptr);

    // Members in the system's order.
    double imagerScale = 1.0;     // arcsec per pixel, 0 to 100
    double guiderScale = 1.0;     // arcsec per pixel, 0 to 100
    int32_t saturationLevel = 0;  // ADU, 0 to 65536
    QString sensorType;           // "Monochrome" or "Bayer Matrix"

    // Fills the members from the settings and shows them, then runs the dialog.
    int DoModal();
    bool OnInitDialog();
    // Validates and stores the entries; on a value out of its range the message is shown and the
    // dialog stays open with nothing written.
    void OnOK();

    // Moves the members into the controls (false) or the controls into the members with validation
    // (true); false when a value failed.
    bool UpdateData(bool saveAndValidate);

    QLineEdit* ImagerEdit() const { return imagerEdit_; }
    QLineEdit* GuiderEdit() const { return guiderEdit_; }
    QLineEdit* SaturationEdit() const { return saturationEdit_; }
    QComboBox* SensorBox() const { return sensorBox_; }

public slots:
    void accept() override { OnOK(); }

private:
    QLineEdit* imagerEdit_;
    QLineEdit* guiderEdit_;
    QLineEdit* saturationEdit_;
    QComboBox* sensorBox_;
};
