// SPDX-License-Identifier: GPL-3.0-or-later
// zinplio's own command line, read in the process (the launches themselves are in
// ShellProcessTest).
#include "app/AppCommandLine.h"
#include "base/Log.h"

#include <QLoggingCategory>

#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <vector>

namespace zin {
namespace {

class AppCommandLineTest : public ::testing::Test {
protected:
    void TearDown() override { QLoggingCategory::setFilterRules(QString()); }
};

TEST_F(AppCommandLineTest, VerboseIsReadWithTheOtherRequests) {
    const struct {
        QStringList arguments;
        AppCommandLine::Request request;
        bool verbose;
    } cases[] = {
        {{"zinplio"}, AppCommandLine::Request::run, false},
        {{"zinplio", "--verbose"}, AppCommandLine::Request::run, true},
        {{"zinplio", "-verbose"}, AppCommandLine::Request::run, true},
        {{"zinplio", "--verbose", "--toggle-recording"},
         AppCommandLine::Request::toggleRecording,
         true},
        {{"zinplio", "--toggle-recording"}, AppCommandLine::Request::toggleRecording, false},
        {{"zinplio", "--verbose", "stray"}, AppCommandLine::Request::invalid, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.arguments.join(' ').toStdString());
        const AppCommandLine::Parsed parsed = AppCommandLine::parse(c.arguments);
        EXPECT_EQ(parsed.request, c.request);
        EXPECT_EQ(parsed.verbose, c.verbose);
    }
    const AppCommandLine::Parsed help = AppCommandLine::parse({"zinplio", "--help"});
    EXPECT_TRUE(help.text.contains(QStringLiteral("\n  --verbose "))) << help.text.toStdString();
}

TEST_F(AppCommandLineTest, VerboseTurnsTheCategoriesOnBeforeLaunch) {
    std::vector<std::string> words{"zinplio"};
    const auto launch = [&words] {
        std::vector<char*> argv;
        for (std::string& word : words) {
            argv.push_back(word.data());
        }
        return AppCommandLine::runBeforeLaunch(int(argv.size()), argv.data(),
                                               QStringLiteral("zin.plio.test.none"));
    };
    EXPECT_EQ(launch(), std::nullopt);
    EXPECT_FALSE(lcCapture().isDebugEnabled());
    EXPECT_FALSE(lcBackendsPortal().isInfoEnabled());
    words.push_back("--verbose");
    EXPECT_EQ(launch(), std::nullopt);
    EXPECT_TRUE(lcCapture().isDebugEnabled());
    EXPECT_TRUE(lcBackendsPortal().isInfoEnabled());
    EXPECT_TRUE(lcApp().isDebugEnabled());
}

} // namespace
} // namespace zin
