// Widget tests run offscreen with a QApplication of their own.
#include "app/Application.h"

#include <QByteArray>
#include <QDir>

#include <gtest/gtest.h>

int main(int argc, char** argv) {
    // Both variables are set before the application below is constructed, because Qt picks its
    // platform then; offscreen is only a fallback, so a caller's own QT_QPA_PLATFORM still wins.
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    if (qEnvironmentVariableIsEmpty("XDG_RUNTIME_DIR")) {
        const QByteArray dir = QDir::tempPath().toUtf8() + "/spectr-test-runtime";
        QDir().mkpath(QString::fromUtf8(dir));
        // Owner-only access is the mode Qt expects of a runtime directory.
        QFile::setPermissions(QString::fromUtf8(dir), QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
        qputenv("XDG_RUNTIME_DIR", dir);
    }
    spectr::Application app(argc, argv);
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
