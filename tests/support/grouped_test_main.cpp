// main() of a grouped test program: "tests_ui test_main_window [QtTest options]" runs the class of
// tests/ui/test_main_window.cpp, as the program ui_test_main_window used to.

#include "grouped_test.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <unistd.h>
#include <vector>

#ifndef VONNEL_TEST_NAME_PREFIX
#error "VONNEL_TEST_NAME_PREFIX names the folder of the grouped tests"
#endif

namespace vonnel::test {

namespace {

struct GroupedTest {
    std::string name;
    std::string className;
    TestRunner run;
};

std::vector<GroupedTest>& registry() {
    static std::vector<GroupedTest> tests;
    return tests;
}

std::string baseName(const std::string& file) {
    const auto slash = file.find_last_of('/');
    std::string name = slash == std::string::npos ? file : file.substr(slash + 1);
    const auto dot = name.find_last_of('.');
    return dot == std::string::npos ? name : name.substr(0, dot);
}

// Whether the TAP record of a run holds a skipped test function or row.
bool anySkipIn(const std::filesystem::path& tap) {
    std::ifstream in(tap);
    for (std::string line; std::getline(in, line);)
        if (line.rfind("ok ", 0) == 0 && line.find("# SKIP") != std::string::npos)
            return true;
    return false;
}

void listTests(FILE* out) {
    for (const auto& t : registry())
        std::fprintf(out, "  %s (%s)\n", t.name.c_str(), t.className.c_str());
}

} // namespace

bool registerGroupedTest(const char* file, const char* className, TestRunner run) {
    registry().push_back({baseName(file), className, run});
    return true;
}

} // namespace vonnel::test

int main(int argc, char** argv) {
    using namespace vonnel::test;
    // The exit code of a run that skipped a test and failed none (SKIP_RETURN_CODE of every entry).
    constexpr int SKIPPED = 77;
    const auto& tests = registry();

    if (argc < 2) {
        std::fprintf(stderr, "usage: %s TEST_FILE_NAME [QtTest options]\nTests in this program:\n", argv[0]);
        listTests(stderr);
        return 2;
    }
    // A home folder of the entry's own, fresh at every run: the first-run wizard keeps its progress and its mark of
    // being done there, which entries running side by side would otherwise read from one another.
    if (const char* testHome = std::getenv("VONNEL_TEST_HOME"); testHome && *testHome) {
        const std::filesystem::path home = std::filesystem::path(testHome) / "home";
        std::error_code ignored;
        std::filesystem::remove_all(home, ignored);
        std::filesystem::create_directories(home, ignored);
        setenv("HOME", home.c_str(), 1);
    }
    const std::string wanted = argv[1];
    for (const auto& t : tests) {
        if (t.name != wanted)
            continue;
        // The test sees the program name it had on its own (QCoreApplication takes its application name from it).
        std::string program = argv[0];
        const auto slash = program.find_last_of('/');
        program = (slash == std::string::npos ? std::string() : program.substr(0, slash + 1)) +
                  VONNEL_TEST_NAME_PREFIX + t.name;
        std::vector<char*> args{program.data()};
        bool ownOutput = false;
        for (int k = 2; k < argc; ++k) {
            args.push_back(argv[k]);
            ownOutput = ownOutput || std::strcmp(argv[k], "-o") == 0;
        }
        // Under CTest a run that skipped anything and failed nothing ends with SKIPPED, which CTest reports as not
        // run: a claim left untested on this machine is never counted as passed. The usual output still goes to
        // stdout; a TAP record beside it says what was skipped.
        const char* testHome = std::getenv("VONNEL_TEST_HOME");
        const bool watchSkips = testHome && *testHome && !ownOutput;
        const std::filesystem::path tap =
            watchSkips ? std::filesystem::path(testHome) / ("skips-" + std::to_string(getpid()) + ".tap")
                       : std::filesystem::path();
        std::string stdoutLog = "-,txt";
        std::string tapLog = tap.string() + ",tap";
        static char o1[] = "-o";
        static char o2[] = "-o";
        if (watchSkips) {
            args.push_back(o1);
            args.push_back(stdoutLog.data());
            args.push_back(o2);
            args.push_back(tapLog.data());
        }
        args.push_back(nullptr);
        const int failed = t.run(static_cast<int>(args.size()) - 1, args.data());
        if (!watchSkips)
            return failed;
        const bool skipped = anySkipIn(tap);
        std::error_code ignored;
        std::filesystem::remove(tap, ignored);
        return failed == 0 && skipped ? SKIPPED : failed;
    }
    std::fprintf(stderr, "%s: no test named %s; tests in this program:\n", argv[0], wanted.c_str());
    listTests(stderr);
    return 2;
}
