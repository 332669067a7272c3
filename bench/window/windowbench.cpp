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
#include "platform/ini/tinifile.h"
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

namespace {

double Median(std::vector<double> Values)
{
    std::sort(Values.begin(), Values.end());
    return Values[Values.size() / 2];
}

double TimeMs(const std::function<void()> &Body)
{
    QElapsedTimer Timer;
    Timer.start();
    Body();
    return double(Timer.nsecsElapsed()) / 1e6;
}

} // namespace

int main(int argc, char *argv[])
{
    if (qEnvironmentVariableIsEmpty("DISPLAY") && qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    TApplication App(argc, argv);
    App.SetTitle(QStringLiteral("Kestrane"));
    const QStringList Args = App.arguments();
    if (Args.size() < 2 || !QFileInfo(Args[1]).isFile()) {
        std::fputs("usage: kestrane-window-bench FILE [RUNS]  (make FILE with kestrane-gencorpus, which names the section Big)\n", stderr);
        return 2;
    }
    const QString Path = QFileInfo(Args[1]).absoluteFilePath();
    const int Runs = Args.size() > 2 ? std::max(1, Args[2].toInt()) : 5;
    const QString Big = QStringLiteral("Big");

    std::vector<double> EngineSections, EngineBig, WindowSections, WindowBig;
    qsizetype SectionCount = 0, BigCount = 0;
    for (int Run = 0; Run < Runs; ++Run) {
        EngineSections.push_back(TimeMs([&] {
            TIniFile Ini(Path);
            QStringList Sections;
            Ini.ReadSections(Sections);
            SectionCount = Sections.size();
        }));
        EngineBig.push_back(TimeMs([&] {
            TIniFile Ini(Path);
            QStringList Lines;
            Ini.ReadSectionValues(Big, Lines);
            BigCount = Lines.size();
        }));
    }

    TEditor Editor;
    Editor.resize(1024, 768);
    Editor.show();
    if (!QTest::qWaitForWindowExposed(&Editor))
        return 1;
    auto *Edit1 = Editor.findChild<QLineEdit *>(QStringLiteral("Edit1"));
    auto *ListBox1 = Editor.findChild<TListBox *>(QStringLiteral("ListBox1"));
    auto *Grid = Editor.findChild<TValueListEditor *>(QStringLiteral("ValueListEditor1"));
    for (int Run = 0; Run < Runs; ++Run) {
        Edit1->clear();
        QCoreApplication::processEvents();
        WindowSections.push_back(TimeMs([&] {
            Edit1->setText(Path);
            ListBox1->repaint();
        }));
        const int Row = ListBox1->IndexOf(Big);
        if (Row < 0 || ListBox1->Count() != SectionCount) {
            std::fprintf(stderr, "section list incomplete: %d of %lld\n", ListBox1->Count(), qlonglong(SectionCount));
            return 1;
        }
        const QModelIndex Item = ListBox1->model()->index(Row, 0);
        ListBox1->scrollTo(Item);
        QCoreApplication::processEvents();
        const QPoint At = ListBox1->visualRect(Item).center();
        WindowBig.push_back(TimeMs([&] {
            QTest::mouseClick(ListBox1->viewport(), Qt::LeftButton, {}, At);
            Grid->repaint();
        }));
        if (Grid->LineCount() != BigCount) {
            std::fprintf(stderr, "grid incomplete: %d of %lld\n", Grid->LineCount(), qlonglong(BigCount));
            return 1;
        }
    }

    const double ES = Median(EngineSections), EB = Median(EngineBig);
    const double WS = Median(WindowSections), WB = Median(WindowBig);
    std::printf("file %s, %.1f MB, %lld sections, section Big %lld keys, median of %d runs\n",
                qPrintable(Path), double(QFileInfo(Path).size()) / 1e6, qlonglong(SectionCount), qlonglong(BigCount), Runs);
    std::printf("file name -> section list: window %8.1f ms, engine %8.1f ms, ratio %.2f\n", WS, ES, WS / ES);
    std::printf("click Big -> filled grid:  window %8.1f ms, engine %8.1f ms, ratio %.2f\n", WB, EB, WB / EB);
    return 0;
}
