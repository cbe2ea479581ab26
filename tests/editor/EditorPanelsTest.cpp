// SPDX-License-Identifier: GPL-3.0-or-later
// The real open and save panels, answered by finding the modal dialog and accepting or
// rejecting it as a user would.
#include "editor/EditorPanels.h"

#include "editor/EditorTestSupport.h"

#include <QApplication>
#include <QComboBox>
#include <QFileDialog>
#include <QLabel>
#include <QLineEdit>
#include <QTest>
#include <QTimer>

#include <functional>

namespace zin {
namespace {

using test::MediaTempDir;

// Once the panel is up, hands it to `answer` (on the event loop the panel runs).
void whenPanelShows(std::function<void(QFileDialog&)> answer) {
    // Allocated on the heap because it has to outlive this function: it fires later, inside the
    // event loop of the panel call that blocks the test. Call this helper before opening the
    // panel, once for each panel.
    auto* poll = new QTimer;
    // The callback is captured by value, since the parameter is gone when the timer fires.
    // Whatever answer itself refers to stays alive, because the test is still inside the panel
    // call.
    QObject::connect(poll, &QTimer::timeout, [poll, answer] {
        // The cast gives null while no modal widget is up or when it is not a file dialog, and the
        // timer simply tries again.
        if (auto* dialog = qobject_cast<QFileDialog*>(QApplication::activeModalWidget())) {
            // Stopped before answering, so one panel gets one answer even if the answer runs
            // events. Deletion is deferred because this code runs from the timer's own signal and
            // the closure holding answer belongs to that connection.
            poll->stop();
            poll->deleteLater();
            answer(*dialog);
        }
    });
    poll->start(20);
}

// Types `path` into the panel's name box as a user would. (selectFile() leaves the box
// alone once it has the focus, which the window manager gives it at its own pace.)
void typeName(QFileDialog& dialog, const std::filesystem::path& path) {
    auto* name = dialog.findChild<QLineEdit*>(QStringLiteral("fileNameEdit"));
    ASSERT_NE(name, nullptr);
    name->setText(QString::fromStdString(path.string()));
}

TEST(EditorPanelsTest, SaveGivesAnMp4AndCancelGivesNothing) {
    MediaTempDir dir;
    FileDialogPanels panels;

    QString proposed;
    QString startedIn;
    whenPanelShows([&](QFileDialog& dialog) {
        startedIn = dialog.directory().absolutePath();
        proposed = dialog.selectedFiles().value(0);
        typeName(dialog, dir.path() / "my clip.mov");
        QMetaObject::invokeMethod(&dialog, "accept");
    });
    const auto chosen =
        panels.chooseMovieDestination(dir.path(), "ZinPlio 2024-03-05 14.07.09.mp4");
    ASSERT_TRUE(chosen.has_value());
    EXPECT_EQ(*chosen, dir.path() / "my clip.mov.mp4");
    EXPECT_EQ(startedIn.toStdString(), dir.path().string());
    EXPECT_TRUE(proposed.endsWith("ZinPlio 2024-03-05 14.07.09.mp4")) << proposed.toStdString();

    // An MPEG-4 extension in any case is kept as typed, not doubled.
    for (const char* name : {"Clip.MP4", "Clip.Mp4", "clip.mp4"}) {
        SCOPED_TRACE(name);
        whenPanelShows([&](QFileDialog& dialog) {
            typeName(dialog, dir.path() / name);
            QMetaObject::invokeMethod(&dialog, "accept");
        });
        const auto typed = panels.chooseMovieDestination(dir.path(), "x.mp4");
        ASSERT_TRUE(typed.has_value());
        EXPECT_EQ(*typed, dir.path() / name);
    }

    whenPanelShows([](QFileDialog& dialog) { dialog.reject(); });
    EXPECT_FALSE(panels.chooseMovieDestination(dir.path(), "x.mp4").has_value());
}

TEST(EditorPanelsTest, OpenChoosesAFolder) {
    MediaTempDir dir;
    std::filesystem::create_directories(dir.path() / "2024-03-05 14.07.09");
    FileDialogPanels panels;

    QFileDialog::FileMode mode = QFileDialog::AnyFile;
    whenPanelShows([&](QFileDialog& dialog) {
        mode = dialog.fileMode();
        typeName(dialog, dir.path() / "2024-03-05 14.07.09");
        QMetaObject::invokeMethod(&dialog, "accept");
    });
    const auto chosen = panels.chooseFolder(dir.path(), "pick one");
    ASSERT_TRUE(chosen.has_value());
    EXPECT_EQ(*chosen, dir.path() / "2024-03-05 14.07.09");
    EXPECT_EQ(mode, QFileDialog::Directory);

    whenPanelShows([](QFileDialog& dialog) { dialog.reject(); });
    EXPECT_FALSE(panels.chooseFolder(dir.path(), "pick one").has_value());
}

TEST(EditorPanelsTest, OpenShowsItsMessageWithAFullFolderBoxAndEnterOpensATypedFolder) {
    MediaTempDir dir;
    const std::filesystem::path recording = dir.path() / "2024-03-05 14.07.09";
    std::filesystem::create_directories(recording);
    const QString message =
        QString::fromUtf8("Chọn thư mục bản quay (có video.mov và track.json).");
    FileDialogPanels panels;

    // Typed whole, or by its name in the folder shown.
    for (const std::string& typed : {recording.string(), recording.filename().string()}) {
        SCOPED_TRACE(typed);
        // Reset on each pass, so that a result from the first way of typing cannot cover for the
        // second.
        int folderBoxWidth = 0;
        bool messageShown = false;
        whenPanelShows([&](QFileDialog& dialog) {
            // The combo box and the name field are found by the object names that Qt's own file
            // dialog gives them. If the box is not found, the width stays 0 and the check at the
            // end fails.
            if (auto* folderBox = dialog.findChild<QComboBox*>(QStringLiteral("lookInCombo"))) {
                folderBoxWidth = folderBox->width();
            }
            // A label counts only while it is visible, so a message that was set but is hidden
            // does not pass.
            for (const QLabel* label : dialog.findChildren<QLabel*>()) {
                messageShown = messageShown || (label->isVisible() && label->text() == message);
            }
            auto* name = dialog.findChild<QLineEdit*>(QStringLiteral("fileNameEdit"));
            // Without the field nothing could be typed, so the panel is closed to let chooseFolder
            // return and the checks fail instead of blocking.
            if (name == nullptr) {
                dialog.reject();
                return;
            }
            name->setFocus();
            name->setText(QString::fromStdString(typed));
            // Enter may already close the panel here. The delayed reject below has the dialog as
            // its context object, so it is dropped if the dialog is destroyed first.
            QTest::keyClick(name, Qt::Key_Return);
            // A panel still open after Enter fails the test instead of hanging it.
            QTimer::singleShot(2000, &dialog, [&dialog] { dialog.reject(); });
        });
        const auto chosen = panels.chooseFolder(dir.path(), message.toStdString());
        // Compared as an optional, so a cancelled panel is reported as a mismatch and never
        // dereferenced.
        EXPECT_EQ(chosen, std::optional(recording));
        EXPECT_TRUE(messageShown);
        // Wide enough to read a path, not squeezed to its arrow by the message.
        EXPECT_GT(folderBoxWidth, 200);
    }
}

} // namespace
} // namespace zin
