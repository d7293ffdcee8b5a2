/*
 * Lays out the default-image-properties controls and moves values between the settings, the
 * members and the controls. DoModal calls OnInitDialog, which reads the four settings (defaults 1,
 * 1, 45000 and "Monochrome") into the members and shows them. OnOK validates the fields back into
 * the members and writes them to the settings. It also puts the saturation level and sensor type
 * into the application context and SetSaturationLevel before closing. When validation fails, the
 * members, the settings and the open dialog are left as they were.
 */
#include "analysis/scale_dlg.h"

#include "views/data_exchange.h"

#include "analysis/app_context.h"
#include "analysis/app_globals.h"
#include "engine/image/c_number.h"
#include "engine/measure/engine_hooks.h"
#include "platform/desktop/window_loop.h"
#include "platform/feedback/feedback.h"
#include "platform/profile/profile.h"

#include <QComboBox>
#include <QDialogButtonBox>
#include <QGridLayout>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QSignalBlocker>
#include <QVBoxLayout>

#include <cerrno>
#include <charconv>
#include <cstdlib>
#include <string>

CScaleDlg::CScaleDlg(QWidget* parent)
    : QDialog(parent), imagerEdit_(new QLineEdit), guiderEdit_(new QLineEdit), saturationEdit_(new QLineEdit),
      sensorBox_(new QComboBox)
{
    setWindowTitle(QStringLiteral("Default Image Properties"));
    auto* layout = new QVBoxLayout(this);

    auto* scaleGroup = new QGroupBox(QStringLiteral("Image Scale"));
    auto* scaleGrid = new QGridLayout(scaleGroup);
    scaleGrid->addWidget(new QLabel(QStringLiteral("Main Imager:")), 0, 0);
    scaleGrid->addWidget(imagerEdit_, 0, 1);
    scaleGrid->addWidget(new QLabel(QStringLiteral("arcsec/pixel")), 0, 2);
    // The autoguider's scale is kept in the settings but not offered.
    auto* guiderLabel = new QLabel(QStringLiteral("Autoguider:"));
    auto* guiderUnit = new QLabel(QStringLiteral("arcsec/pixel"));
    scaleGrid->addWidget(guiderLabel, 1, 0);
    scaleGrid->addWidget(guiderEdit_, 1, 1);
    scaleGrid->addWidget(guiderUnit, 1, 2);
    guiderLabel->hide();
    // The guider field stays in the exchange although hidden, so UpdateData(true) still parses and
    // range-checks the value it was filled with.
    guiderEdit_->hide();
    guiderUnit->hide();
    auto* note = new QLabel(QStringLiteral(
        "Note: this image scale will be used for all future images that do not contain scale or focal length information."));
    note->setWordWrap(true);
    scaleGrid->addWidget(note, 2, 0, 1, 3);
    layout->addWidget(scaleGroup);

    auto* cameraGroup = new QGroupBox(QStringLiteral("Camera Properies"));
    auto* cameraGrid = new QGridLayout(cameraGroup);
    cameraGrid->addWidget(new QLabel(QStringLiteral("Saturation Level:")), 0, 0);
    cameraGrid->addWidget(saturationEdit_, 0, 1);
    cameraGrid->addWidget(new QLabel(QStringLiteral("ADU")), 0, 2);
    cameraGrid->addWidget(new QLabel(QStringLiteral("Sensor Type:")), 1, 0);
    cameraGrid->addWidget(sensorBox_, 1, 1, 1, 2);
    // A sorted drop-down list.
    sensorBox_->addItem(QStringLiteral("Bayer Matrix"));
    sensorBox_->addItem(QStringLiteral("Monochrome"));
    // Not editable, so currentText can only be one of the two item texts.
    sensorBox_->setEditable(false);
    layout->addWidget(cameraGroup);

    auto* buttons = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel);
    connect(buttons, &QDialogButtonBox::accepted, this, [this] { OnOK(); });
    connect(buttons, &QDialogButtonBox::rejected, this, &QDialog::reject);
    layout->addWidget(buttons);
}

int CScaleDlg::DoModal()
{
    OnInitDialog();
    return ExecModalToOwner(*this);
}

bool CScaleDlg::OnInitDialog()
{
    Profile profile(kProgramName);
    imagerScale = CAtof(profile.Get("Imager Pixel Scale", "1"));
    guiderScale = CAtof(profile.Get("Guider Pixel Scale", "1"));
    saturationLevel = CAtoi(profile.Get("Imager Saturation Level", "45000"));
    sensorType = QString::fromStdString(profile.Get("Sensor Type", "Monochrome"));
    UpdateData(false);
    return true;
}

bool CScaleDlg::UpdateData(bool saveAndValidate)
{
    if (!saveAndValidate) {
        // Signals are blocked so that these programmatic writes emit no change signals.
        const QSignalBlocker blockImager(imagerEdit_), blockGuider(guiderEdit_), blockSat(saturationEdit_),
            blockSensor(sensorBox_);
        // %.15g keeps up to 15 significant digits without trailing zeros, e.g. 1.25 shows as
        // "1.25" and not "1.250000".
        imagerEdit_->setText(QString::fromStdString(CFormat("%.15g", imagerScale)));
        guiderEdit_->setText(QString::fromStdString(CFormat("%.15g", guiderScale)));
        saturationEdit_->setText(QString::fromStdString(CFormat("%d", saturationLevel)));
        // A drop-down list selects the first item that begins with the text, whatever its case.
        int index = -1;
        // The isEmpty test matters: every text starts with an empty string, so without it an empty
        // setting would select "Bayer Matrix"; "mono" selects "Monochrome" at index 1.
        for (int i = 0; i < sensorBox_->count() && !sensorType.isEmpty(); ++i)
            if (sensorBox_->itemText(i).startsWith(sensorType, Qt::CaseInsensitive)) {
                index = i;
                break;
            }
        // An index of -1 leaves the box with no selection.
        sensorBox_->setCurrentIndex(index);
        return true;
    }
    // The parsed values go into locals so that a failure in a later field leaves every member
    // unchanged; e.g. a valid imager entry followed by a saturation of 70000 stores nothing.
    double imager = imagerScale, guider = guiderScale;
    int32_t saturation = saturationLevel;
    if (!ExchangeDouble(imagerEdit_, imager, 0.0, 100.0))
        return false;
    if (!ExchangeDouble(guiderEdit_, guider, 0.0, 100.0))
        return false;
    if (!ExchangeInt(saturationEdit_, saturation, 0, 65536))
        return false;
    imagerScale = imager;
    guiderScale = guider;
    saturationLevel = saturation;
    // With no selection the sensor type becomes empty, and OnOK then writes that empty text.
    sensorType = sensorBox_->currentIndex() >= 0 ? sensorBox_->currentText() : QString();
    return true;
}

void CScaleDlg::OnOK()
{
    if (!UpdateData(true))
        return;
    // Nothing reaches the settings unless every field passed validation.
    Profile profile(kProgramName);
    profile.WriteDouble("Imager Pixel Scale", imagerScale);
    profile.WriteDouble("Guider Pixel Scale", guiderScale);
    profile.WriteInt("Imager Saturation Level", saturationLevel);
    profile.Write("Sensor Type", sensorType.toStdString());
    profile.Sync();
    // Besides the settings, the application context and SetSaturationLevel take the new values at
    // once, so later work in this run sees them without rereading the settings.
    AppContext& app = TheAppContext();
    app.saturationLevel = saturationLevel;
    app.sensorType = sensorType.toStdString();
    SetSaturationLevel(saturationLevel);
    QDialog::accept();
}
