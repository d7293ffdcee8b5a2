// Tolmix starts here: the application object runs the main dialog, then the program ends.
#include "tracker/tolmix_app.h"

#include <QApplication>

#include <clocale>

int main(int argc, char** argv)
{
    QApplication app(argc, argv);
    QApplication::setOrganizationName(QStringLiteral("Lindvarn"));
    QApplication::setApplicationName(QStringLiteral("Tolmix"));
    std::setlocale(LC_NUMERIC, "C");
    tracker::TheApp().InitInstance();
    return 0;
}
