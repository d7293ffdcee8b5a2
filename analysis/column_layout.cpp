/*
 * Converts the list's column layout to and from its settings texts and tracks the width fraction
 * each shown column had on screen. LoadColumns and LoadColumnSizes parse blank-separated texts,
 * and ColumnsText and ColumnSizesText write them back in the same form. ColumnSizesText takes each
 * column's width from the first source that has one: the loaded fraction, then the fraction
 * recorded by NoteSeenWidths, then a share computed from the column table. All members share
 * shownColumns, and every index-based member depends on its order.
 */
#include "analysis/column_layout.h"

#include "engine/files/column_table.h"
#include "engine/image/c_number.h"

#include <algorithm>
#include <cctype>

namespace {

// Splits a settings text at single blanks.
std::vector<std::string> SplitBlanks(const std::string& text)
{
    // Every blank ends a part, so two blanks in a row give an empty part and a leading blank gives
    // an empty first part. A trailing blank adds nothing: "3 5  7 " gives "3", "5", "", "7".
    std::vector<std::string> parts;
    std::string part;
    for (char c : text) {
        if (c == ' ') {
            parts.push_back(part);
            part.clear();
        } else {
            part += c;
        }
    }
    if (!part.empty())
        parts.push_back(part);
    return parts;
}

}  // namespace

bool ColumnLayout::LoadColumns(const std::string& text)
{
    // An empty text leaves shownColumns unchanged.
    if (text.empty())
        return false;
    std::vector<int32_t> ids;
    for (const std::string& entry : SplitBlanks(text)) {
        if (int(ids.size()) >= kMaxShownColumns)
            break;
        // An entry counts as a number only if it starts with a digit, optionally after one sign.
        // Both "x3" and "-" are skipped.
        const size_t digit = !entry.empty() && (entry[0] == '-' || entry[0] == '+') ? 1 : 0;
        if (entry.size() <= digit || !std::isdigit(static_cast<unsigned char>(entry[digit])))
            continue;  // not a number
        const int id = CAtoi(entry);
        // Ids outside 0..24, or ids the column table lacks, are dropped. For "3 x 5" the result is
        // {3, 5}, provided the table knows both.
        if (id < 0 || id > 24 || FindColumnStruct(id) < 0)
            continue;
        ids.push_back(id);
    }
    if (ids.empty())
        return false;  // a list without any valid column keeps the columns it has
    shownColumns = std::move(ids);
    return true;
}

void ColumnLayout::LoadColumnSizes(const std::string& text)
{
    // The old fractions are cleared first, so an empty text also leaves none.
    columnFractions.clear();
    if (text.empty())
        return;
    for (const std::string& entry : SplitBlanks(text)) {
        if (int(columnFractions.size()) >= kMaxShownColumns)
            break;
        float f = float(CAtof(entry));
        // Written as a negation so that a NaN also fails and becomes 0.1. For example, 1.5 becomes
        // 0.1 and 0.25 is kept.
        if (!(f > 0 && f < 1.1f))
            f = 0.1f;
        columnFractions.push_back(f);
    }
    columnFractionsValid = 1;
}

void ColumnLayout::ClampSortColumn()
{
    // With no shown columns this sets 0, for which SortColumnId still returns -1.
    if (sortColumn < 0 || sortColumn >= int(shownColumns.size()))
        sortColumn = 0;
}

std::string ColumnLayout::ColumnsText() const
{
    std::string text;
    // Each id is followed by a blank, so {3, 5} gives "3 5 ". SplitBlanks drops the trailing blank
    // on reload.
    for (int32_t id : shownColumns)
        text += CFormat("%d ", id);
    return text;
}

int ColumnLayout::WidthUnits() const
{
    int units = 0;
    // Ids without a table entry add no units.
    for (int32_t id : shownColumns)
        if (int k = FindColumnStruct(id); k >= 0)
            units += g_ColumnTable[k].widthUnits;
    return units;
}

std::string ColumnLayout::ColumnSizesText() const
{
    const int units = WidthUnits();
    std::string text;
    for (size_t i = 0; i < shownColumns.size(); ++i) {
        double fraction;
        // columnFractions is indexed by display position, while seenFractions is keyed by column
        // id.
        if (i < columnFractions.size()) {
            fraction = columnFractions[i];
        } else if (const auto seen = seenFractions.find(shownColumns[i]); seen != seenFractions.end()) {
            fraction = seen->second;
        } else {
            // A column never on screen: its share of the width units.
            const int k = FindColumnStruct(shownColumns[i]);
            // With 10 units in total, a 4-unit column gets 0.4. With no units, or with an unknown
            // id, it gets 0.1.
            fraction = units > 0 && k >= 0 ? double(g_ColumnTable[k].widthUnits) / units : 0.1;
        }
        text += CFormat("%f ", fraction);
    }
    return text;
}

void ColumnLayout::NoteSeenWidths(const std::vector<int>& widths, int listWidth, bool relaid)
{
    // Fractions of columns that are no longer shown are dropped even when listWidth is not
    // positive.
    std::erase_if(seenFractions, [this](const auto& entry) {
        return std::find(shownColumns.begin(), shownColumns.end(), entry.first) == shownColumns.end();
    });
    if (listWidth <= 0)
        return;
    // Columns covered by a loaded fraction are skipped. A zero width records nothing, and without
    // `relaid` a column keeps the fraction it got first.
    for (size_t i = columnFractions.size(); i < shownColumns.size() && i < widths.size(); ++i) {
        if (widths[i] <= 0 || (!relaid && seenFractions.count(shownColumns[i])))
            continue;
        // Half a pixel more, so that the width comes back whole from a list of the same width.
        seenFractions[shownColumns[i]] = float((widths[i] + 0.5) / listWidth);
    }
}

int ColumnLayout::SortColumnId() const
{
    return sortColumn >= 0 && sortColumn < int(shownColumns.size()) ? shownColumns[size_t(sortColumn)] : -1;
}

void ColumnLayout::DropUnknownColumns()
{
    // Order is kept. Only after the unknown ids are removed is the list cut to kMaxShownColumns.
    shownColumns.erase(std::remove_if(shownColumns.begin(), shownColumns.end(),
                                      [](int32_t id) { return FindColumnStruct(id) < 0; }),
                       shownColumns.end());
    if (int(shownColumns.size()) > kMaxShownColumns)
        shownColumns.resize(kMaxShownColumns);
}
