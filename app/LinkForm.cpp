// The link settings window of TForm1: a floating panel, LinkForm, laid out on the main window
// and run as a modal window from the toolbar. It chooses the agent's serial port and baud rate
// and the meter's network address.
//
// Layout of LinkForm's ClientBox (designed for a panel of 201 x 145, ClientBox 193 x 118):
//
//   GroupBox1 "Параметры связи"      2, 1, 189 x 94   anchors left, top, right
//     Label4 "Порт"                  8, 22            ComboBox1 (port)     102, 18, 82 x 21
//     Label5 "BaudeRate"             8, 44            ComboBox2 (baud)     102, 40, 82 x 21
//     Label3 "Сетевой адрес"         8, 68            NetAddrEdit          102, 64, 81 x 21
//     (the fields keep their distance to the group box's right edge)
//   LinkCancelBtn "Отмена"           3, 99, 49 x 17   anchors left, bottom
//   LinkOkBtn "Ok"                   142, 99, 49 x 17 anchors right, bottom
//
// Beside the design, shown only when wanted (LinkExtraWanted), the window then one strip taller
// and the buttons below it:
//   LinkExtraBox                     2, 96, 189 x 48  anchors left, top, right
//     LineLabel "Чётность"           8, 4             LineCombo (8N1 …)    102, 0, 82 x 21
//                                                     FindMeterBtn         right-aligned, 25, 21 high
//     LineNote (the agent's limit)   8, 50, 176 x 13: a third row, 16 pixels more, only when told
//
// At start FormCreate gives the panel the stored size (default 187 x 145) and GroupBox1 the
// panel's width less 10; a stored size is kept between the smallest usable one and the screen.

#include "app/MainWindow.h"
#include "app/core/Settings.h"

#include "app/Anchors.h"
#include "app/Application.h"
#include "app/WindowBounds.h"
#include "app/core/CommandLine.h"
#include "app/core/IntText.h"
#include "app/scan/FindMeterDialog.h"
#include "app/session/PortProblem.h"
#include "agentlink/LineSetting.h"
#include "speedform/SpeedForm.h"

#include <QAction>
#include <QComboBox>
#include <QCoreApplication>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QMetaObject>
#include <QListView>
#include <QPushButton>
#include <QRegularExpressionValidator>
#include <QScreen>
#include <QStyledItemDelegate>

#include <algorithm>
#include <utility>

namespace spectr {

namespace {

using namespace speedform;

// Rows of the drop-down lists are 13 pixels high.
class FixedRowDelegate : public QStyledItemDelegate {
public:
    FixedRowDelegate(int height, QObject* parent) : QStyledItemDelegate(parent), height_(height) {}
    QSize sizeHint(const QStyleOptionViewItem& option, const QModelIndex& index) const override {
        return QSize(QStyledItemDelegate::sizeHint(option, index).width(), height_);
    }

private:
    int height_;
};

QComboBox* MakeCombo(const char* name, QWidget* parent, const QRect& r) {
    auto* c = new QComboBox(parent);
    c->setObjectName(QString::fromLatin1(name));
    c->setEditable(true);
    // Typed text is the value; it is never added to the list.
    c->setInsertPolicy(QComboBox::NoInsert);
    c->setItemDelegate(new FixedRowDelegate(13, c));
    c->setGeometry(r);
    return c;
}

// Labels size themselves to their text; the designed sizes are those of the designed font.
QLabel* MakeLabel(const char* name, const QString& text, QWidget* parent, const QRect& r) {
    auto* l = new QLabel(text, parent);
    l->setObjectName(QString::fromLatin1(name));
    l->setGeometry(r);
    const QSize hint = l->sizeHint();
    l->resize(std::max(r.width(), hint.width()), std::max(r.height(), hint.height()));
    return l;
}

QPushButton* MakeButton(const char* name, const QString& caption, QWidget* parent, const QRect& r) {
    auto* b = new QPushButton(caption, parent);
    b->setObjectName(QString::fromLatin1(name));
    // Neither is a default or cancel button: Enter and Esc in the fields press nothing.
    b->setAutoDefault(false);
    b->setDefault(false);
    b->setGeometry(r);
    return b;
}

QString Decimal(std::uint32_t v) { return QString::number(v); }

} // namespace

void TForm1::createLinkForm() {
    linkAnchors_ = new AnchorLayout(this);

    LinkForm = new TSpeedForm(this);
    LinkForm->setObjectName(QStringLiteral("LinkForm"));
    LinkForm->SetBounds(216, 72, 201, 145);
    LinkForm->SetBorderIcons(biSystemMenu);
    LinkForm->SetCaption(QCoreApplication::translate("spectr", "Настройки"));
    LinkForm->SetBorderStyle(bsSizeable);
    LinkForm->OnHide = [this](QObject* Sender) { LinkFormHide(Sender); };
    // The window font, with the nearest look-alikes where "MS Sans Serif" is missing: the
    // designed label widths leave no room for a wider face.
    QFont linkFont = font();
    linkFont.setFamilies({QStringLiteral("MS Sans Serif"), QStringLiteral("Microsoft Sans Serif"),
                          QStringLiteral("Liberation Sans"), QStringLiteral("Arial"),
                          QStringLiteral("DejaVu Sans Condensed")});
    LinkForm->SetFont(linkFont);

    // Given the panel as parent, each control lands in ClientBox at the same position.
    LinkOkBtn = MakeButton("LinkOkBtn", QCoreApplication::translate("spectr", "Ok"), LinkForm, QRect(142, 99, 49, 17));
    LinkCancelBtn = MakeButton("LinkCancelBtn", QCoreApplication::translate("spectr", "Отмена"), LinkForm, QRect(3, 99, 49, 17));

    GroupBox1 = new QGroupBox(QCoreApplication::translate("spectr", "Параметры связи"), LinkForm);
    GroupBox1->setObjectName(QStringLiteral("GroupBox1"));
    GroupBox1->setGeometry(2, 1, 189, 94);

    Label4 = MakeLabel("Label4", QCoreApplication::translate("spectr", "Порт"), GroupBox1, QRect(8, 22, 25, 13));
    Label5 = MakeLabel("Label5", QCoreApplication::translate("spectr", "BaudeRate"), GroupBox1, QRect(8, 44, 54, 13));
    Label3 = MakeLabel("Label3", QCoreApplication::translate("spectr", "Сетевой адрес"), GroupBox1, QRect(8, 68, 75, 13));
    Label3->setFont(LinkForm->Font()); // a font of its own, equal to the window's

    ComboBox1 = MakeCombo("ComboBox1", GroupBox1, QRect(102, 18, 82, 21));
    // A port chosen from the list puts its number in the field, not its description.
    connect(ComboBox1, &QComboBox::activated, this, [this](int i) {
        if (const QVariant number = ComboBox1->itemData(i); number.isValid())
            ComboBox1->setEditText(number.toString());
    });
    ComboBox2 = MakeCombo("ComboBox2", GroupBox1, QRect(102, 40, 82, 21));
    ComboBox2->addItems({QStringLiteral("4800"), QStringLiteral("9600"), QStringLiteral("19200"), QStringLiteral("38400"),
                         QStringLiteral("57600"), QStringLiteral("115200")});
    ComboBox2->setCurrentIndex(-1);

    // A decimal number: digits, an optional sign and one decimal separator. A fraction is
    // accepted while typing and refused by the conversion when OK is pressed.
    NetAddrEdit = new QLineEdit(QStringLiteral("36"), GroupBox1);
    NetAddrEdit->setObjectName(QStringLiteral("NetAddrEdit"));
    NetAddrEdit->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
    NetAddrEdit->setValidator(new QRegularExpressionValidator(
        QRegularExpression(QStringLiteral("[+-]?[0-9]*([.,][0-9]*)?")), NetAddrEdit));
    NetAddrEdit->setGeometry(102, 64, 81, 21);

    createLinkExtra();

    linkAnchors_->Anchor(LinkOkBtn, akRight | akBottom);
    linkAnchors_->Anchor(LinkCancelBtn, akLeft | akBottom);
    linkAnchors_->Anchor(GroupBox1, akLeft | akTop | akRight);
    for (QWidget* w : std::initializer_list<QWidget*>{Label4, Label5, Label3})
        linkAnchors_->Anchor(w, akLeft | akTop);
    for (QWidget* w : std::initializer_list<QWidget*>{ComboBox1, ComboBox2, NetAddrEdit})
        linkAnchors_->Anchor(w, akTop | akRight);

    // Tab order: the buttons, then the group box, in which the address comes first.
    QWidget::setTabOrder(LinkOkBtn, LinkCancelBtn);
    QWidget::setTabOrder(LinkCancelBtn, NetAddrEdit);
    QWidget::setTabOrder(NetAddrEdit, ComboBox2);
    QWidget::setTabOrder(ComboBox2, ComboBox1);
    QWidget::setTabOrder(ComboBox1, LineCombo);
    QWidget::setTabOrder(LineCombo, FindMeterBtn);

    // Clicks run guarded: a conversion error is shown and the window stays open.
    connect(LinkOkBtn, &QPushButton::clicked, this, [this] { Guarded([this] { LinkOkBtnClick(LinkOkBtn); }); });
    connect(LinkCancelBtn, &QPushButton::clicked, this,
            [this] { Guarded([this] { LinkCancelBtnClick(LinkCancelBtn); }); });
}

// The strip beside the design: parity and stop bits, and the bus scan. Hidden until wanted.
void TForm1::createLinkExtra() {
    LinkExtraBox = new QWidget(LinkForm);
    LinkExtraBox->setObjectName(QStringLiteral("LinkExtraBox"));
    LinkExtraBox->setGeometry(2, 96, 189, kLinkExtraHeight - 2);
    LinkExtraBox->hide();
    LineLabel = MakeLabel("LineLabel", QCoreApplication::translate("spectr", "Чётность"), LinkExtraBox, QRect(8, 4, 54, 13));
    LineCombo = new QComboBox(LinkExtraBox);
    LineCombo->setObjectName(QStringLiteral("LineCombo"));
    LineCombo->setItemDelegate(new FixedRowDelegate(13, LineCombo));
    for (const std::string& name : agentlink::LineSettingNames())
        LineCombo->addItem(QString::fromStdString(name));
    LineCombo->setToolTip(QCoreApplication::translate("spectr", "Чётность и стоп-биты: 8 бит данных; N — без чётности, E — чёт, O — нечёт; последняя цифра — стоп-биты"));
    LineCombo->setGeometry(102, 0, 82, 21);
    FindMeterBtn = MakeButton("FindMeterBtn", QCoreApplication::translate("spectr", "Найти прибор…"), LinkExtraBox, QRect(102, 25, 82, 21));
    const int findWidth = std::max(82, FindMeterBtn->sizeHint().width());
    FindMeterBtn->setGeometry(184 - findWidth, 25, findWidth, 21);
    LineNote = new QLabel(LinkExtraBox);
    LineNote->setObjectName(QStringLiteral("LineNote"));
    LineNote->setGeometry(8, 50, 176, 13);
    LineNote->setForegroundRole(QPalette::Text);
    LineNote->setStyleSheet(QStringLiteral("color: #b00000"));

    linkAnchors_->Anchor(LinkExtraBox, akLeft | akTop | akRight);
    linkAnchors_->Anchor(LineLabel, akLeft | akTop);
    linkAnchors_->Anchor(LineNote, akLeft | akTop | akRight);
    linkAnchors_->Anchor(LineCombo, akTop | akRight);
    linkAnchors_->Anchor(FindMeterBtn, akTop | akRight);

    connect(FindMeterBtn, &QPushButton::clicked, this, [this] { Guarded([this] { FindMeterBtnClick(FindMeterBtn); }); });
    // For every agent, the strip shown or not: the window's context menu.
    auto* find = new QAction(QCoreApplication::translate("spectr", "Найти прибор…"), LinkForm->ClientBox());
    find->setObjectName(QStringLiteral("FindMeterAction"));
    connect(find, &QAction::triggered, this, [this] { Guarded([this] { FindMeterBtnClick(FindMeterBtn); }); });
    LinkForm->ClientBox()->addAction(find);
    LinkForm->ClientBox()->setContextMenuPolicy(Qt::ActionsContextMenu);
}

void TForm1::sizeLinkForm() {
    // A size from a hand-edited file is kept within the screen and usable: a window larger
    // than the screen would hide its own buttons (and a huge one cannot even be drawn), one
    // too small would lay its controls over each other.
    const QRect area = screen() ? screen()->availableGeometry() : QRect();
    const QSize size = BoundSize(QSize(LinkFormWidth, LinkFormHeight), kMinLinkWindow, area.size());
    LinkForm->SetWidth(size.width());
    LinkForm->SetHeight(size.height());
    linkAnchors_->Apply(LinkForm->ClientBox());
    GroupBox1->resize(LinkForm->Width() - 10, GroupBox1->height());
    linkAnchors_->Reanchor(GroupBox1);
    linkAnchors_->Apply(GroupBox1);
    // The strip lines up with the group box.
    LinkExtraBox->resize(GroupBox1->width(), LinkExtraBox->height());
    linkAnchors_->Reanchor(LinkExtraBox);
    linkAnchors_->Apply(LinkExtraBox);
}

void TForm1::FormAgent1PortSettingsRefreshed(agentlink::TFormAgent*) {
    // Each number with what the agent says it is ("203 — имитатор V03"); the field itself keeps
    // the number. The maker's agent says nothing: bare numbers, as designed.
    ComboBox1->clear();
    int widest = 0;
    for (const std::string& p : FormAgent1->Ports()) {
        const QString number = QString::fromStdString(p);
        const agentlink::TPortText* d = nullptr;
        bool ok = false;
        const int n = number.toInt(&ok);
        if (ok && n >= 0 && n <= 255)
            d = FormAgent1->PortDescription(static_cast<std::uint8_t>(n));
        const QString text = PortItemText(number, d);
        ComboBox1->addItem(text, number);
        if (text != number)
            widest = std::max(widest, ComboBox1->fontMetrics().horizontalAdvance(text));
    }
    // The list opens as wide as its longest description (the field stays as designed).
    if (widest > 0)
        ComboBox1->view()->setMinimumWidth(widest + 2 * ComboBox1->view()->frameWidth() + 16);
    ComboBox1->setEditText(Decimal(FormAgent1->Port()));
    ComboBox2->setEditText(Decimal(FormAgent1->BaudRate()));
    NetAddrEdit->setText(Decimal(NetAddr));
    updateLineFields();
}

bool TForm1::LinkExtraWanted() const {
    return FormAgent1->ExtensionSupport() == agentlink::TFormAgent::TExtensionSupport::Supported ||
           (!Poll.Line.empty() && Poll.Line != "8N1");
}

// The line chosen, or the one the agent reported in force, and what the agent cannot do.
void TForm1::updateLineFields() {
    const bool supported = FormAgent1->ExtensionSupport() == agentlink::TFormAgent::TExtensionSupport::Supported;
    const QString shown = QString::fromStdString(
        !Poll.Line.empty() ? Poll.Line
        : supported        ? agentlink::LineSettingName(FormAgent1->LineParity(), FormAgent1->LineStopBits())
                           : std::string("8N1"));
    LineCombo->setCurrentIndex(LineCombo->findText(shown));
    LineCombo->setProperty("shown", shown);
    const bool refused = session_->controller().LineRefused();
    LineNote->setText(refused ? QCoreApplication::translate("spectr", "Агент: только 8N1") : QString());
    LineNote->setToolTip(refused ? QCoreApplication::translate("spectr", "Агент не поддерживает чётность и стоп-биты: связь идёт с 8N1")
                                 : QString());
}

void TForm1::offerSimulatedMeter() {
    // Only a first start: no port stored, nothing given on the command line.
    if (Embedded || Read(*ini_, settings::kPort, -1) != -1)
        return;
    // Only from an agent that says what its ports are, and only when none of its serial ports
    // may be opened (a gateway may well be reachable: no offer then).
    std::optional<std::uint8_t> sim;
    for (const std::string& p : FormAgent1->Ports()) {
        bool ok = false;
        const int n = QString::fromStdString(p).toInt(&ok);
        const agentlink::TPortText* d = ok && n >= 0 && n <= 255 ? FormAgent1->PortDescription(static_cast<std::uint8_t>(n)) : nullptr;
        if (!d)
            return;
        const std::string kind = d->get("kind");
        if (kind == "sim") {
            // V03 first: the standard CRC order, as most meters in the field.
            if (!sim || d->get("meter") == "V03")
                sim = static_cast<std::uint8_t>(n);
        } else if (kind != "serial" || d->get("access") == "yes") {
            return;
        }
    }
    if (!sim)
        return;
    const agentlink::TPortText* d = FormAgent1->PortDescription(*sim);
    const QString text = QCoreApplication::translate("spectr",
                                                     "Нет последовательного порта, который можно открыть. "
                                                     "Подключиться к имитатору прибора %1 (порт %2)?")
                             .arg(QString::fromStdString(d->get("meter")))
                             .arg(*sim);
    const std::uint8_t port = *sim;
    // Asked once the agent's message is handled: a box inside it would hold the link.
    QMetaObject::invokeMethod(
        this,
        [this, text, port] {
            if (!AskYesNo(this, text))
                return;
            FormAgent1->SetPort(port);
            ComboBox1->setEditText(QString::number(port));
            session_->controller().LinkSettingsApplied();
        },
        Qt::QueuedConnection);
}

void TForm1::LinkPropBtnClick(QObject*) {
    if (LinkForm->WindowForm()) { // already open
        LinkForm->ShowModal();
        return;
    }
    // The strip beside the design makes the window taller for this run only: the designed
    // part keeps its size, and the size saved on hiding is the designed part's.
    linkExtraShown_ = LinkExtraWanted() ? kLinkExtraHeight : 0;
    if (linkExtraShown_) {
        updateLineFields();
        if (!LineNote->text().isEmpty())
            linkExtraShown_ += kLinkNoteHeight;
        LinkExtraBox->resize(LinkExtraBox->width(), linkExtraShown_ - 2);
        linkAnchors_->Reanchor(LinkExtraBox);
        LinkForm->SetHeight(LinkForm->Height() + linkExtraShown_);
        linkAnchors_->Apply(LinkForm->ClientBox());
        LinkExtraBox->show();
    }
    LinkForm->ShowModal();
    if (const int extra = std::exchange(linkExtraShown_, 0)) {
        LinkExtraBox->hide();
        LinkForm->SetHeight(LinkForm->Height() - extra);
        linkAnchors_->Apply(LinkForm->ClientBox());
    }
}

void TForm1::FindMeterBtnClick(QObject*) {
    // What the fields hold now, where they hold a number; else what the link uses.
    auto number = [](const QString& text, std::int64_t fallback) {
        bool ok = false;
        const int v = text.trimmed().toInt(&ok);
        return ok ? v : fallback;
    };
    QString portText = ComboBox1->currentText();
    if (const int i = ComboBox1->findText(portText, Qt::MatchExactly); i >= 0 && ComboBox1->itemData(i).isValid())
        portText = ComboBox1->itemData(i).toString();
    FindMeterDialog::Start start;
    start.port = static_cast<std::uint8_t>(number(portText, FormAgent1->Port()) & 0xFF);
    start.baud = static_cast<unsigned>(std::clamp<std::int64_t>(number(ComboBox2->currentText(), FormAgent1->BaudRate()), 1200, 115200));
    start.line = linkExtraShown_ ? LineCombo->currentText().toStdString() : std::string("8N1");
    start.address = static_cast<int>(number(NetAddrEdit->text(), NetAddr));
    QWidget* over = LinkForm->WindowForm() ? static_cast<QWidget*>(LinkForm->WindowForm()) : static_cast<QWidget*>(this);
    FindMeterDialog dialog(*guardedBus_, timers_, start, over);
    // A result fills the fields; OK applies them. The CRC order is found by the link start's
    // own probes.
    connect(&dialog, &FindMeterDialog::chosen, this, [this, port = start.port](const agentlink::TScanFound& f) {
        ComboBox1->setEditText(QString::number(port));
        ComboBox2->setEditText(QString::number(f.Baud));
        if (const int i = LineCombo->findText(QString::fromStdString(f.Line)); i >= 0)
            LineCombo->setCurrentIndex(i);
        NetAddrEdit->setText(QString::number(f.Address));
    });
    dialog.startQuick();
    dialog.exec();
}

// Each step is done before the next text is converted: a bad baud rate leaves the new port
// sent, a bad address leaves port and baud rate sent.
void TForm1::LinkOkBtnClick(QObject*) {
    // A described port chosen from the list is its number.
    QString portText = ComboBox1->currentText();
    if (const int i = ComboBox1->findText(portText, Qt::MatchExactly); i >= 0 && ComboBox1->itemData(i).isValid())
        portText = ComboBox1->itemData(i).toString();
    const std::int32_t port = StrToInt(portText.toStdString());
    FormAgent1->SetPort(LowByte(port));
    const std::int32_t baud = StrToInt(ComboBox2->currentText().toStdString());
    FormAgent1->SetBaudRate(static_cast<std::uint32_t>(baud));
    // Parity and stop bits, when the strip showed them and they were changed.
    if (linkExtraShown_ && LineCombo->currentText() != LineCombo->property("shown").toString())
        session_->controller().SetLine(LineCombo->currentText().toStdString());
    const std::int32_t addr = StrToInt(NetAddrEdit->text().toStdString());
    NetAddr = LowByte(addr);
    // A running link started at another port or address may now reach another meter.
    session_->controller().LinkSettingsApplied();
    LinkForm->Close();
}

void TForm1::LinkCancelBtnClick(QObject*) { LinkForm->Close(); }

// The size saved is the one the panel takes back from the window: its client area plus the
// panel's 8 x 27 of frame and caption band. The platform's own frame differs from desktop to
// desktop (none at all without a window manager), so it is not counted; this way a saved size
// opens the next window at exactly the client size it was closed at.
void TForm1::LinkFormHide(QObject* Sender) {
    const auto* window = qobject_cast<const TCustomForm*>(Sender);
    const int w = window ? window->ClientWidth() + 8 : LinkForm->Width();
    const int h = (window ? window->ClientHeight() + 27 : LinkForm->Height()) - linkExtraShown_;
    Write(*ini_, settings::kLinkFormWidth, w);
    Write(*ini_, settings::kLinkFormHeight, h);
}

} // namespace spectr
