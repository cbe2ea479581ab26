// ZinPlio's process entry: a tray-resident Qt application without a main window.
//
// The recording controller, menu and editor attach here as they land; for now the
// entry brings up the parts that exist: the language store (and Qt's own dialog
// texts following it), and the tray icon with its Quit item.
#include "i18n/L.h"
#include "i18n/Lang.h"
#include "i18n/PlatformTranslations.h"
#include "platform/Bundle.h"

#include <QAction>
#include <QApplication>
#include <QIcon>
#include <QMenu>
#include <QPainter>
#include <QPixmap>
#include <QSystemTrayIcon>

#include <cstdio>

namespace {

// The tray symbol: a filled record dot, drawn so no icon theme is needed.
QIcon trayIcon() {
    QPixmap pixmap(64, 64);
    pixmap.fill(Qt::transparent);
    QPainter p(&pixmap);
    p.setRenderHint(QPainter::Antialiasing);
    p.setPen(QPen(QColor(40, 40, 40), 6));
    p.setBrush(QColor(230, 60, 50));
    p.drawEllipse(QRectF(8, 8, 48, 48));
    return QIcon(pixmap);
}

} // namespace

int main(int argc, char** argv) {
    QApplication app(argc, argv);
    const zin::Bundle& bundle = zin::Bundle::main();
    app.setApplicationName(
        QString::fromStdString(bundle.infoString("CFBundleName").value_or("ZinPlio")));
    app.setApplicationVersion(
        QString::fromStdString(bundle.infoString("CFBundleShortVersionString").value_or("")));
    app.setQuitOnLastWindowClosed(false);
    zin::installPlatformTranslations(app);
    zin::Lang::shared();

    if (!QSystemTrayIcon::isSystemTrayAvailable()) {
        std::fprintf(stderr, "ZinPlio: no system tray on this desktop.\n");
    }
    QSystemTrayIcon tray(trayIcon());
    tray.setToolTip(app.applicationName());
    QMenu menu;
    QAction* quit = menu.addAction(QString::fromStdString(zin::L("Thoát ZinPlio")));
    QObject::connect(quit, &QAction::triggered, &app, &QApplication::quit);
    tray.setContextMenu(&menu);
    tray.show();
    return app.exec();
}
