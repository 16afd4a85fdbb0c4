# The Debian package (`make package`): one kvuploader_<version>_<arch>.deb of everything `cmake --install`
# places, under /usr. Its Depends come from dpkg-shlibdeps, so they name the real Qt 6 and C++ runtimes,
# and name the chart library of the report's page.
set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME kvuploader)
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_VENDOR "KvUploader maintainers")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "firmware uploader for GPS receivers over a serial line")
# The long description as dpkg shows it: lines of at most 80 columns.
set(CPACK_PACKAGE_DESCRIPTION [[
KvUploader writes new firmware into GPS receivers over a serial line. It calls
the receiver's boot loader with a handshake until the receiver names its part
number, picks the matching firmware and streams it in acknowledged blocks.

The package holds the desktop application (kvuploader, Qt 6), the same update
without a window for scripts and production lines (kvuploader-cli, with a
station mode that updates many receivers at once), that station in a window
for the operator at a production bench (kvuploader-station), and a simulated
receiver on a pseudo-terminal (kvsim). A udev rule lets the user at the seat
open common USB serial adapters and keeps ModemManager from probing them. The
station also runs headless as a confined systemd service, which the package
installs without enabling it, with a timer that sends the records it left for
the line's server, the rotation of its records file and alerting rules for
Prometheus.]])
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_STRIP_FILES ON)
set(CPACK_INSTALL_DEFAULT_DIRECTORY_PERMISSIONS
    OWNER_READ OWNER_WRITE OWNER_EXECUTE GROUP_READ GROUP_EXECUTE WORLD_READ WORLD_EXECUTE)

set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_MAINTAINER ${kv_maintainer})
set(CPACK_DEBIAN_PACKAGE_SECTION electronics)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
# Beside them: the chart library that `report --html` inlines into its page.
set(CPACK_DEBIAN_PACKAGE_DEPENDS "libjs-chart.js")
# The files in /etc are conffiles. The maintainer scripts are debhelper's for a service that is not
# enabled on install: postinst makes the user, records the enable state and restarts a running station on
# upgrade, prerm stops it on removal, postrm removes its enable links on purge.
set(CPACK_DEBIAN_PACKAGE_CONTROL_EXTRA ${CMAKE_CURRENT_SOURCE_DIR}/service/conffiles
    ${CMAKE_CURRENT_SOURCE_DIR}/service/postinst ${CMAKE_CURRENT_SOURCE_DIR}/service/prerm
    ${CMAKE_CURRENT_SOURCE_DIR}/service/postrm)
set(CPACK_DEBIAN_PACKAGE_CONTROL_STRICT_PERMISSION ON)
# Qt's own dialog texts in Chinese, and a font for the Chinese text pack.
set(CPACK_DEBIAN_PACKAGE_RECOMMENDS "qt6-translations-l10n, fonts-noto-cjk")

include(CPack)
