// Number entries of Quarvex's dialogs, read as the dialogs' data exchange reads them.
#pragma once

#include <cstdint>

class QLineEdit;

// Number entry of a dialog as the dialog's data exchange reads it: the whole text (blanks around
// it allowed) must be one number in the C locale's form. False, with the framework's message
// shown ("Enter a number." / "Enter an integer." or the range message) and the focus on the
// control, when it is not or lies outside lo .. hi.
bool ExchangeDouble(QLineEdit* edit, double& value, double lo, double hi);
bool ExchangeInt(QLineEdit* edit, int32_t& value, int32_t lo, int32_t hi);
