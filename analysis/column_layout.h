// The list's column layout as one value: the shown column ids in display order, the column widths
// loaded at start (fractions of the list's width), and the sort column and direction; with the
// texts of the settings "Columns" and "Column Size" that carry it between runs.
#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <vector>

struct ColumnLayout {
    std::vector<int32_t> shownColumns;   // column ids in display order, at most kMaxShownColumns
    std::vector<float> columnFractions;  // widths loaded at start, fractions of the list width
    // Columns shown past the loaded fractions: by column id, the fraction of the list width that
    // each had when it was laid out (at the window's first size, or by the column selector).
    std::map<int32_t, float> seenFractions;
    int32_t columnFractionsValid = 0;    // loaded fractions still to be applied at a size change
    int32_t sortReverse = 0;             // 1: descending
    int32_t sortColumn = 0;              // display index of the sort column

    // "Columns": up to 24 ids separated by single blanks; entries that are not numbers or have no
    // column are skipped. Returns false (and keeps the shown columns) when no entry is usable.
    bool LoadColumns(const std::string& text);
    // "Column Size": up to 24 numbers separated by single blanks; one outside (0, 1.1) becomes 0.1.
    // An empty text loads nothing; any other sets columnFractionsValid.
    void LoadColumnSizes(const std::string& text);
    // A sort column that is no shown column becomes the first.
    void ClampSortColumn();

    // "%d " per shown id.
    std::string ColumnsText() const;
    // "%f " per shown column: its loaded fraction, or for a column without one the fraction it had
    // when it was first on screen, else its share of the shown columns' width units.
    std::string ColumnSizesText() const;
    // The shown columns on screen: `widths` (pixels, one per shown column) in a list whose client
    // area is `listWidth` pixels wide. Each column past the loaded fractions gets its width's
    // fraction: every such column when the columns were just laid out anew (`relaid`), else those
    // without one yet. Columns no longer shown lose theirs.
    void NoteSeenWidths(const std::vector<int>& widths, int listWidth, bool relaid);

    // The id of the sort column, -1 when it shows nothing.
    int SortColumnId() const;
    // Shown ids that the column table knows, in order (unknown ids dropped).
    void DropUnknownColumns();
    // The sum of the shown columns' width units.
    int WidthUnits() const;
};
