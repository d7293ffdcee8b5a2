// The main window's settings file, byte for byte: what a start and a close of the window leave.
#include "analysis/brellin_dlg.h"
#include "tests/analysis/analysis_fixture.h"

#include <QApplication>
#include <QFile>
#include <QSettings>

#include <string>

namespace {

// The fixture writes settings with Write; this class reads the resulting INI file back as text.
class MainWindowSettingsTest : public AnalysisTest {
protected:
    static std::string FileText()
    {
        // Opens no file itself: it only asks QSettings for the path of the user-scope INI file the
        // program uses.
        QSettings where(QSettings::IniFormat, QSettings::UserScope, "Lindvarn", kProgramName);
        QFile file(where.fileName());
        if (!file.open(QIODevice::ReadOnly))
            return "<no file>";
        // Without the lines the fixture itself writes for the update check.
        std::string text;
        // Empty lines and the update-server line are dropped, so the comparison covers only what
        // the window itself reads and writes.
        for (const QByteArray& line : file.readAll().split('\n'))
            if (!line.isEmpty() && !line.startsWith("Update%20Server="))
                text += line.toStdString() + "\n";
        return text;
    }
};

}  // namespace

TEST_F(MainWindowSettingsTest, StartAndCloseLeaveTheFileAsItWasWritten)
{
    Write("Imager Saturation Level", "50000");
    Write("Sensor Type", "Bayer RGGB");
    Write("Imager Pixel Scale", "1.25");
    Write("Collimation Knob Pulls", "0");
    Write("Mirror Flip", "2");
    Write("Alternate Directions", "1");
    Write("Sort By", "2");
    Write("Sort Reverse", "1");
    Write("Dark Frame", "/darks/dark 1.fit");
    Write("Reduction", "1");
    Write("In Arcseconds", "0");
    Write("Use Checkboxes", "1");
    // The written file holds 5 here, under the key "Images To Average" with a capital T.
    Write("Images to Average", "9");
    Write("Current Folder", "/images/night 2/");
    Write("Monitor Folder", "/mon/");
    Write("Monitor Auto Delete", "1");
    Write("Camera Software", "0");
    // Floating values are written back with six decimals, 0.25 becoming 0.250000.
    Write("SN Threshold", "0.25");
    // The 99 is not kept: after the close the file holds Columns as "9 3 4 15 ".
    Write("Columns", "9 3 99 4 15 ");
    // Written back as four fractions, one for each kept column: 0.5 and 0.25 stay, 2.0 comes back
    // as 0.1, and a fourth value, 0.285714, is added.
    Write("Column Size", "0.5 2.0 0.25 ");
    Write("Window Position", "10 20 700 540");
    Write("DirectX Version", "8.0+");

    auto dlg = Start();
    // The events are processed after close so the window's closing work, which writes the file, is
    // done before the file is read.
    dlg->close();
    QApplication::processEvents();

    // QSettings writes the keys in sorted order with spaces as %20, and quotes values that end in
    // a space.
    EXPECT_EQ(FileText(),
              "[Settings]\n"
              "Alternate%20Directions=1\n"
              "Camera%20Software=0\n"
              "Collimation%20Knob%20Pulls=0\n"
              "Column%20Size=\"0.500000 0.100000 0.250000 0.285714 \"\n"
              "Columns=\"9 3 4 15 \"\n"
              "Current%20Folder=/images/night 2/\n"
              "Dark%20Frame=/darks/dark 1.fit\n"
              "DirectX%20Version=8.0+\n"
              "Imager%20Pixel%20Scale=1.25\n"
              "Imager%20Saturation%20Level=50000\n"
              "Images%20To%20Average=5\n"
              "In%20Arcseconds=0\n"
              "Mirror%20Flip=2\n"
              "Monitor%20Auto%20Delete=1\n"
              "Monitor%20Folder=/mon/\n"
              "Reduction=1\n"
              "SN%20Threshold=0.250000\n"
              "Sensor%20Type=Bayer RGGB\n"
              "Sort%20By=2\n"
              "Sort%20Reverse=1\n"
              "Use%20Checkboxes=1\n"
              "Window%20Position=10 20 700 540\n");
}
