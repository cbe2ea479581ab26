// SPDX-License-Identifier: GPL-3.0-or-later
// The countdown and the elapsed time drawn into the tray icon: large enough to read at
// the size the tray gives, never clipped, and the tooltip following every title.
#include "FakeServices.h"

#include "app/PlioApp.h"
#include "app/TrayIndicator.h"
#include "base/UserDefaults.h"

#include <QImage>
#include <QSignalSpy>
#include <QSystemTrayIcon>
#include <QTest>

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>

namespace zin {
namespace {

using namespace std::chrono_literals;
using test::FakeWorld;

// The smallest rectangle holding every pixel with visible ink.
QRect inkedBounds(const QImage& image) {
    // One fixed 32-bit format lets the rows below be read as QRgb, whatever format the drawing
    // used.
    const QImage argb = image.convertToFormat(QImage::Format_ARGB32);
    // The bounds start inside out, so the first inked pixel sets all four. In a 22x22 image they
    // start at 22, 22, -1, -1, and a lone pixel at (5, 7) turns them into 5, 7, 5, 7.
    int left = argb.width();
    int top = argb.height();
    int right = -1;
    int bottom = -1;
    for (int y = 0; y < argb.height(); ++y) {
        const auto* line = reinterpret_cast<const QRgb*>(argb.constScanLine(y));
        for (int x = 0; x < argb.width(); ++x) {
            // Fainter pixels, such as the soft rim of smoothed text, do not count as ink.
            if (qAlpha(line[x]) >= 96) {
                left = std::min(left, x);
                right = std::max(right, x);
                top = std::min(top, y);
                bottom = std::max(bottom, y);
            }
        }
    }
    // `right` is still -1 when no pixel counted, and the result is then an invalid rectangle that
    // callers test with isValid(). Both corners are inclusive: columns 3 to 18 give a width of 16.
    return right < 0 ? QRect() : QRect(QPoint(left, top), QPoint(right, bottom));
}

// Holds the world and the defaults for the tests that run a whole app. The others call
// TrayIndicator::draw directly and leave `app` null.
class TrayIndicatorTest : public ::testing::Test {
protected:
    void SetUp() override {
        static int serial = 0;
        m_dir = std::filesystem::temp_directory_path() /
                ("plio-indicator-" + std::to_string(::getpid()) + "-" + std::to_string(++serial));
        std::filesystem::create_directories(m_dir);
        defaults = std::make_unique<UserDefaults>(m_dir / "defaults.json");
        world = std::make_shared<FakeWorld>(m_dir);
    }
    void TearDown() override { app.reset(); }

    // Keeps the picture for a person to look at; the folder stays after the test.
    void save(const QImage& image, const QString& title, QSize size) {
        // Turns the title into a plain file name: "● 0:59" at 22x22 becomes
        // indicator-rec_0-59-22x22.png, and " 3 " loses its spaces.
        QString name = title.trimmed();
        name.replace(QChar(0x25CF), QStringLiteral("rec"));
        name.replace(QLatin1Char(':'), QLatin1Char('-'));
        name.replace(QLatin1Char(' '), QLatin1Char('_'));
        const std::filesystem::path file = m_dir / QStringLiteral("indicator-%1-%2x%3.png")
                                                       .arg(name)
                                                       .arg(size.width())
                                                       .arg(size.height())
                                                       .toStdString();
        ASSERT_TRUE(image.save(QString::fromStdString(file.string())));
        std::printf("indicator picture: %s\n", file.c_str());
    }

    std::filesystem::path m_dir;
    std::unique_ptr<UserDefaults> defaults;
    std::shared_ptr<FakeWorld> world;
    std::unique_ptr<PlioApp> app;
};

// How much of a square slot's height each title's ink covers at least: an hour-long
// recording's wider time leaves some of it over.
const struct {
    const char* title;
    int percent;
} heightInSquareSlot[] = {{" 3 ", 80}, {" 1 ", 80}, {"● 0:59", 70}, {"● 75:00", 55}};

TEST_F(TrayIndicatorTest, TheTitleFillsTheTraysOwnSlot) {
    app = std::make_unique<PlioApp>(world->services(10ms), *defaults);
    app->launch();
    ASSERT_TRUE(QTest::qWaitFor(
        [&] {
            // The slot has no useful size until the tray has placed the icon, and a position of
            // (0, 0) is taken as not placed yet.
            const QRect slot = app->statusItem()->geometry();
            return QSystemTrayIcon::isSystemTrayAvailable() && slot.isValid() && !slot.isEmpty() &&
                   slot.topLeft() != QPoint(0, 0);
        },
        5000));
    const QSize size = app->indicatorSize();
    // The app must draw at the size of the slot itself, or the tray would have to scale the
    // picture.
    EXPECT_EQ(size, app->statusItem()->geometry().size());
    for (const auto& [title, percent] : heightInSquareSlot) {
        SCOPED_TRACE(title);
        const QImage image = TrayIndicator::draw(QString::fromUtf8(title), size, Qt::black);
        ASSERT_EQ(image.size(), size);
        // Saved before the checks on the ink, so the picture is there to look at when one of them
        // fails.
        save(image, QString::fromUtf8(title), size);
        const QRect ink = inkedBounds(image);
        ASSERT_TRUE(ink.isValid());
        // Most of the height is text.
        EXPECT_GE(ink.height() * 100, size.height() * percent)
            << ink.height() << " of " << size.height();
    }
}

TEST_F(TrayIndicatorTest, EachSizeIsFilledAsFarAsTheTextAllowsAndNothingIsClipped) {
    // Squares from small to large, then a wide slot and a tall one, where a different side limits
    // the text.
    const QSize sizes[] = {{16, 16}, {22, 22}, {24, 24}, {30, 30}, {64, 64}, {48, 22}, {22, 28}};
    for (const QSize size : sizes) {
        for (const auto& [title, percent] : heightInSquareSlot) {
            const struct {
                QSize size;
                int minHeightPercent;
            } c{size, percent};
            SCOPED_TRACE(std::string(title) + " at " + std::to_string(c.size.width()) + "x" +
                         std::to_string(c.size.height()));
            const QImage image = TrayIndicator::draw(QString::fromUtf8(title), c.size, Qt::red);
            ASSERT_EQ(image.size(), c.size);
            const QRect ink = inkedBounds(image);
            ASSERT_TRUE(ink.isValid());
            // Large: most of the height, or the whole width where that limits the text.
            const bool fillsHeight = ink.height() * 100 >= c.size.height() * c.minHeightPercent;
            // For a slot 22 wide this asks for 1870, so 19 columns of ink.
            const bool fillsWidth = ink.width() * 100 >= c.size.width() * 85;
            EXPECT_TRUE(fillsHeight || fillsWidth) << ink.width() << "x" << ink.height() << " of "
                                                   << c.size.width() << "x" << c.size.height();
            // Nothing touches the edge, so nothing was cut off there.
            EXPECT_GE(ink.left(), 1);
            // The outermost row or column has to stay free on every side: in a 22x22 image the ink
            // lies within 1 to 20.
            EXPECT_GE(ink.top(), 1);
            EXPECT_LE(ink.right(), c.size.width() - 2);
            EXPECT_LE(ink.bottom(), c.size.height() - 2);
            // Centred.
            EXPECT_LE(std::abs(ink.left() - (c.size.width() - 1 - ink.right())), 2);
            // Compares the margins above and below: ink in rows 4 to 16 of 22 leaves 4 and 5, a
            // difference of 1. Up to 2 is allowed, since an odd remainder cannot be shared evenly.
            EXPECT_LE(std::abs(ink.top() - (c.size.height() - 1 - ink.bottom())), 2);
            // In the colour asked for.
            const QRgb centre = image.pixel(ink.center());
            // The middle of the ink may fall into a gap or on a smoothed edge, so the colour is
            // compared where the pixel is fully opaque.
            if (qAlpha(centre) == 255) {
                EXPECT_EQ(qRed(centre), 255);
                EXPECT_EQ(qGreen(centre), 0);
            }
        }
    }
}

// The panel sizes people use: each line of digits is as tall as a panel's own text at
// 22 and 24 pixels (two lines of 9 and 10 pixels: one line of "0:11" would be smaller),
// and grows with the panel.
TEST_F(TrayIndicatorTest, TheElapsedTimeStaysReadableAtTheUsualPanelSizes) {
    const struct {
        int side;
        const char* title;
        int minGlyphHeight; // pixels of each line
        int lines;
    } cases[] = {{22, "● 0:11", 9, 2},
                 {24, "● 0:11", 10, 2},
                 {22, "● 13:07", 8, 2},
                 {32, "● 0:11", 13, 2},
                 {48, "● 0:11", 20, 2}};
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.title) + " at " + std::to_string(c.side));
        const QImage image =
            TrayIndicator::draw(QString::fromUtf8(c.title), {c.side, c.side}, Qt::black);
        // Rows with ink, grouped into lines.
        std::vector<int> lineHeights;
        int run = 0;
        for (int y = 0; y < image.height(); ++y) {
            bool inked = false;
            for (int x = 0; x < image.width() && !inked; ++x) {
                inked = qAlpha(image.pixel(x, y)) >= 96;
            }
            if (inked) {
                ++run;
            } else if (run > 0) {
                lineHeights.push_back(run);
                run = 0;
            }
        }
        if (run > 0) {
            lineHeights.push_back(run);
        }
        ASSERT_EQ(int(lineHeights.size()), c.lines);
        EXPECT_GE(*std::min_element(lineHeights.begin(), lineHeights.end()), c.minGlyphHeight);
    }
}

TEST_F(TrayIndicatorTest, AWiderSlotGivesLargerText) {
    const QString title = QString::fromUtf8("● 0:59");
    // Both slots are 22 high, so any difference comes from the width.
    const QRect square = inkedBounds(TrayIndicator::draw(title, {22, 22}, Qt::black));
    const QRect wide = inkedBounds(TrayIndicator::draw(title, {88, 22}, Qt::black));
    // On one line the digits are taller than on two.
    EXPECT_GT(wide.width(), 2 * square.width());
    // The height may shrink somewhat, because two stacked lines can cover more rows than one line
    // of larger digits. For square ink 18 high this asks for 14.
    EXPECT_GE(wide.height(), square.height() * 8 / 10);
}

TEST_F(TrayIndicatorTest, NothingToDrawGivesATransparentImage) {
    // A slot without width gives a null image, while blank text in a real slot gives an image of
    // full size with no ink.
    EXPECT_TRUE(TrayIndicator::draw(QStringLiteral(" 3 "), {0, 22}, Qt::black).isNull());
    const QImage blank = TrayIndicator::draw(QStringLiteral("   "), {22, 22}, Qt::black);
    ASSERT_EQ(blank.size(), QSize(22, 22));
    EXPECT_FALSE(inkedBounds(blank).isValid());
}

TEST_F(TrayIndicatorTest, TheTooltipFollowsEveryTitleAtOnce) {
    app = std::make_unique<PlioApp>(world->services(20ms), *defaults);
    app->launch();
    const auto start = world->clock.load();
    std::vector<std::pair<QString, QString>> seen; // title, tooltip when it changed
    QObject::connect(app.get(), &PlioApp::titleChanged, [&](const QString& title) {
        // Read inside the slot, so the tooltip must already match when the title is announced. A
        // later update would be caught here.
        seen.emplace_back(title, app->statusItem()->toolTip());
    });
    app->startDisplayAction();
    ASSERT_TRUE(QTest::qWaitFor([&] { return app->phase() == PlioApp::Phase::recording; }, 5000));
    // Moves the world's clock by hand, so the elapsed time reads 0:01 without a real second
    // passing. The title still changes a little later, hence the wait.
    world->clock = start + 1s;
    ASSERT_TRUE(
        QTest::qWaitFor([&] { return app->buttonTitle() == QString::fromUtf8("● 0:01"); }, 3000));
    app->stopRecording();
    // A lower bound, so the loop below cannot pass on an empty or very short list.
    ASSERT_GE(seen.size(), 6u);
    for (const auto& [title, tip] : seen) {
        // An empty title falls back to the application's name, so the tooltip is not left blank.
        EXPECT_EQ(tip, title.isEmpty() ? QStringLiteral("ZinPlio") : title);
    }
    // stopRecording() clears the title before it returns, as nothing is awaited in between.
    EXPECT_EQ(seen.back().first, QString());
}

} // namespace
} // namespace zin
