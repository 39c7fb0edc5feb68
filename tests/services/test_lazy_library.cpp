/*
 * Checks run-time lookup of C functions in a shared library named by base name and version. A
 * missing library and a missing function both yield a null pointer, but only the missing library
 * leaves an error text, and that text names it. A second case lets eight threads race for the
 * first lookup on one shared object.
 */
#include "services/lazy_library.h"

#include <QtTest>
#include <cmath>

using namespace vonnel;

class TestLazyLibrary : public QObject {
    Q_OBJECT
private slots:
    void resolvesOnlyWhatIsThere_data() {
        QTest::addColumn<QString>("library");
        QTest::addColumn<int>("version");
        QTest::addColumn<QString>("symbol");
        QTest::addColumn<bool>("found");
        QTest::addColumn<bool>("loadFails");
        QTest::newRow("library and function there") << "m" << 6 << "cos" << true << false;
        QTest::newRow("function missing") << "m" << 6 << "vonnel_no_such_function" << false << false;
        QTest::newRow("library missing") << "vonnel-no-such-library" << 1 << "cos" << false << true;
    }
    void resolvesOnlyWhatIsThere() {
        QFETCH(QString, library);
        QFETCH(int, version);
        QFETCH(QString, symbol);
        QFETCH(bool, found);
        QFETCH(bool, loadFails);
        // Declared before lib and so destroyed after it: the characters stay valid for as long as
        // lib could read them.
        const QByteArray name = library.toLatin1();
        LazyLibrary lib(name.constData(), version);
        const QFunctionPointer f = lib.resolve(symbol.toLatin1().constData());
        QCOMPARE(f != nullptr, found);
        QCOMPARE(!lib.load_error().isEmpty(), loadFails);
        if (loadFails)
            QVERIFY2(lib.load_error().contains(library), qPrintable(lib.load_error()));
        // Calling through the pointer shows it really is cos, since cos(0.0) is exactly 1.0.
        if (found)
            QCOMPARE(reinterpret_cast<double (*)(double)>(f)(0.0), 1.0);
        // Asking again gives the same answer without another attempt.
        QCOMPARE(lib.resolve(symbol.toLatin1().constData()) == f, true);
    }

    // First use from many threads at once opens the library once and gives every caller the function.
    void firstUseFromManyThreads() {
        LazyLibrary lib("m", 6);
        // Sized before the threads start, so each one writes its own element and the list never
        // reallocates under them.
        QList<QFunctionPointer> seen(8);
        QList<QThread*> threads;
        for (int i = 0; i < 8; ++i)
            threads << QThread::create([&lib, &seen, i] { seen[i] = lib.resolve("cos"); });
        for (QThread* t : threads)
            t->start();
        // Waiting for every thread comes first, because seen may only be read once all writes are
        // done.
        for (QThread* t : threads) {
            t->wait();
            delete t;
        }
        for (QFunctionPointer f : seen)
            QVERIFY(f && f == seen.first());
    }
};

QTEST_GUILESS_MAIN(TestLazyLibrary)
#include "test_lazy_library.moc"
