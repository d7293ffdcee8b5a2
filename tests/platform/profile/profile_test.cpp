/*
 * Tests Profile, a per-program settings store kept as an INI file that QSettings reads and writes
 * under a configurable folder. Each test points Profile at a fresh temporary folder, so every
 * settings file starts absent and disappears with the fixture. Values are written through Profile
 * and read back through it, through a second Profile on a copied file, through raw QSettings or as
 * the file's text, so both the API's behaviour and the file format are checked.
 */
#include "platform/profile/profile.h"

#include <QDir>
#include <QFile>
#include <QSettings>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <clocale>
#include <string>

namespace {

class ProfileTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(dir_.isValid());
        // Set before any Profile is constructed in a test; dir_ and its files are deleted when the
        // fixture is destroyed.
        Profile::SetConfigFolder(dir_.path().toStdString());
    }

    // The program's settings file as text.
    std::string FileText()
    {
        QFile file(IniPath());
        if (!file.open(QIODevice::ReadOnly))
            return {};
        return file.readAll().toStdString();
    }

    // The file location the tests expect for a Profile named "Testprog".
    QString IniPath() const { return dir_.path() + "/Lindvarn/Testprog.ini"; }

    // Writes the settings file by hand, as a user editing it would.
    void WriteFile(const char* text)
    {
        ASSERT_TRUE(QDir().mkpath(dir_.path() + "/Lindvarn"));
        QFile file(IniPath());
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        // Written before any Profile is built, so the Profile reads the hand-made text.
        file.write(text);
    }

    QTemporaryDir dir_;
};

// Names and values that QSettings would otherwise mangle: lists from commas, group separators from
// slashes, escapes, quotes and markers of its own value syntax.
TEST_F(ProfileTest, AnyNameAndValueRoundTripsAsTheSameString)
{
    const std::pair<std::string, std::string> cases[] = {
        {"Columns", "9 3 4 5 13 14 15 "},
        {"Pair", "1,2"},
        {"Spaced List", "a, b ,c"},
        {"Quoted", "say \"hi\" 'there'"},
        {"Semicolon", "a;b=c"},
        {"Blanks", "  padded  "},
        {"At", "@Variant(\\0\\0\\0\\x7f)"},
        {"AtList", "@StringList(a, b)"},
        {"Path", "C:\\data\\image.fit"},
        {"Lines", "one\r\ntwo"},
        {"Unicode", "Säule µm"},
        {"Empty", ""},
        {"Open Select Images Folder", "/home/u/sky/m31.fit"},
        {"Open a/b\\c Folder", "slashes in the name"},
        {"100% [x] = y;z", "odd name"},
        {"General", "name of QSettings' root section"},
    };
    {
        // The block ends this Profile before its file is copied.
        Profile profile("Testprog");
        for (const auto& [name, value] : cases)
            profile.Write(name, value);
        for (const auto& [name, value] : cases)
            EXPECT_EQ(profile.Get(name, "absent"), value) << name;
    }
    // Read back from the file itself: a copy under another program's name has never been cached.
    ASSERT_TRUE(QFile::copy(IniPath(), dir_.path() + "/Lindvarn/Copyprog.ini"));
    Profile reread("Copyprog");
    for (const auto& [name, value] : cases) {
        EXPECT_TRUE(reread.Has(Profile::kSettings, name)) << name;
        EXPECT_EQ(reread.Get(name, "absent"), value) << name;
    }
    // Everything stays in the one section, each name one value.
    QSettings raw(IniPath(), QSettings::IniFormat);
    // Even names such as "General" or ones containing slashes stay keys of the one "Settings"
    // group; QSettings would otherwise treat them as its root section or as subgroups.
    EXPECT_EQ(raw.childGroups(), QStringList{"Settings"});
    raw.beginGroup("Settings");
    // As many keys as cases means no name was split, merged or dropped.
    EXPECT_EQ(raw.childKeys().size(), qsizetype(std::size(cases)));
}

TEST_F(ProfileTest, NamesMatchInAnyCaseAndAWriteReplacesTheOtherCasing)
{
    Profile profile("Testprog");
    profile.WriteInt("Images To Average", 3);
    EXPECT_EQ(profile.GetInt("Images to Average", 1), 3);
    EXPECT_EQ(profile.Get("IMAGES TO AVERAGE", ""), "3");
    EXPECT_TRUE(profile.Has("settings", "images to average"));

    profile.WriteInt("Images to Average", 5);
    profile.Sync();
    const std::string text = FileText();
    // Spaces in keys appear as %20 in the file, and the later write's spelling replaced the
    // earlier one.
    EXPECT_NE(text.find("Images%20to%20Average=5"), std::string::npos) << text;
    EXPECT_EQ(text.find("Images%20To%20Average"), std::string::npos) << text;
    EXPECT_EQ(text.find("[settings]"), std::string::npos) << "the section keeps its first spelling";

    // Removal matches names in any case too.
    profile.Remove(Profile::kSettings, "images TO average");
    EXPECT_FALSE(profile.Has(Profile::kSettings, "Images to Average"));
    EXPECT_EQ(profile.GetInt("Images to Average", 1), 1);
}

TEST_F(ProfileTest, AbsentValuesGiveTheDefaultAndPresentOnesParseLikeAtoiAndAtof)
{
    Profile profile("Testprog");
    EXPECT_EQ(profile.Get("Dark Frame", "none"), "none");
    EXPECT_EQ(profile.GetInt("Sort By", 1), 1);
    EXPECT_EQ(profile.GetDouble("Imager Pixel Scale", -1.0), -1.0);
    EXPECT_EQ(profile.GetString("Other Section", "Sort By", "x"), "x");
    EXPECT_FALSE(profile.Has(Profile::kSettings, "Sort By"));
    // An empty name gives the default.
    EXPECT_EQ(profile.Get("", "def"), "def");

    // A present value that does not parse is 0, not the default.
    const struct {
        const char* text;
        int asInt;
        double asDouble;
    } cases[] = {
        {"", 0, 0.0},       {"abc", 0, 0.0},  {"12abc", 12, 12.0},   {"  -7", -7, -7.0},
        {"2.75", 2, 2.75},  {"1,5", 1, 1.0},  {"1e3", 1, 1000.0},    {"99999999999", 2147483647, 99999999999.0},
    };
    for (const auto& c : cases) {
        profile.Write("Value", c.text);
        EXPECT_EQ(profile.GetInt("Value", 42), c.asInt) << c.text;
        EXPECT_EQ(profile.GetDouble("Value", 42.0), c.asDouble) << c.text;
    }
}

TEST_F(ProfileTest, NumbersAreWrittenAndReadInTheCLocaleWhateverTheUsersLocale)
{
    const std::string previous = std::setlocale(LC_ALL, nullptr);
    const char* commaLocale = nullptr;
    // Whichever decimal-comma locale loads stays active for the writes and reads below.
    for (const char* name : {"de_DE.UTF-8", "fr_FR.UTF-8", "de_DE.utf8", "fr_FR.utf8"}) {
        if (std::setlocale(LC_ALL, name)) {
            commaLocale = name;
            break;
        }
    }
    Profile profile("Testprog");
    profile.WriteDouble("SN Threshold", 0.1);
    profile.WriteDouble("Imager Pixel Scale", -1234.5);
    profile.WriteInt("Imager Saturation Level", 45000);
    profile.Write("Written Elsewhere", "2.5");
    // "%f"-style output, with six decimals and a point regardless of the active locale.
    EXPECT_EQ(profile.Get("SN Threshold", ""), "0.100000");
    EXPECT_EQ(profile.Get("Imager Pixel Scale", ""), "-1234.500000");
    EXPECT_EQ(profile.Get("Imager Saturation Level", ""), "45000");
    EXPECT_EQ(profile.GetDouble("SN Threshold", 0), 0.1);
    EXPECT_EQ(profile.GetDouble("Imager Pixel Scale", 0), -1234.5);
    EXPECT_EQ(profile.GetDouble("Written Elsewhere", 0), 2.5);
    // Restored before the skip, because GTEST_SKIP ends the test at once.
    std::setlocale(LC_ALL, previous.c_str());
    if (!commaLocale)
        GTEST_SKIP() << "no decimal-comma locale installed: only the C locale was checked";
}

TEST_F(ProfileTest, RecentFilesKeepTheirOwnSectionNewestFirst)
{
    Profile profile("Testprog");
    // A "File1" key in the settings section is not a recent file.
    profile.Write("File1", "a setting, not a recent file");
    EXPECT_TRUE(profile.RecentFiles().empty());

    profile.WriteRecentFiles({"/sky/c.fit", "/sky/b, with comma.fit", "/sky/a.fit"});
    EXPECT_EQ(profile.RecentFiles(), (std::vector<std::string>{"/sky/c.fit", "/sky/b, with comma.fit", "/sky/a.fit"}));
    EXPECT_EQ(profile.RecentFiles(2), (std::vector<std::string>{"/sky/c.fit", "/sky/b, with comma.fit"}));
    EXPECT_TRUE(profile.RecentFiles(0).empty());
    // Stored one-based under lowercase "fileN" keys in their own section; the comma survives
    // intact.
    EXPECT_EQ(profile.GetString(Profile::kRecentFiles, "file2", ""), "/sky/b, with comma.fit");

    // A shorter list replaces the longer one entirely.
    profile.WriteRecentFiles({"/sky/d.fit"});
    // The old second and third entries are gone, and the settings section is untouched.
    EXPECT_EQ(profile.RecentFiles(), std::vector<std::string>{"/sky/d.fit"});
    EXPECT_EQ(profile.Get("File1", ""), "a setting, not a recent file");

    // At most eight entries are read.
    std::vector<std::string> many;
    for (int i = 0; i < 10; ++i)
        many.push_back("/f" + std::to_string(i));
    profile.WriteRecentFiles(many);
    EXPECT_EQ(profile.RecentFiles().size(), 8u);
    // The default limit reads eight entries; an explicit count of 10 reads all that were written.
    EXPECT_EQ(profile.RecentFiles(10), many);
}

TEST_F(ProfileTest, HandWrittenFilesAreReadWhateverTheirCasingAndQuoting)
{
    // An uppercase section name, an unquoted comma list and a quoted value containing a comma.
    WriteFile("[SETTINGS]\n"
              "Images%20to%20Average=4\n"
              "Columns=9,3,4\n"
              "Dark%20Frame=\"/sky/dark, 1.fit\"\n");
    Profile profile("Testprog");
    EXPECT_EQ(profile.GetInt("Images To Average", 1), 4);
    // The unquoted list comes back as one string, and the quotes are stripped from the quoted
    // value.
    EXPECT_EQ(profile.Get("columns", ""), "9,3,4");
    EXPECT_EQ(profile.Get("Dark Frame", ""), "/sky/dark, 1.fit");

    // Settings of another program are apart.
    Profile other("Otherprog");
    // A different program name uses a separate file, so nothing written for "Testprog" is visible.
    EXPECT_FALSE(other.Has(Profile::kSettings, "Columns"));
}

}  // namespace
