#include "tools/vy2/Vy2Plot.h"

#include "display/qt/AnalysisPainter.h"
#include "display/qt/SpectrumPainter.h"

#include <QFont>
#include <QGuiApplication>
#include <memory>
#include <QStringList>
#include <algorithm>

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

bool WriteAnalysisPng(const RecordView& record, const AnalysisPlot& extras, int width, int height,
                      const std::string& path, bool& drawn, std::string& error) {
    // Labels need fonts, and fonts a GUI application; a command-line tool needs no display.
    std::unique_ptr<QGuiApplication> app;
    if (!QCoreApplication::instance()) {
        if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
            qputenv("QT_QPA_PLATFORM", "offscreen");
        static int argc = 1;
        static char name[] = "vy2";
        static char* argv[] = {name, nullptr};
        app = std::make_unique<QGuiApplication>(argc, argv);
    } else if (!qobject_cast<QGuiApplication*>(QCoreApplication::instance())) {
        error = "the analysis picture needs a GUI application";
        return false;
    }
    QImage image(width, height, QImage::Format_RGB32);
    if (image.isNull()) {
        error = "not enough memory for a picture of this size";
        return false;
    }
    AnalysisPicture pic;
    pic.face = DefaultFaceColor();
    pic.live = record.Kind() == kKindSpectrum ? SpectrumPoints(record.ValidData()) : std::nullopt;
    pic.maxFreq = extras.maxFreq;
    const double top = pic.live ? *std::max_element(pic.live->begin(), pic.live->end()) : 0.0;
    pic.yTop = std::max(1.0, top);
    pic.reference = extras.reference;
    pic.peakCount = 3;
    drawn = pic.live && top > 0;
    QStringList caption;
    for (const std::string& l : extras.caption)
        caption << QString::fromStdString(l);
    {
        QPainter painter(&image);
        painter.setFont(QFont(QStringLiteral("MS Sans Serif"), 8));
        PaintReport(painter, image.size(), pic, caption);
    }
    QImageWriter writer(QString::fromStdString(path), "png");
    if (!writer.write(image)) {
        error = writer.errorString().toStdString();
        return false;
    }
    return true;
}

} // namespace spectr::vy2
