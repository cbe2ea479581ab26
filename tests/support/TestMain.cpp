// SPDX-License-Identifier: GPL-3.0-or-later
// GoogleTest entry shared by every test binary: a Qt application object first, so
// tests can use signals, timers and Qt's services.
#include "backends/Backends.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <unistd.h>
#include <utility>

#ifdef ZIN_TEST_GUI
#include <QApplication>
using App = QApplication;
#else
#include <QCoreApplication>
using App = QCoreApplication;
#endif

// Sanitizer settings of every test binary. Allocations that system libraries keep
// for the life of the process are not leaks of ours.
extern "C" const char* __lsan_default_suppressions() {
    return "leak:libQt6DBus.so\n"
           "leak:libdbus-1.so\n"
           "leak:libfontconfig.so\n"
           "leak:libpulse.so\n"
           "leak:libpulsecommon\n";
}
extern "C" const char* __lsan_default_options() {
    return "print_suppressions=0";
}
extern "C" const char* __ubsan_default_options() {
    return "print_stacktrace=1:halt_on_error=1";
}

// Every test process gets its own home, configuration, data and cache folders, so nothing
// a test does (the shared language store, user defaults) reaches the real user's.
class PrivateFolders {
public:
    PrivateFolders() {
        std::string tmpl = (std::filesystem::temp_directory_path() / "zin-test-XXXXXX").string();
        if (::mkdtemp(tmpl.data()) == nullptr) {
            std::perror("mkdtemp");
            std::exit(1);
        }
        m_root = tmpl;
        // HOME too: the Movies folder (HOME/Videos) and anything else derived from it.
        ::setenv("HOME", m_root.c_str(), 1);
        const std::pair<const char*, const char*> folders[] = {{"XDG_CONFIG_HOME", ".config"},
                                                               {"XDG_DATA_HOME", ".local/share"},
                                                               {"XDG_CACHE_HOME", ".cache"},
                                                               {nullptr, "Videos"}};
        for (const auto& [name, sub] : folders) {
            const std::filesystem::path dir = m_root / sub;
            std::filesystem::create_directories(dir);
            if (name != nullptr) {
                ::setenv(name, dir.c_str(), 1);
            }
        }
    }
    ~PrivateFolders() {
        std::error_code ec;
        std::filesystem::remove_all(m_root, ec);
    }

private:
    std::filesystem::path m_root;
};

int main(int argc, char** argv) {
    PrivateFolders folders;
    ::testing::InitGoogleTest(&argc, argv);
    App app(argc, argv);
    // The backends of the session the tests run in (ZIN_CAPTURE may choose another).
    zin::installBackends();
    return RUN_ALL_TESTS();
}
