// Quarvex starts here. The application object takes over once it exists.
#include <QApplication>
#include <QLabel>

int main(int argc, char** argv)
{
    QApplication app(argc, argv);
    QLabel label(QStringLiteral("Quarvex"));
    label.setWindowTitle(QStringLiteral("Quarvex"));
    label.resize(400, 120);
    label.show();
    return app.exec();
}
