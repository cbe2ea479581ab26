// SPDX-License-Identifier: GPL-3.0-or-later
#include "update/UpdateBanner.h"

#include "i18n/L.h"
#include "i18n/Lang.h"
#include "update/UpdateChecker.h"
#include "update/UpdateSymbol.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QPainterPath>
#include <QPushButton>
#include <QVBoxLayout>

namespace zin {

namespace {

// Shows a strip with a download button while the checker holds a newer version, and hides it
// otherwise. The constructor builds the row once with empty labels; refresh() fills in the texts
// and sets the visibility, at the end of construction and again on each change of availability or
// language. paintEvent() draws the tinted box behind the row, sharing its padding with the layout
// margins.
const QColor bannerBlue(0x0a, 0x84, 0xff);
constexpr int padding = 10; // inside the rounded box and again around it
constexpr qreal cornerRadius = 10;

} // namespace

UpdateBanner::UpdateBanner(QWidget* parent)
    : UpdateBanner(UpdateChecker::shared(), parent) {}

UpdateBanner::UpdateBanner(UpdateChecker& checker, QWidget* parent)
    : QWidget(parent)
    , m_checker(checker) {
    auto* row = new QHBoxLayout(this);
    // One padding lies outside the painted box and one inside it, so the content starts 20 units
    // from the widget's edge. paintEvent() insets the box by the same constant.
    row->setContentsMargins(2 * padding, 2 * padding, 2 * padding, 2 * padding);
    row->setSpacing(12);

    // Title-3 sized symbol: a little larger than the headline text.
    QFont titleFont = font();
    titleFont.setPointSizeF(titleFont.pointSizeF() * 1.5);
    const int symbolSide = QFontMetrics(titleFont).height();
    auto* symbol = new QLabel(this);
    symbol->setObjectName(QStringLiteral("updateBannerSymbol"));
    symbol->setPixmap(updateAvailableIcon().pixmap(QSize(symbolSide, symbolSide)));
    row->addWidget(symbol, 0, Qt::AlignVCenter);

    auto* column = new QVBoxLayout();
    column->setSpacing(4);
    m_title = new QLabel(this);
    m_title->setObjectName(QStringLiteral("updateBannerTitle"));
    QFont headline = font();
    headline.setBold(true);
    m_title->setFont(headline);
    m_subtitle = new QLabel(this);
    m_subtitle->setObjectName(QStringLiteral("updateBannerSubtitle"));
    m_subtitle->setForegroundRole(QPalette::PlaceholderText);
    column->addWidget(m_title, 0, Qt::AlignLeft);
    column->addWidget(m_subtitle, 0, Qt::AlignLeft);
    row->addLayout(column);
    row->setAlignment(column, Qt::AlignVCenter);

    row->addStretch(1);

    m_download = new QPushButton(this);
    m_download->setObjectName(QStringLiteral("updateBannerDownload"));
    m_download->setDefault(true);
    row->addWidget(m_download, 0, Qt::AlignVCenter);
    connect(m_download, &QPushButton::clicked, this, [this] { m_checker.openDownloadPage(); });

    connect(&m_checker, &UpdateChecker::availableChanged, this, &UpdateBanner::refresh);
    connect(&Lang::shared(), &Lang::choiceChanged, this, &UpdateBanner::refresh);
    // The signals report only later changes; this call shows a version the checker already holds,
    // or hides the banner.
    refresh();
}

void UpdateBanner::refresh() {
    const auto& available = m_checker.available();
    if (!available) {
        // The labels keep their old texts while hidden; they are rewritten before the banner is
        // shown again.
        setVisible(false);
        return;
    }
    // All texts are rebuilt on every call, because a language change arrives here too, with the
    // version unchanged.
    m_title->setText(
        QString::fromStdString(L("Đã có %@ %@", m_checker.appName(), available->version)));
    m_subtitle->setText(
        QString::fromStdString(L("Bạn đang dùng bản %@.", m_checker.currentVersion())));
    m_download->setText(QString::fromStdString(L("Tải bản mới")));
    setVisible(true);
    update();
}

void UpdateBanner::paintEvent(QPaintEvent* event) {
    QWidget::paintEvent(event);
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    // The outline is drawn inside the box: half the line width in from its edge.
    const QRectF box =
        QRectF(rect()).adjusted(padding + 0.5, padding + 0.5, -padding - 0.5, -padding - 0.5);
    // For a widget 200 wide the box runs from 10.5 to 189.5, so the outline of width 1 covers 10
    // to 190 and stays on whole units.
    QPainterPath shape;
    shape.addRoundedRect(box, cornerRadius, cornerRadius);
    QColor fill = bannerBlue;
    fill.setAlphaF(0.08f);
    QColor outline = bannerBlue;
    outline.setAlphaF(0.25f);
    painter.fillPath(shape, fill);
    painter.setPen(QPen(outline, 1));
    painter.drawPath(shape);
}

} // namespace zin
