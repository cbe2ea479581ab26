// GoogleTest entry shared by every test binary: a Qt application object first, so
// tests can use signals, timers and Qt's services.
#include <gtest/gtest.h>

#ifdef ZIN_TEST_GUI
#include <QApplication>
using App = QApplication;
#else
#include <QCoreApplication>
using App = QCoreApplication;
#endif

int main(int argc, char** argv) {
    ::testing::InitGoogleTest(&argc, argv);
    App app(argc, argv);
    return RUN_ALL_TESTS();
}
