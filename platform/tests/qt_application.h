// The one QApplication of platform_tests (offscreen unless a platform is set),
// made by whichever Qt test asks first and never destroyed: Qt's own globals
// may go first at exit.
#pragma once

#include <QApplication>

namespace orvalis::test {

inline QApplication& application()
{
    static int argc = 1;
    static char name[] = "platform_tests";
    static char* argv[] = {name, nullptr};
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    static QApplication* app = new QApplication(argc, argv);
    return *app;
}

} // namespace orvalis::test
