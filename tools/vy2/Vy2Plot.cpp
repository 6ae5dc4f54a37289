#include "tools/vy2/Vy2Plot.h"

#include "display/qt/SpectrumPainter.h"

#include <QImage>
#include <QImageWriter>
#include <QPainter>
#include <QString>

namespace spectr::vy2 {

PlotArea PlotAreaForPicture(int width, int height) {
    PlotLayout layout;
    layout.ClientWidth = width;
    layout.ClientHeight = height;
    layout.ControlsVisible = true;
    layout.ModeName = kModeMonitoring;
    return CalcPlotArea(layout);
}

bool WritePlotPng(const RecordView& record, int width, int height, const std::string& path,
                  bool& drawn, std::string& error) {
    QImage image(width, height, QImage::Format_RGB32);
    if (image.isNull()) {
        error = "not enough memory for a picture of this size";
        return false;
    }
    {
        QPainter painter(&image);
        ClearCanvas(painter, image.rect(), DefaultFaceColor());
        painter.setPen(PlotPen());
        drawn = PaintSpectr(painter, record, PlotAreaForPicture(width, height));
    }
    QImageWriter writer(QString::fromStdString(path), "png");
    if (!writer.write(image)) {
        error = writer.errorString().toStdString();
        return false;
    }
    return true;
}

} // namespace spectr::vy2
