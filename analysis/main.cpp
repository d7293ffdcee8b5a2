// Quarvex starts here: the application object runs start-up and the main window, then the program ends.
#include "analysis/brellin_app.h"

#include <QApplication>

#include <clocale>

int main(int argc, char** argv)
{
    QApplication app(argc, argv);
    QApplication::setOrganizationName(QStringLiteral("Lindvarn"));
    QApplication::setApplicationName(QStringLiteral("Quarvex"));
    // Numbers are written and read in the C locale; dates and times follow the user's locale.
    std::setlocale(LC_NUMERIC, "C");
    TheApp().InitInstance();
    return 0;
}
