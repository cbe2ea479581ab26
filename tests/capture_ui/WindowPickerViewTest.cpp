// SPDX-License-Identifier: GPL-3.0-or-later
#include "capture/WindowPickerView.h"

#include "i18n/Lang.h"

#include <QAbstractButton>
#include <QApplication>
#include <QKeySequence>
#include <QLabel>
#include <QPushButton>
#include <QTest>

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <optional>
#include <vector>

namespace zin {
namespace {

// Widgets need a display; without one they render offscreen. Set before main() makes
// the application object.
const bool offscreenWithoutDisplay = [] {
    if (std::getenv("DISPLAY") == nullptr) {
        ::setenv("QT_QPA_PLATFORM", "offscreen", 0);
    }
    return true;
}();

WindowChoice choice(std::uint32_t id, std::string app, std::string title, double width,
                    double height) {
    WindowChoice c;
    c.id = id;
    c.app = std::move(app);
    c.title = std::move(title);
    c.size = {width, height};
    c.window.windowID = id;
    return c;
}

QString qs(const char* s) {
    return QString::fromUtf8(s);
}

// The view with the callbacks it made and a language to restore afterwards.
class WindowPickerViewTest : public ::testing::Test {
protected:
    void SetUp() override { Lang::shared().setChoice(AppLanguage::vi); }
    void TearDown() override { Lang::shared().setChoice(AppLanguage::system); }

    std::unique_ptr<WindowPickerView> show(std::vector<WindowChoice> items) {
        auto view = std::make_unique<WindowPickerView>(
            std::move(items), [this](const WindowChoice& c) { picked.push_back(c); },
            [this] { ++cancelled; });
        view->resize(480, 420);
        view->show();
        EXPECT_TRUE(QTest::qWaitForWindowExposed(view.get()));
        return view;
    }

    // The rows from top to bottom as the user sees them.
    static std::vector<QAbstractButton*> rows(QWidget& view) {
        auto found = view.findChildren<QAbstractButton*>("windowRow");
        std::vector<QAbstractButton*> out(found.begin(), found.end());
        std::sort(out.begin(), out.end(), [&view](QWidget* a, QWidget* b) {
            return a->mapTo(&view, QPoint()).y() < b->mapTo(&view, QPoint()).y();
        });
        return out;
    }

    static QString label(QWidget& parent, const char* name) {
        auto* l = parent.findChild<QLabel*>(name);
        return l != nullptr ? l->text() : QStringLiteral("<missing %1>").arg(name);
    }

    std::vector<WindowChoice> picked;
    int cancelled = 0;
};

TEST_F(WindowPickerViewTest, RowsShowTheWindowsInTheGivenOrder) {
    const std::vector<WindowChoice> items{
        choice(7, "Zeta", "b report", 1280.6, 800.4),
        choice(3, "Editor", " leading space", 500, 300),
        choice(9, "alpha", "Huỷ", 200, 120),
    };
    auto view = show(items);
    EXPECT_EQ(label(*view, "heading"), qs("Chọn cửa sổ để quay"));
    EXPECT_EQ(label(*view, "footerNote"), qs("Đừng đổi kích thước cửa sổ trong lúc quay."));
    EXPECT_EQ(view->findChild<QPushButton*>("cancel")->text(), qs("Huỷ"));
    EXPECT_EQ(view->findChild<QLabel*>("emptyNote"), nullptr);

    const auto shown = rows(*view);
    ASSERT_EQ(shown.size(), items.size());
    const char* captions[] = {"Zeta · 1280×800", "Editor · 500×300", "alpha · 200×120"};
    for (std::size_t i = 0; i < shown.size(); ++i) {
        EXPECT_TRUE(shown[i]->isVisible());
        EXPECT_EQ(label(*shown[i], "title"), QString::fromStdString(items[i].title));
        EXPECT_EQ(label(*shown[i], "caption"), qs(captions[i]));
    }
    // A title is one line high, also one that holds a line break.
    auto multiLine = show({choice(4, "Notes", "first line\nsecond line", 640, 480)});
    const auto single = rows(*multiLine);
    ASSERT_EQ(single.size(), 1u);
    auto* title = single[0]->findChild<QLabel*>("title");
    EXPECT_EQ(title->text(), "first line\nsecond line");
    EXPECT_LT(title->height(), 2 * title->fontMetrics().lineSpacing());
    EXPECT_EQ(single[0]->height(), shown[0]->height());

    // Rows stack without overlapping, each under the heading.
    EXPECT_GT(shown[0]->mapTo(view.get(), QPoint()).y(),
              view->findChild<QLabel*>("heading")->geometry().bottom());
    for (std::size_t i = 1; i < shown.size(); ++i) {
        EXPECT_GE(shown[i]->mapTo(view.get(), QPoint()).y(),
                  shown[i - 1]->mapTo(view.get(), QPoint()).y() + shown[i - 1]->height());
    }
}

// Titles are the windows' own texts: an "&" in one is shown as it is and gives the row
// no keyboard shortcut, while the rows still pick on a click.
TEST_F(WindowPickerViewTest, AnAmpersandInATitleStaysLiteralAndMakesNoShortcut) {
    auto view =
        show({choice(5, "Notes", "Q&A", 640, 480), choice(6, "Notes", "R & D && co", 1, 1)});
    const auto shown = rows(*view);
    ASSERT_EQ(shown.size(), 2u);
    const QString titles[] = {qs("Q&A"), qs("R & D && co")};
    for (std::size_t i = 0; i < shown.size(); ++i) {
        SCOPED_TRACE(titles[i].toStdString());
        EXPECT_EQ(label(*shown[i], "title"), titles[i]);
        // The button's own text, which a button scans for its mnemonic: none in it, and
        // read the way a button reads it ("&&" for one "&") it is the title again.
        EXPECT_TRUE(QKeySequence::mnemonic(shown[i]->text()).isEmpty())
            << QKeySequence::mnemonic(shown[i]->text()).toString().toStdString();
        EXPECT_EQ(QString(shown[i]->text()).replace(QStringLiteral("&&"), QStringLiteral("&")),
                  titles[i]);
    }
    QTest::mouseClick(shown[0], Qt::LeftButton);
    ASSERT_EQ(picked.size(), 1u);
    EXPECT_EQ(picked[0].title, "Q&A");
}

TEST_F(WindowPickerViewTest, CaptionsTruncateTheSizeToWholePoints) {
    struct Case {
        double width, height;
        const char* caption;
    };
    for (const Case& c :
         {Case{1280.6, 800.4, "Editor · 1280×800"}, Case{200, 120, "Editor · 200×120"},
          Case{199.99, 3000.999, "Editor · 199×3000"}}) {
        EXPECT_EQ(windowChoiceCaption(choice(1, "Editor", "t", c.width, c.height)), c.caption);
    }
}

TEST_F(WindowPickerViewTest, ClickingAnywhereOnARowPicksThatWindow) {
    const std::vector<WindowChoice> items{choice(11, "Files", "Downloads", 900, 700),
                                          choice(12, "Terminal", "build", 800, 600)};
    auto view = show(items);
    const auto shown = rows(*view);
    ASSERT_EQ(shown.size(), 2u);
    QAbstractButton* second = shown[1];
    // Over the title, over the caption, the free middle and the record mark at the end.
    const QPoint spots[] = {
        second->findChild<QLabel*>("title")->geometry().center(),
        second->findChild<QLabel*>("caption")->geometry().center(),
        QPoint(second->width() / 2, second->height() / 2),
        QPoint(second->width() - 14, second->height() / 2),
    };
    for (const QPoint& spot : spots) {
        picked.clear();
        const QPoint inView = second->mapTo(view.get(), spot);
        QWidget* target = view->childAt(inView);
        ASSERT_NE(target, nullptr);
        QTest::mouseClick(target, Qt::LeftButton, {}, target->mapFrom(view.get(), inView));
        ASSERT_EQ(picked.size(), 1u) << "spot " << spot.x() << "," << spot.y();
        EXPECT_EQ(picked[0], items[1]);
    }
    EXPECT_EQ(cancelled, 0);
}

TEST_F(WindowPickerViewTest, CancelButtonAndEscapeCancel) {
    auto view = show({choice(1, "Files", "Downloads", 900, 700)});
    QTest::mouseClick(view->findChild<QPushButton*>("cancel"), Qt::LeftButton);
    EXPECT_EQ(cancelled, 1);

    view->activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(view.get()));
    // The key flashes the button, which reports the click once it is released again.
    QTest::keyClick(view.get(), Qt::Key_Escape);
    EXPECT_TRUE(QTest::qWaitFor([this] { return cancelled == 2; }));
    EXPECT_TRUE(picked.empty());
}

TEST_F(WindowPickerViewTest, AnEmptyListShowsTheNoteAndOnlyCancelActs) {
    auto view = show({});
    EXPECT_TRUE(rows(*view).empty());
    auto* note = view->findChild<QLabel*>("emptyNote");
    ASSERT_NE(note, nullptr);
    EXPECT_TRUE(note->isVisible());
    EXPECT_EQ(note->text(),
              qs("Không thấy cửa sổ nào để quay. Hãy mở cửa sổ cần quay rồi thử lại."));
    // The note takes the room the list would have had.
    EXPECT_GT(note->height(), view->height() / 3);
    QTest::mouseClick(view->findChild<QPushButton*>("cancel"), Qt::LeftButton);
    EXPECT_EQ(cancelled, 1);
}

TEST_F(WindowPickerViewTest, TextsFollowTheLanguageButWindowTitlesAreNotLookedUp) {
    auto view = show({choice(5, "Notes", "Huỷ", 640, 480)});
    auto empty = show({});
    Lang::shared().setChoice(AppLanguage::en);
    EXPECT_EQ(label(*view, "heading"), "Choose a Window to Record");
    EXPECT_EQ(label(*view, "footerNote"), qs("Don’t resize the window while recording."));
    EXPECT_EQ(view->findChild<QPushButton*>("cancel")->text(), "Cancel");
    EXPECT_EQ(
        label(*empty, "emptyNote"),
        "There are no windows to record. Open the window you want to record, then try again.");
    const auto shown = rows(*view);
    ASSERT_EQ(shown.size(), 1u);
    EXPECT_EQ(label(*shown[0], "title"), qs("Huỷ"));
    EXPECT_EQ(view->locale().name(), "en_US");

    // Escape still cancels after the button's text changed.
    view->activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(view.get()));
    QTest::keyClick(view.get(), Qt::Key_Escape);
    EXPECT_TRUE(QTest::qWaitFor([this] { return cancelled == 1; }));

    Lang::shared().setChoice(AppLanguage::vi);
    EXPECT_EQ(label(*view, "heading"), qs("Chọn cửa sổ để quay"));
}

} // namespace
} // namespace zin
