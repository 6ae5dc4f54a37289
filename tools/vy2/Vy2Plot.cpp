/*
 * Renders vy2's pictures with Qt: a plain spectrum, a labelled analysis report and an overview
 * chart (spectrogram or trends). Each is painted into an in-memory image or SVG buffer and then
 * handed whole to SaveBytes. A raster's format follows its name: .jpg or .jpeg gives JPEG, any
 * other name PNG. The picture language is process-wide state: SetPictureLanguage sets it together
 * with the default QLocale that numbers are formatted with. The labelled pictures make a GUI
 * application for their fonts and install the English translator only when that language is
 * English; the plain spectrum needs no GUI application.
 */
#include "tools/vy2/Vy2Plot.h"

#include "diagnosis/qt/ReportText.h"
#include "display/qt/GuiApplication.h"
#include "display/qt/AnalysisPainter.h"
#include "display/qt/OverviewPainter.h"
#include "display/qt/SpectrumPainter.h"

#include <QFont>
#include <QGuiApplication>
#include <memory>
#include <QStringList>
#include <algorithm>


#include <QBuffer>
#include <QImage>
#ifdef SPECTR_HAVE_SVG
#include <QSvgGenerator>
#endif
#include <QImageWriter>
#include <QLocale>
#include <QTranslator>
#include <QPainter>
#include <QString>

namespace spectr::vy2 {

namespace {

// The picture goes to the file whole, once it is made: nothing is written to a FIFO, a device
// or a directory, and a failure (a full disk) leaves no empty or cut file behind.
bool SaveBytes(const QByteArray& bytes, const std::string& path, std::string& error) {
    return report::WriteBytes(bytes, path, error);
}

// The path is lowercased, so ".JPG" also gives JPEG. Any other name, including one with no
// extension, maps to png.
QByteArray RasterFormat(const std::string& path) {
    const QString name = QString::fromStdString(path).toLower();
    return name.endsWith(QStringLiteral(".jpg")) || name.endsWith(QStringLiteral(".jpeg")) ? QByteArray("jpeg")
                                                                                            : QByteArray("png");
}

// PNG, or JPEG for a name that ends in .jpg or .jpeg.
bool SaveRaster(const QImage& image, const std::string& path, std::string& error) {
    // The image is encoded into a byte array first. The inner scope ends the writer and the buffer
    // before the bytes are saved.
    QByteArray bytes;
    {
        QBuffer buffer(&bytes);
        buffer.open(QIODevice::WriteOnly);
        QImageWriter writer(&buffer, RasterFormat(path));
        if (!writer.write(image)) {
            error = writer.errorString().toStdString();
            return false;
        }
    }
    return SaveBytes(bytes, path, error);
}

// Russian until SetPictureLanguage changes it. As a function-local static, it exists from its
// first use.
Language& pictureLanguage() {
    static Language l = Language::Russian;
    return l;
}

// The window's English texts, from vy2's resources; installed while a picture is drawn.
void InstallPictureTexts() {
    // The translator is made once and kept. A failed load deletes it and leaves it null, so the
    // next call tries again, and that picture stays untranslated. Removing it before the
    // conditional install keeps it installed at most once, and takes it out again when the
    // language is back to Russian.
    static QTranslator* english = nullptr;
    if (!english) {
        english = new QTranslator();
        if (!english->load(QStringLiteral(":/vy2/english.qm"))) {
            delete english;
            english = nullptr;
            return;
        }
    }
    QCoreApplication::removeTranslator(english);
    if (pictureLanguage() == Language::English) QCoreApplication::installTranslator(english);
}

} // namespace

void SetPictureLanguage(Language language) {
    pictureLanguage() = language;
    // The painters format numbers with the default locale: a decimal comma in Russian (as in
    // the designed window's texts), a point in English, whatever LC_ALL says.
    QLocale l = language == Language::English ? QLocale(QLocale::English, QLocale::UnitedStates)
                                              : QLocale(QLocale::Russian, QLocale::Russia);
    // Without group separators, 12345 is printed as 12345 in both languages.
    l.setNumberOptions(QLocale::OmitGroupSeparator);
    QLocale::setDefault(l);
}

Language PictureLanguage() { return pictureLanguage(); }

// Returns empty when Qt's list of writable formats lacks the format; PictureFormat turns that into
// a failure.
std::string RasterFormatFor(const std::string& path) {
    const QByteArray format = RasterFormat(path);
    return QImageWriter::supportedImageFormats().contains(format) ? format.toStdString() : std::string();
}

// Uses the window's layout at the picture's size, with the controls shown and in monitoring mode,
// so the plot takes the area the window would give it.
PlotArea PlotAreaForPicture(int width, int height) {
    PlotLayout layout;
    layout.ClientWidth = width;
    layout.ClientHeight = height;
    layout.ControlsVisible = true;
    layout.ModeName = kModeMonitoring;
    return CalcPlotArea(layout);
}

// `drawn` receives PaintSpectr's result. A null QImage means the pixels could not be allocated. No
// GUI application is needed for this picture.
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
    return SaveRaster(image, path, error);
}

namespace {

// Labels need fonts, and fonts a GUI application; a command-line tool needs no display. Sets
// `error` when another kind of application runs already.
std::unique_ptr<QGuiApplication> GuiForLabels(std::string& error) {
    auto app = EnsureGuiApplication("a picture with labels", error);
    if (error.empty()) InstallPictureTexts();
    return app;
}

} // namespace

bool WriteAnalysisPng(const RecordView& record, const AnalysisPlot& extras, int width, int height,
                      const std::string& path, bool& drawn, std::string& error) {
    // The pointer is held to the end of the function, so an application made for the labels lives
    // through painting and saving.
    const std::unique_ptr<QGuiApplication> app = GuiForLabels(error);
    if (!error.empty())
        return false;
    QImage image(width, height, QImage::Format_RGB32);
    if (image.isNull()) {
        error = "not enough memory for a picture of this size";
        return false;
    }
    AnalysisPicture pic;
    pic.face = DefaultFaceColor();
    pic.live = record.Kind() == kKindSpectrum ? SpectrumPoints(record.ValidData()) : std::nullopt;
    pic.maxFreq = extras.maxFreq;
    // yTop is at least 1 and covers both the live peak and the reference peak. For example, a live
    // maximum of 0.4 and a reference maximum of 2.5 give 2.5; with neither present, it is 1.
    const double top = pic.live ? *std::max_element(pic.live->begin(), pic.live->end()) : 0.0;
    const double refTop = extras.reference ? *std::max_element(extras.reference->begin(), extras.reference->end()) : 0.0;
    pic.yTop = std::max({1.0, top, refTop});
    pic.reference = extras.reference;
    if (extras.reference && !extras.referenceFile.empty())
        pic.referenceName = ReferenceRecordName(QString::fromStdString(extras.referenceFile), extras.referenceRecord);
    pic.peakCount = 3;
    // `drawn` is false when the record is not a spectrum, or when its spectrum's largest value is
    // not above zero.
    drawn = pic.live && top > 0;
    QStringList caption;
    for (const std::string& l : extras.caption)
        caption << QString::fromStdString(l);
    {
        QPainter painter(&image);
        painter.setFont(QFont(QStringLiteral("MS Sans Serif"), 8));
        PaintReport(painter, image.size(), pic, caption);
    }
    return SaveRaster(image, path, error);
}

bool CanWriteSvg() {
#ifdef SPECTR_HAVE_SVG
    return true;
#else
    return false;
#endif
}

// `compute` receives the chart's width in pixels, at least 1, and returns data for that many
// columns. The layout needs the painter's font metrics, so it is worked out inside each paint
// pass, for SVG and raster alike.
bool WriteOverviewPicture(OverviewKind kind, int width, int height, const std::string& path, bool svg,
                          const std::function<const OverviewData&(std::size_t columns)>& compute,
                          std::string& error) {
    const std::unique_ptr<QGuiApplication> app = GuiForLabels(error);
    if (!error.empty())
        return false;
    const OverviewParts parts = kind == OverviewKind::Spectrogram ? OverviewParts::Spectrogram : OverviewParts::Trends;
    const QRect area(0, 0, width, height);
    auto paint = [&](QPainter& painter) {
        // No colour bar: the chart takes the picture's width, one column a pixel.
        const OverviewLayout layout = LayoutOverview(area, parts, painter.fontMetrics(), false);
        const OverviewData& data = compute(static_cast<std::size_t>(std::max(1, layout.chart.width())));
        OverviewPicture pic;
        pic.parts = parts;
        pic.colourBar = false;
        PaintOverview(painter, area, data, pic);
    };
    if (svg) {
#ifdef SPECTR_HAVE_SVG
        // Drawn into memory first: a failed pass leaves no half-written file behind.
        QByteArray bytes;
        {
            QBuffer buffer(&bytes);
            QSvgGenerator generator;
            generator.setOutputDevice(&buffer);
            generator.setSize(QSize(width, height));
            generator.setViewBox(area);
            generator.setTitle(OverviewTitle(kind == OverviewKind::Spectrogram));
            QPainter painter(&generator);
            paint(painter);
        }
        return SaveBytes(bytes, path, error);
#else
        error = "this build of vy2 cannot write SVG";
        return false;
#endif
    }
    // The raster path is taken for any non-SVG request and is encoded by SaveRaster from the
    // name's extension.
    QImage image(width, height, QImage::Format_RGB32);
    if (image.isNull()) {
        error = "not enough memory for a picture of this size";
        return false;
    }
    {
        QPainter painter(&image);
        paint(painter);
    }
    return SaveRaster(image, path, error);
}

} // namespace spectr::vy2
