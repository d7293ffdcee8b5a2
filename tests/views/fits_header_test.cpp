// The image header viewer: the split of header lines into names and values, the rows of FITS files
// the test writes and of a real frame, files no reader takes, and the columns when the window widens.
#include "views/fits_header.h"

#include "engine/files/header_cards.h"
#include "tests/support/star_field.h"

#include <QHeaderView>
#include <QTreeWidget>

#include <fitsio.h>
#include <gtest/gtest.h>

#include <fstream>
#include <string>
#include <vector>

using namespace testsupport;

namespace {

// A 4 x 3 16-bit FITS file with extra literal cards.
void WriteFitsWithCards(const std::string& path, const std::vector<std::string>& cards)
{
    // cfitsio calls do nothing once status is nonzero, so one check after the close reports the
    // first failure, with the file's path.
    int status = 0;
    fitsfile* f = nullptr;
    fits_create_diskfile(&f, path.c_str(), &status);
    long axes[2] = {4, 3};
    // BITPIX 16 with axes 4 and 3 gives 12 pixels, which are written below as shorts of value 100.
    fits_create_img(f, 16, 2, axes, &status);
    // These cards follow the required keywords that creating the image wrote, which is why SIMPLE
    // comes first in the list.
    for (const std::string& c : cards)
        fits_write_record(f, c.c_str(), &status);
    std::vector<short> data(12, 100);
    fits_write_img(f, TSHORT, 1, 12, data.data(), &status);
    fits_close_file(f, &status);
    ASSERT_EQ(status, 0) << path;
}

// Reads column 0 as the name and column 1 as the value of each top-level item, in list order.
std::vector<HeaderRow> Rows(const QTreeWidget* list)
{
    std::vector<HeaderRow> rows;
    for (int i = 0; i < list->topLevelItemCount(); ++i)
        rows.push_back({list->topLevelItem(i)->text(0).toStdString(), list->topLevelItem(i)->text(1).toStdString()});
    return rows;
}

// Returns the first row with that name, or null if there is none. The pointer points into rows and
// is valid only as long as rows is.
const HeaderRow* FindRow(const std::vector<HeaderRow>& rows, const std::string& name)
{
    for (const HeaderRow& r : rows) {
        if (r.name == name)
            return &r;
    }
    return nullptr;
}

// The window as the view command runs it, without its modal loop.
std::vector<HeaderRow> Open(CFitsHeader& viewer, const std::string& folder, const std::string& fileName)
{
    // Fills prop the way the view command does: the folder with a trailing slash, and the full
    // path joined from folder and name. OnInitDialog then loads the file into the list.
    viewer.prop.folder = folder + "/";
    viewer.prop.fileName = fileName;
    viewer.prop.fullPath = folder + "/" + fileName;
    viewer.OnInitDialog();
    return Rows(viewer.List());
}

TEST(FitsHeaderTest, LinesSplitAtTheFirstSeparatorAfterTheStart)
{
    const std::vector<std::string> lines{"EXPTIME = 30.0", "COMMENT text", " = COMMENT keep me", "OBJECT = 'a = b'",
                                         "End", "AFTER = 1"};
    // The count limits how many lines are read. A separator at the very start, as in " = COMMENT
    // keep me", is not split, and a value keeps later separators, as 'a = b' does.
    const std::vector<HeaderRow> rows = HeaderRows(lines, 6);
    ASSERT_EQ(rows.size(), 4u);  // "End" ends the header (an SBIG file's last line)
    EXPECT_EQ(rows[0].name, "EXPTIME");
    EXPECT_EQ(rows[0].value, "30.0");
    EXPECT_EQ(rows[1].name, "");
    EXPECT_EQ(rows[1].value, "COMMENT text");
    EXPECT_EQ(rows[2].name, "");
    EXPECT_EQ(rows[2].value, " = COMMENT keep me");
    EXPECT_EQ(rows[3].name, "OBJECT");
    EXPECT_EQ(rows[3].value, "'a = b'");

    EXPECT_EQ(HeaderRows(lines, 2).size(), 2u);
    // An empty line also ends the header, so B is never read.
    EXPECT_EQ(HeaderRows({"A = 1", "", "B = 2"}, 3).size(), 1u);
    EXPECT_EQ(HeaderRows({"END = x", "end"}, 2).size(), 2u);  // only "End" itself ends it
    // A count of 0 gives no rows, and a count past the end still stops at "End".
    EXPECT_TRUE(HeaderRows(lines, 0).empty());
    EXPECT_EQ(HeaderRows(lines, 99).size(), 4u);
}

TEST(FitsHeaderTest, FitsFileShowsItsCardsUnderItsName)
{
    TempDir dir;
    // The padding inside the EXPTIME card is trimmed from the value shown.
    WriteFitsWithCards(dir.file("m31.fits"), {"EXPTIME =                 30.0", "COMMENT   keep me"});
    CFitsHeader viewer;
    const std::vector<HeaderRow> rows = Open(viewer, dir.path(), "m31.fits");
    EXPECT_EQ(viewer.windowTitle(), QStringLiteral("Image Header - m31.fits"));
    EXPECT_EQ(viewer.List()->headerItem()->text(0), QStringLiteral("Name"));
    EXPECT_EQ(viewer.List()->headerItem()->text(1), QStringLiteral("Value"));
    ASSERT_FALSE(rows.empty());
    EXPECT_EQ(rows[0].name, "SIMPLE");
    // A value keeps the card's comment after the slash.
    EXPECT_EQ(rows[0].value, "T / file does conform to FITS standard");
    const HeaderRow* exptime = FindRow(rows, "EXPTIME");
    ASSERT_NE(exptime, nullptr);
    EXPECT_EQ(exptime->value, "30.0");
    // The reader stores a card without '=' behind " = ": an empty name and the whole line.
    bool comment = false;
    // The position of this row is not pinned, so every row is searched.
    for (const HeaderRow& r : rows)
        comment = comment || (r.name.empty() && r.value == " = COMMENT   keep me");
    EXPECT_TRUE(comment);
}

TEST(FitsHeaderTest, RealFrameShowsItsCards)
{
    const std::string path = TestDataPath("rasa11-field-931x568.fits");
    // Checked first so that a missing data file fails with its path, rather than as missing cards.
    ASSERT_TRUE(std::ifstream(path).good()) << "missing test frame " << path;
    CFitsHeader viewer;
    viewer.prop.fullPath = path;
    viewer.prop.fileName = "rasa11-field-931x568.fits";
    viewer.OnInitDialog();
    const std::vector<HeaderRow> rows = Rows(viewer.List());
    ASSERT_NE(FindRow(rows, "FOCALLEN"), nullptr);
    EXPECT_NE(FindRow(rows, "EXPTIME"), nullptr);
    // Axis lengths read as text, with the card's comment kept.
    EXPECT_EQ(FindRow(rows, "NAXIS1")->value, "931 / length of original image axis");
}

TEST(FitsHeaderTest, UnreadableOrVanishedFilesGiveAnEmptyListUnderTheirName)
{
    TempDir dir;
    {
        // The inner scope closes the stream, so the bytes are on disk before the viewer reads
        // them.
        std::ofstream(dir.file("notes.fit")) << "not an image";
    }
    // The lines of an earlier load must not show for a file that gives none.
    WriteFitsWithCards(dir.file("first.fits"), {"EXPTIME = 5"});
    CFitsHeader first;
    EXPECT_FALSE(Open(first, dir.path(), "first.fits").empty());

    CFitsHeader text;
    // A file the reader refuses and a file that does not exist both give no rows, yet the title
    // still names the file.
    EXPECT_TRUE(Open(text, dir.path(), "notes.fit").empty());
    EXPECT_EQ(text.windowTitle(), QStringLiteral("Image Header - notes.fit"));
    CFitsHeader gone;
    EXPECT_TRUE(Open(gone, dir.path(), "gone.fits").empty());
    EXPECT_EQ(gone.windowTitle(), QStringLiteral("Image Header - gone.fits"));
}

TEST(FitsHeaderTest, WideningTheWindowWidensOnlyTheValueColumn)
{
    TempDir dir;
    WriteFitsWithCards(dir.file("a.fits"), {});
    CFitsHeader viewer;
    Open(viewer, dir.path(), "a.fits");
    viewer.show();
    QTreeWidget* list = viewer.List();
    // The list fills the whole client area, both before and after the resize.
    EXPECT_EQ(list->geometry(), viewer.rect());
    const int name = list->columnWidth(0);
    const int value = list->columnWidth(1);
    EXPECT_GT(name, 10);
    EXPECT_GT(value, 2 * name);
    // Both width and height grow, but only the width reaches the columns: the name column keeps
    // its width and the value column takes all 120 extra pixels.
    viewer.resize(viewer.width() + 120, viewer.height() + 30);
    EXPECT_EQ(list->geometry(), viewer.rect());
    EXPECT_EQ(list->columnWidth(0), name);
    EXPECT_EQ(list->columnWidth(1), value + 120);
}

}  // namespace
