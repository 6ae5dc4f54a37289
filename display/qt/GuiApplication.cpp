#include "display/qt/GuiApplication.h"

#include <clocale>

namespace spectr {

std::unique_ptr<QGuiApplication> EnsureGuiApplication(std::string_view what, std::string& error)
{
    if (QCoreApplication::instance()) {
        if (!qobject_cast<QGuiApplication*>(QCoreApplication::instance()))
            error = std::string(what) + " needs a GUI application";
        return nullptr;
    }
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    static int argc = 1;
    static char name[] = "vy2";
    static char* argv[] = {name, nullptr};
    auto app = std::make_unique<QGuiApplication>(argc, argv);
    KeepCLocaleForNumbersAndReasons();
    return app;
}

void KeepCLocaleForNumbersAndReasons()
{
    // Qt hands the desktop's locale to the C library when it starts; a command-line tool that
    // prints its figures with printf and its errors in English keeps the C locale's decimal
    // point and the system's reasons in English ("No such file or directory").
    std::setlocale(LC_NUMERIC, "C");
#ifdef LC_MESSAGES
    std::setlocale(LC_MESSAGES, "C");
#endif
}

} // namespace spectr
