// Start-up of the editor. For now it opens an empty window; the editor window
// comes in its place.
#include <QApplication>
#include <QWidget>

int main(int argc, char *argv[])
{
    QApplication app(argc, argv);
    QWidget window;
    window.setWindowTitle(QStringLiteral("Kestrane"));
    window.resize(640, 480);
    window.show();
    return app.exec();
}
