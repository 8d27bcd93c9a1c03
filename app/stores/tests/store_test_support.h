// Per-test isolation: ctest runs every test in its own process, in parallel,
// so each test gets its own settings file and data folder.
#pragma once

#include <QCoreApplication>
#include <QSettings>
#include <QStandardPaths>
#include <QTemporaryDir>

#include <gtest/gtest.h>

struct StoreTest : ::testing::Test {
    QTemporaryDir dir;
    void SetUp() override {
        static int argc = 1;
        static char name[] = "stores_tests";
        static char* argv[] = {name, nullptr};
        if (!QCoreApplication::instance()) new QCoreApplication(argc, argv);
        QStandardPaths::setTestModeEnabled(true);
        QCoreApplication::setOrganizationName(QStringLiteral("velto-tests"));
        QCoreApplication::setApplicationName(
            QString::fromLatin1(::testing::UnitTest::GetInstance()->current_test_info()->name()));
        QSettings().clear();
        ASSERT_TRUE(dir.isValid());
    }
    void TearDown() override { QSettings().clear(); }
};
