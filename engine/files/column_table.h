// The list's columns: which value of an ImageProp each column id shows, in what text, and how rows
// compare by it. The list (CBrellinDlg) and the charts use the same rules; the chart variants have no
// "In Arcsecs" switch.
#pragma once

#include "engine/files/image_prop.h"

#include <cstdint>
#include <optional>
#include <string>

struct ColumnInfo {
    const char* title;
    int columnId;
    int widthUnits;  // relative width
    int format;      // 0 left, 1 right
};

constexpr int kColumnCount = 22;       // rows of g_ColumnTable before its end row
constexpr int kChartColumnCount = 19;  // rows of g_ChartColumnTable before its end row
constexpr int kMaxShownColumns = 24;

extern const ColumnInfo g_ColumnTable[kColumnCount + 1];
extern const ColumnInfo g_ChartColumnTable[kChartColumnCount + 1];
// Column id by which the two-argument CompareByColumn orders records (set before each sort by
// code that cannot pass the column; prefer the three-argument form).
extern int g_SortColumnId;

// Index of the g_ColumnTable row with that id; -1 when there is none.
int FindColumnStruct(int columnId);

// The default shown columns, ended by -1.
extern const int kDefaultColumns[8];

// Cell text, sort value and time of a record for the list; `inArcsecs` is the window's switch.
std::string ItemString(const ImageProp& prop, int columnId, bool inArcsecs);
float ItemValue(const ImageProp& prop, int columnId, bool inArcsecs);
int64_t ItemDate(const ImageProp& prop, int columnId);
// The number that the cell text of a column shows, unrounded: the value of the record behind the
// text (the observation time for the date column). None for text columns and empty cells.
std::optional<double> ItemNumber(const ImageProp& prop, int columnId, bool inArcsecs);
// The list's comparison of two records by a column id (ascending, before any reversal).
int CompareItems(const ImageProp& a, const ImageProp& b, int columnId, bool inArcsecs);

// The chart's twins (a null record gives empty text, -1, and time -1).
double GetColumnValue(const ImageProp* prop, int columnId);
std::string GetColumnText(const ImageProp* prop, int columnId);
int64_t GetColumnTime(const ImageProp* prop, int columnId);
// Orders records ascending by the chart column `columnId` (-1, 0, 1). Records own strings, so arrays
// of them are sorted with std::sort / std::stable_sort and `CompareByColumn(a, b, id) < 0`, never
// with qsort.
int CompareByColumn(const ImageProp& a, const ImageProp& b, int columnId);
// The same by g_SortColumnId.
int CompareByColumn(const ImageProp& a, const ImageProp& b);

// Rozenberg's air mass at an altitude in degrees; false when the denominator is too small.
bool RozenbergAirMass(double altitude, double& airMass);
// Kasten and Young's air mass (the chart's point tips).
bool KastenYoungAirMass(double altitude, double& airMass);
