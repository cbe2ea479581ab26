// SPDX-License-Identifier: GPL-3.0-or-later
#include "base/Bundle.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <gtest/gtest.h>

namespace zin {
namespace {

TEST(BundleTest, MainBundleCarriesTheBuildsInformationAndEnglishTable) {
    const Bundle& bundle = Bundle::main();
    EXPECT_EQ(bundle.infoString("CFBundleName"), "ZinPlio");
    EXPECT_EQ(bundle.infoString("CFBundleShortVersionString"), ZIN_EXPECTED_VERSION);
    EXPECT_EQ(bundle.infoString("CFBundleVersion"), ZIN_EXPECTED_BUILD);
    // Present even when the build sets no feed: callers tell "empty" from "absent".
    EXPECT_TRUE(bundle.infoString("ZinUpdateFeedURL").has_value());
    EXPECT_TRUE(bundle.infoString("ZinUpdatePublicKey").has_value());
    EXPECT_FALSE(bundle.infoString("NoSuchKey").has_value());

    const auto table = bundle.localizedResource("Localizable", "strings", "en");
    ASSERT_TRUE(table.has_value());
    // This is the separator between a quoted key and its quoted value, so finding it shows that
    // the table holds at least one entry.
    EXPECT_TRUE(table->contains("\" = \""));
    // A language without a table gives nothing rather than falling back to the English one.
    EXPECT_FALSE(bundle.localizedResource("Localizable", "strings", "fr").has_value());
}

TEST(BundleTest, NonTextValuesAndBrokenDictionariesReadAsAbsent) {
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    {
        // The inner scope closes the file, which flushes it to disk before the Bundle below reads
        // it.
        QFile info(dir.filePath("Info.json"));
        ASSERT_TRUE(info.open(QIODevice::WriteOnly));
        info.write(R"({"CFBundleName": 7, "CFBundleVersion": "12"})");
    }
    Bundle bundle(dir.path());
    // The number 7 is not turned into the text "7", and it doesn't spoil the text value beside it.
    EXPECT_FALSE(bundle.infoString("CFBundleName").has_value());
    EXPECT_EQ(bundle.infoString("CFBundleVersion"), "12");

    QTemporaryDir broken;
    {
        QFile info(broken.filePath("Info.json"));
        ASSERT_TRUE(info.open(QIODevice::WriteOnly));
        info.write("{not json");
    }
    // A dictionary that doesn't parse must not throw either, neither in the constructor nor in the
    // lookup.
    EXPECT_FALSE(Bundle(broken.path()).infoString("CFBundleVersion").has_value());
}

} // namespace
} // namespace zin
