// SPDX-License-Identifier: GPL-3.0-or-later
// Qt's own dialogs in Vietnamese: our compiled-in translation of the texts that the
// message boxes and the "Open Recording…" / "Export Video…" file dialogs show.
#include "base/UserDefaults.h"
#include "i18n/PlatformTranslations.h"

#include <QApplication>
#include <QComboBox>
#include <QDir>
#include <QFileDialog>
#include <QMessageBox>
#include <QPushButton>
#include <QTemporaryDir>
#include <QTest>
#include <QTranslator>

#include <gtest/gtest.h>

#include <cstdlib>
#include <iostream>
#include <memory>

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

QString qs(const char* s) {
    return QString::fromUtf8(s);
}

class QtDialogTextsTest : public testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(m_dir.isValid());
        // Kept after the run, so a person can look at the pictures.
        m_pictures.setAutoRemove(false);
        ASSERT_TRUE(m_pictures.isValid());
        ASSERT_TRUE(QDir(m_dir.path()).mkdir("qt-translations"));
        m_defaults = std::make_unique<UserDefaults>(m_dir.filePath("defaults.json").toStdString());
    }

    void TearDown() override {
        // Later tests of this process see Qt's own English again.
        for (QTranslator* translator : qApp->findChildren<QTranslator*>()) {
            QCoreApplication::removeTranslator(translator);
            delete translator;
        }
    }

    // Installs the translations for `language` from an empty Qt translations folder, as
    // on Debian, which ships no qtbase_vi.qm.
    bool install(const char* language) {
        m_defaults->setStringArray("AppleLanguages", {language});
        return installPlatformTranslations(
            *qApp, *m_defaults, [](const char*) { return std::optional<std::string>(); },
            m_dir.filePath("qt-translations"));
    }

    // Shows the widget, grabs it into the pictures folder and prints where.
    void picture(QWidget& widget, const char* name) {
        widget.show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(&widget));
        const QString path = m_pictures.filePath(QString::fromUtf8(name) + ".png");
        ASSERT_TRUE(widget.grab().save(path));
        std::cout << "picture: " << path.toStdString() << std::endl;
        widget.hide();
    }

    QTemporaryDir m_dir;
    QTemporaryDir m_pictures{QDir::tempPath() + "/zinplio-qt-dialogs-XXXXXX"};
    std::unique_ptr<UserDefaults> m_defaults;
};

TEST_F(QtDialogTextsTest, MessageBoxButtonsSpeakTheChosenLanguage) {
    const struct {
        QMessageBox::StandardButton button;
        const char* vietnamese;
        const char* english;
    } cases[] = {
        {QMessageBox::Ok, "Đồng ý", "OK"},     {QMessageBox::Cancel, "Huỷ", "Cancel"},
        {QMessageBox::Yes, "&Có", "&Yes"},     {QMessageBox::No, "&Không", "&No"},
        {QMessageBox::Open, "Mở", "Open"},     {QMessageBox::Save, "Lưu", "Save"},
        {QMessageBox::Close, "Đóng", "Close"},
    };
    QMessageBox::StandardButtons all;
    for (const auto& c : cases) {
        all |= c.button;
    }

    ASSERT_FALSE(install("en")) << "English needs no translation";
    for (const bool vietnamese : {false, true}) {
        if (vietnamese) {
            ASSERT_TRUE(install("vi"));
        }
        QMessageBox box(QMessageBox::Question, "ZinPlio", "ZinPlio", all);
        for (const auto& c : cases) {
            ASSERT_NE(box.button(c.button), nullptr);
            EXPECT_EQ(box.button(c.button)->text(), qs(vietnamese ? c.vietnamese : c.english))
                << c.english;
        }
        if (vietnamese) {
            picture(box, "message-box");
        }
    }
}

TEST_F(QtDialogTextsTest, FileDialogsOfOpenAndExportSpeakVietnamese) {
    ASSERT_TRUE(install("vi"));
    const struct {
        const char* name;
        QFileDialog::AcceptMode accept;
        QFileDialog::FileMode mode;
        QFileDialog::DialogLabel label;
        const char* text;
    } cases[] = {
        // "Export Video…": a file to save.
        {"export", QFileDialog::AcceptSave, QFileDialog::AnyFile, QFileDialog::LookIn,
         "Tìm trong:"},
        {"export", QFileDialog::AcceptSave, QFileDialog::AnyFile, QFileDialog::FileName,
         "&Tên tệp:"},
        {"export", QFileDialog::AcceptSave, QFileDialog::AnyFile, QFileDialog::FileType,
         "Loại tệp:"},
        {"export", QFileDialog::AcceptSave, QFileDialog::AnyFile, QFileDialog::Accept, "&Lưu"},
        {"export", QFileDialog::AcceptSave, QFileDialog::AnyFile, QFileDialog::Reject, "Huỷ"},
        // Opening a file, and "Open Recording…": a folder to open.
        {"open-file", QFileDialog::AcceptOpen, QFileDialog::ExistingFile, QFileDialog::Accept,
         "&Mở"},
        {"open-folder", QFileDialog::AcceptOpen, QFileDialog::Directory, QFileDialog::FileName,
         "Thư mục:"},
        {"open-folder", QFileDialog::AcceptOpen, QFileDialog::Directory, QFileDialog::Reject,
         "Huỷ"},
    };
    for (const auto& c : cases) {
        QFileDialog dialog(nullptr, "ZinPlio", m_dir.path());
        dialog.setOption(QFileDialog::DontUseNativeDialog, true);
        dialog.setAcceptMode(c.accept);
        dialog.setFileMode(c.mode);
        EXPECT_EQ(dialog.labelText(c.label), qs(c.text)) << c.name << " " << c.label;
    }
    {
        // The kind of item a folder dialog lists, under "Loại tệp:".
        QFileDialog dialog(nullptr, "ZinPlio", m_dir.path());
        dialog.setOption(QFileDialog::DontUseNativeDialog, true);
        dialog.setFileMode(QFileDialog::Directory);
        const auto* types = dialog.findChild<QComboBox*>(QStringLiteral("fileTypeCombo"));
        ASSERT_NE(types, nullptr);
        ASSERT_GT(types->count(), 0);
        EXPECT_EQ(types->itemText(0), qs("Thư mục"));
    }

    for (const auto& [name, accept, mode] :
         {std::tuple{"export-dialog", QFileDialog::AcceptSave, QFileDialog::AnyFile},
          std::tuple{"open-recording-dialog", QFileDialog::AcceptOpen, QFileDialog::Directory}}) {
        QFileDialog dialog(nullptr, "ZinPlio", m_dir.path());
        dialog.setOption(QFileDialog::DontUseNativeDialog, true);
        dialog.setAcceptMode(accept);
        dialog.setFileMode(mode);
        picture(dialog, name);
    }
}

} // namespace
} // namespace zin
