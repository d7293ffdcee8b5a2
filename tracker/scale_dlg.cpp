/*
 * Dialog for the camera control software and the default imager and guider pixel scales, all kept
 * in the program's profile. DoModal loads the stored values into the fields through OnInitDialog,
 * then runs modally. OK parses both scales, refuses any outside 0 to 100 with a warning and leaves
 * the dialog open, or writes all three settings and accepts. Picking the third software entry asks
 * for a folder and whether measured images are deleted.
 */
#include "tracker/scale_dlg.h"

#include "engine/image/c_number.h"
#include "platform/desktop/window_loop.h"
#include "platform/feedback/feedback.h"
#include "platform/profile/profile.h"
#include "tracker/tolmix_app.h"

#include <QComboBox>
#include <QDialogButtonBox>
#include <QGridLayout>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QSignalBlocker>
#include <QVBoxLayout>

#include <cmath>
#include <cstdlib>

namespace tracker {

namespace {

constexpr char kRangeMessage[] = "Enter a number between 0 and 100.";

// A decimal number as the whole text (surrounding blanks allowed); false otherwise.
bool ParseNumber(const QString& text, double* value)
{
    const std::string s = text.trimmed().toStdString();
    if (s.empty())
        return false;
    char* end = nullptr;
    const double v = std::strtod(s.c_str(), &end);
    if (*end != '\0' || !std::isfinite(v))
        return false;
    *value = v;
    return true;
}

}  // namespace

// NaN or a value outside 0 to 100 becomes 0, which DefaultScale's callers treat as no scale.
double CheckedScale(double value)
{
    return std::isfinite(value) && value >= 0 && value <= 100 ? value : 0;
}

CScaleDlg::CScaleDlg(QWidget* parent) : QDialog(parent)
{
    setWindowTitle(QStringLiteral("Zephane Settings"));
    auto* layout = new QVBoxLayout(this);
    auto* software = new QGroupBox(QStringLiteral("Camera Control Software"), this);
    auto* softwareLayout = new QVBoxLayout(software);
    camera_ = new QComboBox(software);
    camera_->setObjectName(QStringLiteral("1014"));
    camera_->addItems({QStringLiteral("CCDSoft version 5"), QStringLiteral("MaxIm DL"), QStringLiteral("Generic...")});
    softwareLayout->addWidget(camera_);
    layout->addWidget(software);

    auto* scales = new QGroupBox(QStringLiteral("Default Image Scale"), this);
    auto* grid = new QGridLayout(scales);
    imager_ = new QLineEdit(scales);
    imager_->setObjectName(QStringLiteral("1001"));
    guider_ = new QLineEdit(scales);
    guider_->setObjectName(QStringLiteral("1002"));
    grid->addWidget(new QLabel(QStringLiteral("Main Imager:"), scales), 0, 0);
    grid->addWidget(imager_, 0, 1);
    grid->addWidget(new QLabel(QStringLiteral("arcsec/pixel"), scales), 0, 2);
    grid->addWidget(new QLabel(QStringLiteral("Autoguider:"), scales), 1, 0);
    grid->addWidget(guider_, 1, 1);
    grid->addWidget(new QLabel(QStringLiteral("arcsec/pixel"), scales), 1, 2);
    auto* note = new QLabel(QStringLiteral("Note: this image scale will be used for all future images that do not "
                                           "contain scale or focal length information."),
                            scales);
    note->setWordWrap(true);
    grid->addWidget(note, 2, 0, 1, 3);
    layout->addWidget(scales);

    auto* buttons = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel, this);
    layout->addWidget(buttons);
    // OK goes through OnOK, which can keep the dialog open, instead of accepting at once.
    connect(buttons, &QDialogButtonBox::accepted, this, [this] { OnOK(); });
    connect(buttons, &QDialogButtonBox::rejected, this, &QDialog::reject);
    // The signal is blocked while UpdateData(false) loads the index, so loading never asks for a
    // folder.
    connect(camera_, &QComboBox::currentIndexChanged, this, [this] { OnSelchangeCameraSoftware(); });
    setMinimumWidth(360);
}

int CScaleDlg::DoModal()
{
    // The fields are loaded before the modal run starts.
    OnInitDialog();
    return ExecModalToOwner(*this);
}

void CScaleDlg::OnInitDialog()
{
    Profile profile(kProgramName);
    // An index outside the three entries falls back to the first, so the combo box always gets a
    // valid index.
    cameraSoftware = profile.GetInt("Camera Software", 0);
    if (cameraSoftware < 0 || cameraSoftware > 2)
        cameraSoftware = 0;
    // A stored scale that the dialog would refuse shows the default.
    auto stored = [&](const char* name) {
        const double v = CAtof(profile.Get(name, "1.0"));
        return std::isfinite(v) && v >= 0 && v <= 100 ? v : 1.0;
    };
    imagerScale = stored("Imager Pixel Scale");
    guiderScale = stored("Guider Pixel Scale");
    UpdateData(false);
}

void CScaleDlg::UpdateData(bool save)
{
    // Saving reads only the combo box; the scale texts are parsed in OnOK.
    if (save) {
        cameraSoftware = camera_->currentIndex();
        return;
    }
    const QSignalBlocker block(camera_);
    camera_->setCurrentIndex(cameraSoftware);
    // With 15 significant digits, a stored 0.1 shows as 0.1.
    imager_->setText(QString::fromStdString(CFormat("%.15g", imagerScale)));
    guider_->setText(QString::fromStdString(CFormat("%.15g", guiderScale)));
}

void CScaleDlg::OnOK()
{
    double imager = 0, guider = 0;
    // Both fields must parse and lie in 0 to 100: "150" or "abc" in either one gives the warning.
    const bool valid = ParseNumber(imager_->text(), &imager) && imager >= 0 && imager <= 100 &&
                       ParseNumber(guider_->text(), &guider) && guider >= 0 && guider <= 100;
    if (!valid) {
        ShowMessage(kProgramName, kRangeMessage, MsgButtons::Ok, MsgIcon::Warning, this);
        return;
    }
    imagerScale = imager;
    guiderScale = guider;
    UpdateData(true);
    Profile profile(kProgramName);
    profile.WriteDouble("Imager Pixel Scale", imagerScale);
    profile.WriteDouble("Guider Pixel Scale", guiderScale);
    profile.WriteInt("Camera Software", cameraSoftware);
    profile.Sync();
    accept();
}

void CScaleDlg::OnSelchangeCameraSoftware()
{
    UpdateData(true);
    // Only the third entry asks for a folder.
    if (cameraSoftware != 2)
        return;
    const std::string folder = GetDirName(this, monitorFolder, "Select Folder For Real-Time Images");
    if (folder.empty())
        return;
    // Cancel keeps the earlier folder and delete setting; Yes and No both take the new folder.
    switch (ShowMessage("Quarvex",
                        "Do you want to automatically delete images captured by the camera after they are measured?",
                        MsgButtons::YesNoCancel, MsgIcon::Question, this)) {
    case MsgAnswer::Yes:
        monitorAutoDelete = 1;
        monitorFolder = folder;
        break;
    case MsgAnswer::No:
        monitorAutoDelete = 0;
        monitorFolder = folder;
        break;
    default:
        break;
    }
}

std::string CScaleDlg::GetDirName(QWidget* owner, const std::string& initialFolder, const std::string& title)
{
    std::string folder = GetFeedback().FolderDialog(owner, title, initialFolder);
    if (folder.empty())
        return folder;
    // A trailing slash is added, so "images" becomes "images/".
    if (folder.back() != '/')
        folder += '/';
    return folder;
}

}  // namespace tracker
