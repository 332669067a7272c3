/*
 * Registers an empty Qt test class, so the executable runs no test functions.
 */
#include <QTest>
class Tst : public QObject { Q_OBJECT };
QTEST_GUILESS_MAIN(Tst)
#include "tst_profiledocument.moc"
