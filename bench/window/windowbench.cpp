// kestrane-window-bench FILE [RUNS]: how fast the editor window browses a large file.
//
// Measures, on the real window (headless unless a display is given), the time from
// setting the file name to the filled section list and from a click on the section
// "Big" to the filled grid, each with the redraw that follows; and, for comparison,
// the engine's own time for the same reads (a fresh TIniFile each, as the window
// uses). Prints the median of RUNS runs (5 by default). Make the file with, for
// instance, kestrane-gencorpus mix cp1252 crlf 1000 FILE 100000 (a 1 GB file whose
// section Big has 100,000 keys).
#include "editor/UEditor.h"
#include "ini/session/tinifile.h"
#include "platform/widgets/application.h"
#include "platform/widgets/listbox.h"
#include "platform/widgets/valuelisteditor.h"

#include <QElapsedTimer>
#include <QFileInfo>
#include <QLineEdit>
#include <QTest>

#include <algorithm>
#include <cstdio>
#include <functional>
#include <vector>

using namespace Qt::StringLiterals;

namespace {

double median(std::vector<double> Values)
{
    std::sort(Values.begin(), Values.end());
    return Values[Values.size() / 2];
}

double timeMs(const std::function<void()> &Body)
{
    QElapsedTimer timer;
    timer.start();
    Body();
    return double(timer.nsecsElapsed()) / 1e6;
}

} // namespace

int main(int argc, char *argv[])
{
    if (qEnvironmentVariableIsEmpty("DISPLAY") && qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    TApplication app(argc, argv);
    app.SetTitle(u"Kestrane"_s);
    const QStringList args = app.arguments();
    if (args.size() < 2 || !QFileInfo(args[1]).isFile()) {
        std::fputs("usage: kestrane-window-bench FILE [RUNS]  (make FILE with kestrane-gencorpus, which names the "
                   "section Big)\n",
                   stderr);
        return 2;
    }
    const QString path = QFileInfo(args[1]).absoluteFilePath();
    const int runs = args.size() > 2 ? std::max(1, args[2].toInt()) : 5;
    const QString big = u"Big"_s;

    std::vector<double> engineSections, engineBig, windowSections, windowBig;
    qsizetype sectionCount = 0, bigCount = 0;
    for (int run = 0; run < runs; ++run) {
        engineSections.push_back(timeMs([&] {
            TIniFile ini(path);
            QStringList sections;
            ini.ReadSections(sections);
            sectionCount = sections.size();
        }));
        engineBig.push_back(timeMs([&] {
            TIniFile ini(path);
            QStringList lines;
            ini.ReadSectionValues(big, lines);
            bigCount = lines.size();
        }));
    }

    TEditor editor;
    editor.resize(1024, 768);
    editor.show();
    if (!QTest::qWaitForWindowExposed(&editor))
        return 1;
    auto *edit1 = editor.findChild<QLineEdit *>(u"Edit1"_s);
    auto *listBox1 = editor.findChild<TListBox *>(u"ListBox1"_s);
    auto *grid = editor.findChild<TValueListEditor *>(u"ValueListEditor1"_s);
    for (int run = 0; run < runs; ++run) {
        edit1->clear();
        QCoreApplication::processEvents();
        windowSections.push_back(timeMs([&] {
            edit1->setText(path);
            // The sections are read off the window's thread, under a busy cursor.
            (void)QTest::qWaitFor([&] { return listBox1->cursor().shape() != Qt::BusyCursor; }, 600000);
            listBox1->repaint();
        }));
        const int row = listBox1->IndexOf(big);
        if (row < 0 || listBox1->Count() != sectionCount) {
            std::fprintf(stderr, "section list incomplete: %d of %lld\n", listBox1->Count(), qlonglong(sectionCount));
            return 1;
        }
        const QModelIndex item = listBox1->model()->index(row, 0);
        listBox1->scrollTo(item);
        QCoreApplication::processEvents();
        const QPoint at = listBox1->visualRect(item).center();
        windowBig.push_back(timeMs([&] {
            QTest::mouseClick(listBox1->viewport(), Qt::LeftButton, {}, at);
            grid->repaint();
        }));
        if (grid->LineCount() != bigCount) {
            std::fprintf(stderr, "grid incomplete: %d of %lld\n", grid->LineCount(), qlonglong(bigCount));
            return 1;
        }
    }

    const double es = median(engineSections), eb = median(engineBig);
    const double ws = median(windowSections), wb = median(windowBig);
    std::printf("file %s, %.1f MB, %lld sections, section Big %lld keys, median of %d runs\n", qPrintable(path),
                double(QFileInfo(path).size()) / 1e6, qlonglong(sectionCount), qlonglong(bigCount), runs);
    std::printf("file name -> section list: window %8.1f ms, engine %8.1f ms, ratio %.2f\n", ws, es, ws / es);
    std::printf("click Big -> filled grid:  window %8.1f ms, engine %8.1f ms, ratio %.2f\n", wb, eb, wb / eb);
    return 0;
}
