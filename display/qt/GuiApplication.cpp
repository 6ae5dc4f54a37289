#include "display/qt/GuiApplication.h"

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
    return std::make_unique<QGuiApplication>(argc, argv);
}

} // namespace spectr
