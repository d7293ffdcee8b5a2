/*
 * Reads a line edit as one double or int32 within a range. On any failure it shows a warning owned
 * by the edit's window, focuses the edit and selects its text for retyping, and leaves value
 * unchanged.
 */
#include "views/data_exchange.h"

#include "engine/image/c_number.h"
#include "platform/feedback/feedback.h"
#include "views/view_host.h"

#include <QLineEdit>

#include <charconv>
#include <string>

namespace {

// The text without blanks around it.
std::string Trimmed(const QLineEdit* edit) { return edit->text().trimmed().toStdString(); }

void Refuse(QLineEdit* edit, const std::string& text)
{
    ShowMessage(kProgramName, text, MsgButtons::Ok, MsgIcon::Warning, edit->window());
    edit->setFocus();
    edit->selectAll();
}

// Bounds as the range message shows them.
std::string BoundText(double v) { return CFormat("%.15g", v); }

}  // namespace

bool ExchangeDouble(QLineEdit* edit, double& value, double lo, double hi)
{
    std::string s = Trimmed(edit);
    // from_chars takes no leading '+', so one is dropped: " +42 " reads as 42.
    if (!s.empty() && s[0] == '+')
        s.erase(0, 1);
    double v = 0;
    const char* end = s.data() + s.size();
    const auto [ptr, ec] = std::from_chars(s.data(), end, v);
    if (s.empty() || ec != std::errc() || ptr != end) {
        Refuse(edit, "Enter a number.");
        return false;
    }
    // The test is written as a negation so that a NaN, which from_chars accepts, is refused too.
    if (!(v >= lo && v <= hi)) {
        Refuse(edit, "Enter a number between " + BoundText(lo) + " and " + BoundText(hi) + ".");
        return false;
    }
    value = v;
    return true;
}

bool ExchangeInt(QLineEdit* edit, int32_t& value, int32_t lo, int32_t hi)
{
    std::string s = Trimmed(edit);
    if (!s.empty() && s[0] == '+')
        s.erase(0, 1);
    long long v = 0;
    const char* end = s.data() + s.size();
    const auto [ptr, ec] = std::from_chars(s.data(), end, v);
    if (s.empty() || ec == std::errc::invalid_argument || ptr != end) {
        Refuse(edit, "Enter an integer.");
        return false;
    }
    // A value beyond the range of long long gets the range message here, not the integer one.
    if (ec == std::errc::result_out_of_range || v < lo || v > hi) {
        Refuse(edit, CFormat("Enter an integer between %d and %d.", lo, hi));
        return false;
    }
    value = int32_t(v);
    return true;
}
