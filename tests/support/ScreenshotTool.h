#pragma once

#include <QApplication>
#include <QByteArray>
#include <QStringList>
#include <QTest>

#include <cstdio>

// A test file's picture-taking slots, built a second time as a tool of their own (CMake:
// veskly_add_screenshot_tool). In the test they do not exist, so nothing that never runs in CI
// counts as a pass; in the tool only they run, with the test class's own set-up:
//
//   tests/support/run-test.sh display <0, or 1 for a test that needs the keyring> build/bin/<tool> <folder>
//
// The slots read the folder from VESKLY_SCREENSHOT_DIR, which the tool sets from its argument.
#define VESKLY_SCREENSHOT_MAIN(TestObject, ...)                                                                        \
    int main(int argc, char** argv)                                                                                    \
    {                                                                                                                  \
        if (argc != 2) {                                                                                               \
            std::fprintf(stderr, "usage: %s <output folder>\n", argv[0]);                                              \
            return 2;                                                                                                  \
        }                                                                                                              \
        qputenv("VESKLY_SCREENSHOT_DIR", QByteArray(argv[1]));                                                         \
        QTest::Internal::callInitMain<TestObject>();                                                                   \
        QTEST_MAIN_SETUP()                                                                                             \
        TestObject tc;                                                                                                 \
        QTEST_SET_MAIN_SOURCE_PATH                                                                                     \
        const QStringList arguments { QString::fromLocal8Bit(argv[0]), __VA_ARGS__ };                                  \
        return QTest::qExec(&tc, arguments);                                                                           \
    }
