/*
 * These tests cover a table of named settings bound to variables. Each row is added with a default
 * text, Read fills its variable from a Profile or from the default when the value is absent, and
 * Write stores the values back. The fixture points Profile's config folder at a fresh temporary
 * folder for each test, so every Profile("Tabletest") starts with nothing stored, and FileText
 * reads the ini file those profiles write. The tests check defaults, C-library parsing, exact
 * write order, after-read actions, custom rows, read-only and write-only rows, and access to a
 * single value.
 */
#include "platform/profile/settings_table.h"

#include "platform/profile/profile.h"

#include <QFile>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

namespace {

class SettingsTableTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(dir_.isValid());
        // This must run before any Profile is made, so that every profile in the test reads and
        // writes inside dir_, which is removed with the fixture.
        Profile::SetConfigFolder(dir_.path().toStdString());
    }

    std::string FileText() const
    {
        // FileText returns an empty string until a profile has synced this file.
        QFile file(dir_.path() + "/Lindvarn/Tabletest.ini");
        if (!file.open(QIODevice::ReadOnly))
            return {};
        return file.readAll().toStdString();
    }

    QTemporaryDir dir_;
};

// These are the zero starting values; the defaults in AddRows differ from them for every row but
// Folder, so a row that Read skipped would show.
struct Fields {
    int32_t count = 0;
    int32_t flag = 0;
    double scale = 0;
    float threshold = 0;
    std::string folder;
};

// The rows go into the table in this order, which is the write order for names that SetWriteOrder
// does not list. Format::Flag writes any nonzero value as "1": f.flag = 5 is written as "1".
void AddRows(SettingsTable& table, Fields& f)
{
    table.Add("Count", "7", f.count);
    table.Add("Flag", "1", f.flag, SettingsTable::Format::Flag);
    table.Add("Scale", "-1", f.scale);
    table.Add("Threshold", "0.1", f.threshold);
    table.Add("Folder", "", f.folder);
}

TEST_F(SettingsTableTest, AbsentValuesTakeTheDefaultsParsedLikeStoredText)
{
    Profile profile("Tabletest");
    SettingsTable table;
    Fields f;
    AddRows(table, f);
    table.Read(profile);
    // Defaults go through the same parsing as stored text: "-1" gives -1.0, and "0.1" gives 0.1f,
    // not a double that was narrowed later.
    EXPECT_EQ(f.count, 7);
    EXPECT_EQ(f.flag, 1);
    EXPECT_EQ(f.scale, -1.0);
    EXPECT_EQ(f.threshold, 0.1f);
    EXPECT_EQ(f.folder, "");
}

// Stored texts are parsed as atoi/atof parse them: leading digits count, anything else is 0.
TEST_F(SettingsTableTest, StoredTextsParseAsTheCLibraryParsesThem)
{
    Profile profile("Tabletest");
    // The "Count" row finds this value, so the row name is matched without regard to case.
    profile.Write("count", "12abc");  // another casing is the same value
    profile.Write("Flag", "x");
    profile.Write("Scale", "1.75 arcsec");
    profile.Write("Threshold", "0.25");
    profile.Write("Folder", "/data/night 1/");
    SettingsTable table;
    Fields f;
    AddRows(table, f);
    table.Read(profile);
    // Tracing atoi and atof: "12abc" gives 12, "x" gives 0, and "1.75 arcsec" gives 1.75. Folder
    // text, spaces included, is kept whole.
    EXPECT_EQ(f.count, 12);
    EXPECT_EQ(f.flag, 0);
    EXPECT_EQ(f.scale, 1.75);
    EXPECT_EQ(f.threshold, 0.25f);
    EXPECT_EQ(f.folder, "/data/night 1/");
}

// The written file is what writing each value by hand in the same order gives, byte for byte.
TEST_F(SettingsTableTest, WriteInTheGivenOrderGivesTheFileOfHandWrittenValues)
{
    std::string byHand;
    {
        Profile profile("Tabletest");
        // The float 0.3f is widened to double before writing, which is how the table must write a
        // float row for the bytes to match.
        profile.WriteDouble("Threshold", double(0.3f));
        profile.WriteInt("Count", -4);
        profile.Write("Images To Average", "3");
        profile.Write("Folder", "a b");
        profile.Write("Flag", "1");
        // A double row is written with six decimals, as printf's %f gives: 2.5 becomes "2.500000".
        profile.Write("Scale", "2.500000");
        profile.Sync();
        byHand = FileText();
    }
    ASSERT_FALSE(byHand.empty());
    // The file is removed so the table's write starts empty instead of merging into the
    // hand-written values.
    QFile::remove(dir_.path() + "/Lindvarn/Tabletest.ini");

    Fields f{-4, 5, 2.5, 0.3f, "a b"};
    int32_t average = 3;
    int32_t checkboxes = 1;
    SettingsTable table;
    AddRows(table, f);
    // This row is read under one casing and written under the casing given to WriteAs.
    table.Add("Images to Average", "1", average).WriteAs("Images To Average");
    // A read-only row takes no part in Write; the check below confirms that no key is written for
    // it.
    table.Add("Use Checkboxes", "0", checkboxes).ReadOnly();
    // Listed names are written first, in this order, and the rest follow in table order. That
    // gives Threshold, Count, Images To Average, Folder, then Flag and Scale, the same order as
    // the hand-written file.
    table.SetWriteOrder({"Threshold", "Count", "Images To Average", "Folder"});
    Profile profile("Tabletest");
    table.Write(profile);
    profile.Sync();
    EXPECT_EQ(FileText(), byHand);
    EXPECT_FALSE(profile.Has(Profile::kSettings, "Use Checkboxes"));
}

TEST_F(SettingsTableTest, ReadRunsAfterReadActionsInTableOrderAndSkipsWriteOnlyRows)
{
    Profile profile("Tabletest");
    profile.Write("Average", "9");
    profile.Write("Position", "10 20 300 200");
    SettingsTable table;
    std::vector<std::string> calls;
    int32_t average = 0;
    int32_t written = 42;
    // The after-read action runs once the stored value is in place: the stored "9" is clamped to
    // 5.
    table.Add("Average", "1", average).AfterRead([&] {
        average = std::clamp(average, 1, 5);
        calls.push_back("Average");
    });
    // The reader receives the stored text, and the writer supplies the text for Write and for
    // Text().
    table.AddCustom("Position", "", [&](const std::string& text) { calls.push_back("Position " + text); },
                    [] { return std::string("1 2 3 4"); });
    // Read skips a write-only row, so `written` keeps 42 and is not set to its default "7".
    table.Add("Written", "7", written).WriteOnly();
    table.Read(profile);
    EXPECT_EQ(average, 5);
    EXPECT_EQ(written, 42);
    // The actions run in table order, Average before Position, within the same Read.
    EXPECT_EQ(calls, (std::vector<std::string>{"Average", "Position 10 20 300 200"}));

    // One value at once, read or written whether or not the row takes part in the loops.
    EXPECT_TRUE(table.WriteOne(profile, "written"));
    // WriteOne found the row from the lowercase name "written" and wrote its current value 42.
    EXPECT_EQ(profile.Get("Written", ""), "42");
    EXPECT_TRUE(table.ReadOne(profile, "Written"));
    // An unknown name returns false instead of adding a row.
    EXPECT_FALSE(table.ReadOne(profile, "Missing"));
    // Text returns what the custom writer produces, not the stored "10 20 300 200".
    EXPECT_EQ(table.Text("Position"), "1 2 3 4");
}

}  // namespace
