// What the correction dialog's files share: its texts, its dialog units, the power entry's rule and
// the mark of a running refresh, generation or save.
#pragma once

#include "views/correct_dlg.h"

#include <QFontMetrics>
#include <QLineEdit>
#include <QRect>
#include <QWidget>

#include <algorithm>
#include <charconv>
#include <string>

namespace correction {

inline constexpr const char* kFlattenerFilter = "Field Flattener files (*.cff)";
inline constexpr const char* kNoGoodFit = "Image may not contain enough stars for a good fit";

// Dialog units of the window's font to pixels. The horizontal unit grows where the font's texts
// would not fit the places the layout gives them.
struct DialogUnits {
    int cx, cy, top;
    DialogUnits(const QWidget* w, int topPixels) : top(topPixels)
    {
        const QFontMetrics m(w->font());
        cx = std::max(1, m.averageCharWidth());
        cy = std::max(1, m.height());
    }
    // Widens the unit so that a control `width` units wide holds `pixels`.
    void Fit(int pixels, int width) { cx = std::max(cx, (4 * pixels + width - 1) / width); }
    QRect operator()(int x, int y, int w, int h) const
    {
        return QRect(x * cx / 4, top + y * cy / 8, w * cx / 4, h * cy / 8);
    }
};

inline bool ReadPower(QLineEdit* edit, double& value)
{
    std::string s = edit->text().trimmed().toStdString();
    if (!s.empty() && s[0] == '+')
        s.erase(0, 1);
    double v = 0;
    const char* end = s.data() + s.size();
    const auto [ptr, ec] = std::from_chars(s.data(), end, v);
    if (s.empty() || ec != std::errc() || ptr != end || !(v >= 0 && v <= 200))
        return false;
    value = v;
    return true;
}

}  // namespace correction

// Marks a run (refresh, generation, save) for its whole duration: closing the dialog or its viewer
// meanwhile only takes effect when the last run ends, so nothing a run uses goes away under it.
class CCorrectDlg::BusyScope {
public:
    BusyScope(CCorrectDlg& dlg, bool disable) : dlg_(dlg), disable_(disable)
    {
        if (dlg_.busy_++ == 0 && disable_)
            dlg_.SetEnabledDuringRun(false);
    }
    ~BusyScope()
    {
        if (--dlg_.busy_ == 0) {
            if (disable_)
                dlg_.SetEnabledDuringRun(true);
            dlg_.FinishDeferredCloses();
        }
    }
    BusyScope(const BusyScope&) = delete;
    BusyScope& operator=(const BusyScope&) = delete;

private:
    CCorrectDlg& dlg_;
    bool disable_;
};
