#pragma once

// Forced into every tests/**/test_*.cpp. The test files of one folder are linked into one program, so
// QTEST_MAIN, QTEST_GUILESS_MAIN and QTEST_APPLESS_MAIN register their class here instead of defining main();
// the program runs the one file named on its command line (see grouped_test_main.cpp), each in its own process.

#include <QtTest/qtest.h>

namespace vonnel::test {

using TestRunner = int (*)(int argc, char** argv);

// file: the test's __FILE__; the program finds it by the file's base name ("test_main_window").
bool registerGroupedTest(const char* file, const char* className, TestRunner run);

} // namespace vonnel::test

// The same body as Qt's own main(), moved into a function of this file.
#undef QTEST_MAIN_WRAPPER
#define QTEST_MAIN_WRAPPER(TestObject, ...)                                                                        \
    namespace {                                                                                                    \
    int vonnelRunGroupedTest(int argc, char* argv[]) {                                                             \
        QT_PREPEND_NAMESPACE(QTest::Internal::callInitMain)<TestObject>();                                         \
        __VA_ARGS__                                                                                                \
        TestObject tc;                                                                                             \
        QTEST_SET_MAIN_SOURCE_PATH                                                                                 \
        return QTest::qExec(&tc, argc, argv);                                                                      \
    }                                                                                                              \
    [[maybe_unused]] const bool vonnelGroupedTestRegistered =                                                      \
        vonnel::test::registerGroupedTest(__FILE__, #TestObject, &vonnelRunGroupedTest);                           \
    }
