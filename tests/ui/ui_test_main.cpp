// Main of the window tests: every process gets its own temporary HOME, XDG_CONFIG_HOME
// and working directory, and a QApplication on the offscreen platform.

#include <gtest/gtest.h>

#include <QApplication>
#include <cstdlib>
#include <string_view>

#include "support/test_environment.h"

int main(int argc, char** argv) {
    testing::InitGoogleTest(&argc, argv);
    kantrel::test::IsolatedEnvironment environment;
    // The offscreen platform always; a test may give it a screen of its own
    // ("offscreen:configfile=...").
    const char* platform = std::getenv("QT_QPA_PLATFORM");
    if (platform == nullptr || std::string_view(platform).substr(0, 9) != "offscreen")
        setenv("QT_QPA_PLATFORM", "offscreen", 1);
    QApplication app(argc, argv);
    QApplication::setApplicationName(QStringLiteral("Kantrel USB"));
    return RUN_ALL_TESTS();
}
