#pragma once
// What a feature of the window may use of it: the plot surface and a few of the window's
// controls and commands. The analysis view, the overview and the record bar are given one
// (and the session); none of them knows the window itself.

#include "display/PlotGeometry.h"
#include "record/MeasureRecord.h"

#include <QString>

class QSlider;
class QWidget;

namespace spectr {

class IniFile;

class PlotSurface {
public:
    virtual ~PlotSurface() = default;

    // The window: parent of menus and dialogs, its font and palette, its keys and mouse.
    virtual QWidget& widget() = 0;
    // The settings store (spectr.ini).
    virtual IniFile& settings() = 0;
    // The plot's place in the client area, as the plain plot draws it.
    virtual const PlotArea& plotArea() const = 0;
    // Blanks the retained image of the client area.
    virtual void clearPlot() = 0;
    // Draws a record into the retained image (the analysis view's drawing when it is on);
    // whether a curve was drawn.
    virtual bool paintRecord(const TMeasureRecord& record) = 0;
    // Shows the retained image again, with the overlays, without drawing it anew.
    virtual void refreshShown() = 0;

    // The viewer's slider over the records of the open log.
    virtual QSlider& slider() = 0;
    // The viewing mode is on; the full view (controls shown) is on.
    virtual bool viewing() const = 0;
    virtual bool controlsVisible() const = 0;
    // A replay of the open log runs (the slider is the replay's).
    virtual bool replaying() const = 0;
    // An embedded run (started by another program) leaves the settings file alone.
    virtual bool embedded() const = 0;

    // The window's own windows and bars, offered in the analysis menu.
    virtual void showOverview() = 0;
    virtual void toggleRecordBar() = 0;
    virtual bool recordBarShown() const = 0;
    virtual void showTraffic() = 0;
};

} // namespace spectr
