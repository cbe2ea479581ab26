# The Debian package (`make package`, scripts/package.sh): everything `cmake --install`
# puts under the prefix, with the library dependencies dpkg-shlibdeps reads from the
# installed programs.
set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME zinplio)
set(CPACK_PACKAGE_VERSION ${ZIN_VERSION})
set(CPACK_PACKAGE_VENDOR "ZinPlio")
set(CPACK_PACKAGE_CONTACT "ZinPlio developers <zinplio@users.noreply.github.com>")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "screen recorder with automatic zoom and a smoothed cursor")
set(CPACK_PACKAGE_DESCRIPTION
    "ZinPlio lives in the system tray and records a whole display or one window,\n"
    "with the computer's sound and the microphone as separate tracks, while it\n"
    "follows the cursor. Its editor turns the raw recording into a finished clip:\n"
    "automatic zoom around clicks, a smoothed cursor with click rings, the picture\n"
    "in a rounded card on a gradient, in 9:16, 16:9 or the original size, exported\n"
    "as an MPEG-4 movie. The command-line tools zinplio-record and zinplio-export\n"
    "record and export without the tray application.")
string(JOIN "" CPACK_PACKAGE_DESCRIPTION ${CPACK_PACKAGE_DESCRIPTION})
set(CPACK_PACKAGE_HOMEPAGE_URL "https://github.com/zinplio/zinplio")
set(CPACK_DEBIAN_PACKAGE_MAINTAINER "${CPACK_PACKAGE_CONTACT}")
set(CPACK_DEBIAN_PACKAGE_SECTION video)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
# The desktop's sound theme stands in for a refused notification.
set(CPACK_DEBIAN_PACKAGE_RECOMMENDS "sound-theme-freedesktop")
set(CPACK_STRIP_FILES ON)
set(CPACK_PACKAGE_CHECKSUM SHA256)
include(CPack)
