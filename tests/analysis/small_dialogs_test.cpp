// The small dialogs offscreen: Default Image Properties (range checks, what OK stores), Image
// Reduction through the main window's check box, the timed message window, and the file dialogs
// that remember their folder per title.
#include "analysis/brellin_dlg.h"
#include "analysis/command_ids.h"
#include "analysis/reduction_dlg.h"
#include "analysis/scale_dlg.h"
#include "analysis/timed_message.h"
#include "engine/measure/engine_hooks.h"
#include "tests/analysis/analysis_fixture.h"
#include "tests/analysis/modal_script.h"
#include "views/file_prompts.h"

#include <QCheckBox>
#include <QComboBox>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>

#include <memory>

namespace {

using SmallDialogsTest = AnalysisTest;

// With no settings written, the dialog shows the defaults: both pixel scales "1", saturation
// "45000", sensor "Monochrome", and the guider edit hidden. After settings are written under the
// same names, a second dialog shows them, and the stored "0.750000" comes back as "0.75".
TEST_F(SmallDialogsTest, ScaleDialogShowsTheSettingsOrTheirDefaults)
{
    CScaleDlg dlg;
    dlg.OnInitDialog();
    EXPECT_EQ(dlg.ImagerEdit()->text(), QStringLiteral("1"));
    EXPECT_EQ(dlg.GuiderEdit()->text(), QStringLiteral("1"));
    EXPECT_EQ(dlg.SaturationEdit()->text(), QStringLiteral("45000"));
    EXPECT_EQ(dlg.SensorBox()->currentText(), QStringLiteral("Monochrome"));
    EXPECT_TRUE(dlg.GuiderEdit()->isHidden());

    Write("Imager Pixel Scale", "0.750000");
    Write("Imager Saturation Level", "60000");
    Write("Sensor Type", "Bayer Matrix");
    // A new dialog is made because the first one's edits were filled by its own OnInitDialog
    // before these values were written.
    CScaleDlg stored;
    stored.OnInitDialog();
    EXPECT_EQ(stored.ImagerEdit()->text(), QStringLiteral("0.75"));
    EXPECT_EQ(stored.SaturationEdit()->text(), QStringLiteral("60000"));
    EXPECT_EQ(stored.SensorBox()->currentText(), QStringLiteral("Bayer Matrix"));
}

TEST_F(SmallDialogsTest, ScaleDialogRefusesValuesOutsideTheirRanges)
{
    // Each case breaks one field and keeps the other valid, so exactly one message can be
    // expected.
    struct Case {
        const char* imager;
        const char* saturation;
        const char* message;
    };
    // "150" and "-0.5" parse but fall outside 0..100. "1,5" and "" do not parse at all.
    // "99999999999999999999" is too large for any integer yet still gets the range message, not
    // "Enter an integer." "4.5" parses only as a fraction, so it gets "Enter an integer."
    const Case cases[] = {
        {"150", "45000", "Enter a number between 0 and 100."},
        {"-0.5", "45000", "Enter a number between 0 and 100."},
        {"1,5", "45000", "Enter a number."},
        {"", "45000", "Enter a number."},
        {"1.5", "65537", "Enter an integer between 0 and 65536."},
        {"1.5", "-1", "Enter an integer between 0 and 65536."},
        {"1.5", "99999999999999999999", "Enter an integer between 0 and 65536."},
        {"1.5", "4.5", "Enter an integer."},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.imager + std::string(" / ") + c.saturation);
        // Each case starts from a new dialog, so nothing typed or refused in an earlier case
        // carries over.
        CScaleDlg dlg;
        dlg.OnInitDialog();
        dlg.ImagerEdit()->setText(QString::fromUtf8(c.imager));
        dlg.SaturationEdit()->setText(QString::fromUtf8(c.saturation));
        // The messages are cleared first so that the count of one belongs to this case's OnOK
        // alone.
        feedback.messages.clear();
        dlg.OnOK();
        ASSERT_EQ(feedback.messages.size(), 1u);
        EXPECT_EQ(feedback.messages[0].text, c.message);
        EXPECT_EQ(feedback.messages[0].caption, "Quarvex");
        // A refused OK leaves the dialog unaccepted and writes neither setting; Read gives
        // "<absent>" for a name never written.
        EXPECT_NE(dlg.result(), QDialog::Accepted);
        EXPECT_EQ(Read("Imager Pixel Scale"), "<absent>");
        EXPECT_EQ(Read("Imager Saturation Level"), "<absent>");
    }
}

TEST_F(SmallDialogsTest, ScaleDialogStoresItsValuesOnOk)
{
    auto main = Start();
    // The menu command runs the dialog and takes the new default scale.
    ModalScript script;
    script.Then([](QWidget* w) {
        auto* dlg = dynamic_cast<CScaleDlg*>(w);
        ASSERT_NE(dlg, nullptr);
        // Blanks around the number are accepted: " 2.5 " is stored as "2.500000".
        dlg->ImagerEdit()->setText(QStringLiteral(" 2.5 "));
        // 65536 is the top of the accepted range and is taken as is.
        dlg->SaturationEdit()->setText(QStringLiteral("65536"));
        dlg->SensorBox()->setCurrentText(QStringLiteral("Bayer Matrix"));
        dlg->OnOK();
    });
    main->OnCommand(ID_DEFAULT_IMAGE_PROPERTIES);
    EXPECT_EQ(script.Remaining(), 0u);
    EXPECT_TRUE(feedback.messages.empty());
    EXPECT_EQ(Read("Imager Pixel Scale"), "2.500000");
    // The untouched guider scale is written too, with its shown value "1".
    EXPECT_EQ(Read("Guider Pixel Scale"), "1.000000");
    EXPECT_EQ(Read("Imager Saturation Level"), "65536");
    EXPECT_EQ(Read("Sensor Type"), "Bayer Matrix");
    // OK also updates the application's saturation level and sensor type, the engine's saturation
    // level and the main window's defaultScale, not just the stored settings.
    EXPECT_EQ(TheApp().saturationLevel, 65536);
    EXPECT_EQ(TheApp().sensorType, "Bayer Matrix");
    EXPECT_EQ(GetSaturationLevel(), 65536);
    EXPECT_EQ(main->defaultScale, 2.5);

    // Cancel writes nothing and leaves the default scale.
    script.Then([](QWidget* w) {
        auto* dlg = dynamic_cast<CScaleDlg*>(w);
        dlg->ImagerEdit()->setText(QStringLiteral("7"));
        dlg->reject();
    });
    // The system-menu command opens the same dialog. Its reject leaves the "7" typed into the
    // imager edit unused.
    main->OnSysCommand(IDM_SET_PIXEL_SCALE);
    EXPECT_EQ(script.Remaining(), 0u);
    EXPECT_EQ(Read("Imager Pixel Scale"), "2.500000");
    EXPECT_EQ(main->defaultScale, 2.5);
    // The sensor type and saturation level changed above are restored to their defaults.
    TheApp().sensorType = "Monochrome";
    SetSaturationLevel(kDefaultSaturationLevel);
}

TEST_F(SmallDialogsTest, ReduceBoxAsksForTheDarkFrame)
{
    auto main = Start();
    // A known old path lets the dialog be checked for showing the current dark frame.
    main->darkFramePath = "/old/dark.fit";
    QCheckBox* reduce = nullptr;
    // The box is found by its text, with "&" marking its shortcut letter.
    for (QCheckBox* box : main->findChildren<QCheckBox*>())
        if (box->text() == QStringLiteral("Re&duce..."))
            reduce = box;
    ASSERT_NE(reduce, nullptr);
    ASSERT_TRUE(reduce->isEnabled());

    // Ticked: the dialog shows the path; its "Dark Frame..." button picks another; OK takes it.
    feedback.fileAnswers.push_back({"/new/dark.fit"});
    ModalScript script;
    script.Then([](QWidget* w) {
        auto* dlg = dynamic_cast<CReductionDlg*>(w);
        ASSERT_NE(dlg, nullptr);
        EXPECT_EQ(dlg->PathEdit()->text(), QStringLiteral("/old/dark.fit"));
        dlg->OnDarkFrame();
        EXPECT_EQ(dlg->PathEdit()->text(), QStringLiteral("/new/dark.fit"));
        dlg->OnOK();
    });
    reduce->click();
    EXPECT_EQ(script.Remaining(), 0u);
    EXPECT_EQ(main->reduction, 1);
    EXPECT_EQ(main->darkFramePath, "/new/dark.fit");
    // The button opens exactly one open dialog, titled "Select Images", with no starting folder
    // and the image filter.
    ASSERT_EQ(feedback.fileDialogs.size(), 1u);
    EXPECT_EQ(feedback.fileDialogs[0].title, "Select Images");
    EXPECT_EQ(feedback.fileDialogs[0].folder, "");
    EXPECT_EQ(feedback.fileDialogs[0].filter, kImageOpenFilter);
    EXPECT_FALSE(feedback.fileDialogs[0].save);

    // Unticked: no dialog. Ticked and cancelled: the path stays.
    reduce->click();
    EXPECT_EQ(main->reduction, 0);
    script.Then([](QWidget* w) {
        auto* dlg = dynamic_cast<CReductionDlg*>(w);
        dlg->PathEdit()->setText(QStringLiteral("/typed.fit"));
        dlg->reject();
    });
    // Ticking again reopens the dialog. Its reject keeps the earlier path but still leaves
    // reduction at 1.
    reduce->click();
    EXPECT_EQ(script.Remaining(), 0u);
    EXPECT_EQ(main->reduction, 1);
    EXPECT_EQ(main->darkFramePath, "/new/dark.fit");
    EXPECT_EQ(Read("Dark Frame"), "<absent>");  // written when the window closes
}

TEST_F(SmallDialogsTest, TimedMessageShowsReplacesAndCanBeSilenced)
{
    CTimedMessage message;
    // The window stays hidden after Create until Show is called.
    message.Create(QIcon());
    EXPECT_FALSE(message.isVisible());

    message.Show("Quarvex", "Short", 5000);
    EXPECT_TRUE(message.isVisible());
    EXPECT_EQ(message.windowTitle(), QStringLiteral("Quarvex"));
    EXPECT_EQ(message.TextControl()->toPlainText(), QStringLiteral("Short"));
    EXPECT_TRUE(message.TimerActive());
    EXPECT_EQ(message.TimerInterval(), 5000);
    // Each message that is shown beeps once.
    EXPECT_EQ(feedback.beeps, 1);
    const int shortWidth = message.width();
    // Even a short message leaves the Ignore box clear of the centred OK button.
    EXPECT_LT(message.OkButton()->geometry().right(), message.IgnoreBox()->geometry().left());

    // A second message replaces the first and its timer; the window grows with the text, and the
    // buttons keep their places at the bottom.
    message.Show("Other", "A much longer line of text than the first one\r\nand a second line", 300);
    EXPECT_EQ(message.windowTitle(), QStringLiteral("Other"));
    EXPECT_EQ(message.TextControl()->toPlainText(),
              QStringLiteral("A much longer line of text than the first one\nand a second line"));
    EXPECT_EQ(message.TimerInterval(), 300);
    EXPECT_GT(message.width(), shortWidth);
    const QRect ok = message.OkButton()->geometry();
    // The OK button's bottom sits 10 pixels above the window's bottom and its centre is within one
    // pixel of the window's middle. The Ignore box ends 10 pixels from the right edge and shares
    // OK's bottom.
    EXPECT_EQ(ok.bottom() + 1, message.height() - 10);
    EXPECT_LE(std::abs(ok.center().x() - message.width() / 2), 1);
    EXPECT_EQ(message.IgnoreBox()->geometry().right() + 1, message.width() - 10);
    EXPECT_EQ(message.IgnoreBox()->geometry().bottom(), ok.bottom());
    // A short message after a long one gets the short width again.
    message.Show("Quarvex", "Short", 5000);
    EXPECT_EQ(message.width(), shortWidth);
    message.Show("Other", "A much longer line of text than the first one\r\nand a second line", 300);

    // The time-out hides it.
    message.OnTimer();
    EXPECT_FALSE(message.isVisible());
    EXPECT_FALSE(message.TimerActive());

    // Esc hides it without taking the box; OK takes it, and from then on nothing is shown.
    message.Show("Quarvex", "Third", 5000);
    message.IgnoreBox()->setChecked(true);
    // Cancel ignores the ticked box: ignore stays 0.
    message.OnCancel();
    EXPECT_FALSE(message.isVisible());
    EXPECT_EQ(message.ignore, 0);
    message.Show("Quarvex", "Fourth", 5000);
    EXPECT_TRUE(message.isVisible());
    // The box is still ticked from before Cancel, so OK takes it and sets ignore to 1.
    message.OkButton()->click();
    EXPECT_FALSE(message.isVisible());
    EXPECT_EQ(message.ignore, 1);
    const int beeps = feedback.beeps;
    // Once silenced, Show neither shows nor beeps, and the text stays "Fourth".
    message.Show("Quarvex", "Fifth", 5000);
    EXPECT_FALSE(message.isVisible());
    EXPECT_EQ(feedback.beeps, beeps);
    EXPECT_EQ(message.Text(), "Fourth");
}

TEST_F(SmallDialogsTest, OpenDialogRemembersItsFolderPerTitle)
{
    // "/previous" is set so the test can see the dialog overwrite it with "" when its title has no
    // remembered folder.
    g_CurrentFolder = "/previous";
    // First use: no remembered folder; a cancelled dialog writes nothing.
    EXPECT_EQ(PromptOpenFile(nullptr, "Flattener", "Flatteners (*.cff)", "/x/y/start.cff"), "");
    ASSERT_EQ(feedback.fileDialogs.size(), 1u);
    EXPECT_EQ(feedback.fileDialogs[0].folder, "");
    EXPECT_EQ(feedback.fileDialogs[0].fileName, "start.cff");
    EXPECT_EQ(feedback.fileDialogs[0].title, "Flattener");
    EXPECT_EQ(feedback.fileDialogs[0].filter, "Flatteners (*.cff)");
    EXPECT_FALSE(feedback.fileDialogs[0].save);
    EXPECT_EQ(g_CurrentFolder, "");
    EXPECT_EQ(Read("Open Flattener Folder"), "<absent>");

    feedback.fileAnswers.push_back({"/data/night 1/flat.cff"});
    EXPECT_EQ(PromptOpenFile(nullptr, "Flattener", "Flatteners (*.cff)", ""), "/data/night 1/flat.cff");
    // The whole chosen path is stored under "Open " + title + " Folder". The next dialog of that
    // title starts in that path's folder, "/data/night 1".
    EXPECT_EQ(Read("Open Flattener Folder"), "/data/night 1/flat.cff");

    // The next dialog of that title starts in that folder; another title does not.
    PromptOpenFile(nullptr, "Flattener", "Flatteners (*.cff)", "");
    EXPECT_EQ(feedback.fileDialogs.back().folder, "/data/night 1");
    EXPECT_EQ(g_CurrentFolder, "/data/night 1");
    // Another title reads its own name, "Open Report Folder", which was never written.
    PromptOpenFile(nullptr, "Report", "Text (*.txt)", "");
    EXPECT_EQ(feedback.fileDialogs.back().folder, "");

    // A long remembered folder is cut to 259 characters; a long name to the name buffer.
    const std::string longFolder = "/" + std::string(400, 'f');
    Write("Open Long Folder", longFolder + "/a.fit");
    PromptOpenFile(nullptr, "Long", "", std::string(5000, 'n'));
    EXPECT_EQ(g_CurrentFolder, longFolder.substr(0, 259));
    EXPECT_EQ(feedback.fileDialogs.back().fileName.size(), 4095u);
}

TEST_F(SmallDialogsTest, SaveDialogProposesTheNameWithoutItsExtension)
{
    feedback.fileAnswers.push_back({"/data/image.cff"});
    // Both the backslash folder and the ".fit" extension are dropped from the proposed name,
    // leaving "image". The answer is stored under the "Save" name, leaving the "Open" one
    // unwritten.
    EXPECT_EQ(PromptSaveFile(nullptr, "Flattener", "Flatteners (*.cff)", "C:\\data\\image.fit", "cff"), "/data/image.cff");
    ASSERT_EQ(feedback.fileDialogs.size(), 1u);
    const FileDialogRequest& r = feedback.fileDialogs[0];
    EXPECT_EQ(r.fileName, "image");
    EXPECT_EQ(r.defaultSuffix, "cff");
    EXPECT_TRUE(r.save);
    EXPECT_EQ(Read("Save Flattener Folder"), "/data/image.cff");
    EXPECT_EQ(Read("Open Flattener Folder"), "<absent>");
    // The dot in the folder "a.b" is not taken for an extension, so the name stays "name". The
    // folder "/data" comes from the save made just above.
    PromptSaveFile(nullptr, "Flattener", "", "/a.b/name", "");
    EXPECT_EQ(feedback.fileDialogs.back().fileName, "name");
    EXPECT_EQ(feedback.fileDialogs.back().folder, "/data");
}

}  // namespace
