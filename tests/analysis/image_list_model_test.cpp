// The list's record model: cell texts and the numbers they show, computed from the record, and
// changed only by a redraw.
#include "analysis/image_list_model.h"
#include "engine/files/column_table.h"
#include "engine/files/local_time.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <ctime>
#include <memory>
#include <vector>

namespace {

std::unique_ptr<ImageProp> FullRecord()
{
    auto p = std::make_unique<ImageProp>();
    p->fullPath = "/a/b.fit";
    p->fileName = "b.fit";
    p->folder = "/a/";
    p->scale = 1.5f;
    p->headerScale = 2.25f;
    p->fwhm = 3.125f;
    p->aspect = 87.25f;
    p->background = 1234;
    p->starCount = 77;
    p->gain = 1.375f;
    p->focalLength = 626.5f;
    p->pixelSize = 3.75f;
    p->contrast = 12.25f;
    p->altitude = 45.5f;
    p->dateTime = LocalCalendarTime(2005, 6, 14, 21, 3, 45);
    p->collimation = 12.25f;
    p->tiltX = -1.5f;
    p->tiltY = 0.75f;
    p->curvature = 4.5f;
    p->exposure = 6.5f;
    p->binning = 2;
    p->temperature = -10.5f;
    return p;
}

std::vector<int> AllColumnIds()
{
    std::vector<int> ids;
    for (int i = 0; g_ColumnTable[i].columnId >= 0; ++i)
        ids.push_back(g_ColumnTable[i].columnId);
    return ids;
}

}  // namespace

// Every numeric column's value is the number its text shows, to the text's last digit; text columns
// carry no value. Both switch with "In Arcsecs" at the next redraw.
TEST(ImageListModel, ValuesAreTheNumbersTheTextsShow)
{
    setenv("TZ", "UTC0", 1);
    tzset();
    ImageListModel model;
    model.SetColumnIds(AllColumnIds());
    model.InsertRow(0, FullRecord());
    struct Case {
        int id;
        bool inArcsecs;
        double value;  // NAN: no value
    };
    const Case cases[] = {
        {9, true, NAN},     {0, true, NAN},        {10, true, NAN},    {1, true, 1.5},      {3, true, 4.6875},
        {3, false, 3.125},  {4, true, 87.25},      {5, true, 1234},    {6, true, 77},       {7, true, 1.375},
        {11, true, 626.5},  {12, true, 3.75},      {13, true, 12.25},  {14, true, 45.5},    {16, true, 18.375},
        {16, false, 12.25}, {17, true, -2.25},     {17, false, -1.5},  {18, true, 1.125},   {19, true, 4.5},
        {22, true, 6.5},    {23, true, 2},         {24, true, -10.5},  {15, true, 1118783025},
    };
    for (const Case& c : cases) {
        model.SetInArcsecs(c.inArcsecs);
        model.Redraw(0);
        int column = -1;
        for (int j = 0; j < model.columnCount(); ++j)
            if (model.ColumnId(j) == c.id)
                column = j;
        ASSERT_GE(column, 0) << c.id;
        const std::optional<double> value = model.CellValue(0, column);
        const QVariant role = model.data(model.index(0, column), ImageListModel::ValueRole);
        if (std::isnan(c.value)) {
            EXPECT_FALSE(value) << c.id;
            EXPECT_FALSE(role.isValid()) << c.id;
            continue;
        }
        ASSERT_TRUE(value) << c.id;
        EXPECT_DOUBLE_EQ(*value, c.value) << c.id << " " << c.inArcsecs;
        EXPECT_DOUBLE_EQ(role.toDouble(), c.value) << c.id;
        // The text shows the same number, rounded to its own digits (altitude and date have their
        // own forms).
        if (c.id != 14 && c.id != 15) {
            const std::string text = model.CellText(0, column).toStdString();
            const double shown = std::strtod(text.c_str(), nullptr);
            const double halfDigit = c.id == 4 || c.id == 11 || c.id == 23 ? 0.5 : 0.051;  // whole numbers
            EXPECT_NEAR(shown, c.value, halfDigit) << c.id << " " << text;
        }
    }
    // The air mass columns (not shown here by default) follow the altitude.
    model.SetColumnIds({20});
    model.Redraw(0);
    ASSERT_TRUE(model.CellValue(0, 0));
    EXPECT_NEAR(*model.CellValue(0, 0), std::strtod(model.CellText(0, 0).toStdString().c_str(), nullptr), 0.005);
}

// A record changed behind the model shows its old text and value until the row is redrawn; rows
// whose record asks for a redraw are the ones RedrawRows(false) takes.
TEST(ImageListModel, TextsAndValuesChangeOnlyOnARedraw)
{
    ImageListModel model;
    model.SetColumnIds({9, 3});
    model.InsertRow(0, FullRecord());
    model.InsertRow(1, FullRecord());
    EXPECT_EQ(model.CellText(0, 0), QStringLiteral("b.fit"));
    EXPECT_EQ(model.CellText(0, 1), QString());  // not drawn yet
    model.RedrawRows(true);
    EXPECT_EQ(model.CellText(0, 1), QStringLiteral("4.69\""));

    model.Prop(0)->fwhm = 2;
    model.Prop(1)->fwhm = 2;
    model.Prop(0)->needsRedraw = 1;
    EXPECT_EQ(model.CellText(0, 1), QStringLiteral("4.69\""));
    EXPECT_DOUBLE_EQ(*model.CellValue(0, 1), 4.6875);
    model.RedrawRows(false);
    EXPECT_EQ(model.CellText(0, 1), QStringLiteral("3.00\""));
    EXPECT_DOUBLE_EQ(*model.CellValue(0, 1), 3.0);
    EXPECT_EQ(model.Prop(0)->needsRedraw, 0);
    EXPECT_EQ(model.CellText(1, 1), QStringLiteral("4.69\""));  // not asked for
}
