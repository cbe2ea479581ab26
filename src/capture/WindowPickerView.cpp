// SPDX-License-Identifier: GPL-3.0-or-later
#include "capture/WindowPickerView.h"

#include "base/StringConversion.h"
#include "desktop/RecordSymbol.h"
#include "i18n/L.h"
#include "i18n/Lang.h"

#include <QAbstractButton>
#include <QHBoxLayout>
#include <QKeySequence>
#include <QLabel>
#include <QPainter>
#include <QPixmap>
#include <QPushButton>
#include <QScrollArea>
#include <QStyleOption>
#include <QVBoxLayout>

#include <cmath>

namespace zin {

namespace {

// Dimmed text, the counterpart of a secondary label colour.
void makeSecondary(QLabel* label) {
    // Setting a palette role instead of a fixed colour lets the label follow theme changes.
    // ElidedLabel paints itself, so it passes foregroundRole() on explicitly.
    label->setForegroundRole(QPalette::PlaceholderText);
}

// Scales whatever font the label has now, so a 10 point font becomes 8.5, and a second call on the
// same label would shrink it again.
void makeCaption(QLabel* label) {
    QFont font = label->font();
    font.setPointSizeF(font.pointSizeF() * 0.85);
    label->setFont(font);
}

// A one-line label that keeps its whole text but draws it on one line (a title may hold
// line breaks), cut with an ellipsis when the row is narrower than the text.
class ElidedLabel : public QLabel {
public:
    using QLabel::QLabel;

    // The natural width is that of the whole title on one line, before any cut.
    QSize sizeHint() const override {
        const QMargins m = contentsMargins();
        return {fontMetrics().horizontalAdvance(oneLine()) + m.left() + m.right(),
                fontMetrics().height() + m.top() + m.bottom()};
    }
    // Zero width lets a layout squeeze the label below its text; paintEvent then shortens what is
    // drawn.
    QSize minimumSizeHint() const override { return {0, sizeHint().height()}; }

protected:
    // The cut is worked out afresh from the current width at each paint, so text() keeps the full
    // title and widening the row brings it back. Qt::TextShowMnemonic is not among the flags, so
    // an "&" in a title is drawn as it stands.
    void paintEvent(QPaintEvent*) override {
        QPainter painter(this);
        const QRect area = contentsRect();
        const QString shown = fontMetrics().elidedText(oneLine(), Qt::ElideRight, area.width());
        style()->drawItemText(&painter, area, int(alignment()) | Qt::TextSingleLine, palette(),
                              isEnabled(), shown, foregroundRole());
    }

private:
    // Works on a copy, leaving text() unchanged. Each break becomes one space, so "\r\n" gives
    // two.
    QString oneLine() const {
        QString line = text();
        for (QChar& c : line) {
            if (c == u'\n' || c == u'\r' || c == QChar::LineSeparator ||
                c == QChar::ParagraphSeparator) {
                c = u' ';
            }
        }
        return line;
    }
};

// The red record mark at the end of a row, 18 points square.
QPixmap recordMark(qreal devicePixelRatio) {
    // The symbol is requested in device pixels: a ratio of 1.5 asks for 27, a ratio of 2 for 36.
    QPixmap pixmap = recordSymbol(static_cast<int>(std::lround(18 * devicePixelRatio)),
                                  QColor(0xff, 0x3b, 0x30));
    // Without the ratio on the pixmap, those 27 pixels would be laid out as 27 points instead of
    // 18.
    pixmap.setDevicePixelRatio(devicePixelRatio);
    return pixmap;
}

// One row: the whole rectangle is the button; its labels let clicks through.
class WindowRow : public QAbstractButton {
public:
    WindowRow(const WindowChoice& item, QWidget* parent)
        : QAbstractButton(parent) {
        setObjectName(QStringLiteral("windowRow"));
        setCursor(Qt::PointingHandCursor);
        // Makes Qt repaint the row when the pointer enters or leaves, which paintEvent needs
        // because it reads underMouse().
        setAttribute(Qt::WA_Hover);
        setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);

        auto* texts = new QVBoxLayout;
        texts->setSpacing(2);
        texts->setContentsMargins(0, 0, 0, 0);
        auto* title = new ElidedLabel(qs(item.title), this);
        title->setObjectName(QStringLiteral("title"));
        title->setTextFormat(Qt::PlainText);
        title->setWordWrap(false);
        // Ignored takes the title's width out of the layout's size hints, so a long title is
        // elided instead of widening the row.
        title->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
        auto* caption = new QLabel(qs(windowChoiceCaption(item)), this);
        caption->setObjectName(QStringLiteral("caption"));
        // The label would otherwise guess the format, and an application name that looks like
        // markup would be rendered as rich text.
        caption->setTextFormat(Qt::PlainText);
        makeCaption(caption);
        makeSecondary(caption);
        texts->addWidget(title);
        texts->addWidget(caption);

        auto* mark = new QLabel(this);
        mark->setPixmap(recordMark(devicePixelRatioF()));

        auto* row = new QHBoxLayout(this);
        row->setContentsMargins(8, 6, 8, 6);
        // Factor 1 against the spacer's 0 gives the spare width to the texts and keeps the mark at
        // the end of the row.
        row->addLayout(texts, 1);
        row->addStretch();
        row->addWidget(mark);
        // The labels lie on top of the button and would otherwise be the target of the mouse. The
        // cast gives the braced list a single element type, which the loop needs.
        for (QLabel* label : {static_cast<QLabel*>(title), caption, mark}) {
            label->setAttribute(Qt::WA_TransparentForMouseEvents);
        }
        // The button's text names the row for assistive tools; a button reads "&" as a
        // mnemonic marker (a title "Q&A" would make Alt+A pick this row and lose its
        // "&"), so each "&" is doubled to stand for itself.
        setText(qs(item.title).replace(u'&', QStringLiteral("&&")));
        setAccessibleDescription(caption->text());
    }

    QSize sizeHint() const override { return layout()->sizeHint(); }
    QSize minimumSizeHint() const override { return layout()->minimumSize(); }

protected:
    // Plain style: no bezel, only a soft highlight under the pointer or while pressed.
    void paintEvent(QPaintEvent*) override {
        // An idle row paints nothing itself; its labels are separate widgets and still show. Focus
        // counts too, so keyboard users can see which row they are on.
        if (!underMouse() && !isDown() && !hasFocus()) {
            return;
        }
        QPainter painter(this);
        painter.setRenderHint(QPainter::Antialiasing);
        QColor highlight = palette().color(QPalette::Highlight);
        // Pressed wins over hovered or focused, since a pressed row is usually under the pointer
        // as well.
        highlight.setAlphaF(isDown() ? 0.30 : 0.15);
        painter.setPen(Qt::NoPen);
        painter.setBrush(highlight);
        // The inset of 1 on each side keeps the smoothed edge inside the widget: a 300×40 row gets
        // a 298×38 highlight.
        painter.drawRoundedRect(QRectF(rect()).adjusted(1, 1, -1, -1), 6, 6);
    }
};

} // namespace

std::string windowChoiceCaption(const WindowChoice& item) {
    const auto whole = [](double v) {
        // The integer cast matters as well: std::to_string on a double would append six decimals.
        return std::to_string(static_cast<long long>(std::trunc(v)));
    };
    return item.app + " \u00B7 " + whole(item.size.width) + "\u00D7" + whole(item.size.height);
}

WindowPickerView::WindowPickerView(std::vector<WindowChoice> items,
                                   std::function<void(const WindowChoice&)> onPick,
                                   std::function<void()> onCancel, QWidget* parent)
    : QWidget(parent)
    , m_items(std::move(items))
    , m_onPick(std::move(onPick))
    , m_onCancel(std::move(onCancel)) {
    auto* stack = new QVBoxLayout(this);
    stack->setSpacing(10);
    stack->setContentsMargins(16, 16, 16, 16);

    m_heading = new QLabel(this);
    m_heading->setObjectName(QStringLiteral("heading"));
    QFont headline = m_heading->font();
    headline.setBold(true);
    headline.setPointSizeF(headline.pointSizeF() * 1.1);
    m_heading->setFont(headline);
    stack->addWidget(m_heading);

    // The list never changes after construction, so one branch is built for good. m_emptyNote
    // stays null in the other, which retranslate() checks.
    if (m_items.empty()) {
        m_emptyNote = new QLabel(this);
        m_emptyNote->setObjectName(QStringLiteral("emptyNote"));
        m_emptyNote->setAlignment(Qt::AlignCenter);
        m_emptyNote->setWordWrap(true);
        m_emptyNote->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Expanding);
        makeSecondary(m_emptyNote);
        stack->addWidget(m_emptyNote, 1);
    } else {
        auto* scroll = new QScrollArea(this);
        // The list takes the viewport's width, so titles elide to fit and no horizontal scroll bar
        // is needed.
        scroll->setWidgetResizable(true);
        scroll->setFrameShape(QFrame::NoFrame);
        scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
        auto* list = new QWidget(scroll);
        list->setObjectName(QStringLiteral("windowList"));
        auto* rows = new QVBoxLayout(list);
        rows->setContentsMargins(0, 0, 0, 0);
        rows->setSpacing(2);
        for (std::size_t i = 0; i < m_items.size(); ++i) {
            auto* row = new WindowRow(m_items[i], list);
            // The row reports its index; the item itself stays in m_items.
            connect(row, &QAbstractButton::clicked, this, [this, i] {
                // Calling an empty std::function would throw, so a view made without a callback
                // ignores the click.
                if (m_onPick) {
                    m_onPick(m_items[i]);
                }
            });
            rows->addWidget(row);
        }
        // Takes up the leftover height, so a few rows stay together at the top.
        rows->addStretch();
        scroll->setWidget(list);
        stack->addWidget(scroll, 1);
    }

    auto* footer = new QHBoxLayout;
    m_footerNote = new QLabel(this);
    m_footerNote->setObjectName(QStringLiteral("footerNote"));
    makeCaption(m_footerNote);
    makeSecondary(m_footerNote);
    m_cancel = new QPushButton(this);
    m_cancel->setObjectName(QStringLiteral("cancel"));
    m_cancel->setShortcut(QKeySequence(Qt::Key_Escape));
    connect(m_cancel, &QPushButton::clicked, this, [this] {
        if (m_onCancel) {
            m_onCancel();
        }
    });
    footer->addWidget(m_footerNote);
    footer->addStretch();
    footer->addWidget(m_cancel);
    stack->addLayout(footer);

    setMinimumSize(420, 320);
    // Must come after all the widgets are built: it uses the heading, footer note and cancel
    // button without a null check.
    retranslate();
    // With this view as the receiver, Qt drops the connection when the view is destroyed.
    connect(&Lang::shared(), &Lang::choiceChanged, this, &WindowPickerView::retranslate);
}

// Sets the fixed texts, at construction and again on each language change. Rows are left alone:
// they show window titles, application names and sizes, which are not translated.
void WindowPickerView::retranslate() {
    setLocale(Lang::shared().locale());
    m_heading->setText(qs(L("Chọn cửa sổ để quay")));
    if (m_emptyNote != nullptr) {
        m_emptyNote->setText(
            qs(L("Không thấy cửa sổ nào để quay. Hãy mở cửa sổ cần quay rồi thử lại.")));
    }
    m_footerNote->setText(qs(L("Đừng đổi kích thước cửa sổ trong lúc quay.")));
    m_cancel->setText(qs(L("Huỷ")));
    // setText drops a mnemonic-derived shortcut; keep Escape on the button.
    m_cancel->setShortcut(QKeySequence(Qt::Key_Escape));
}

} // namespace zin
