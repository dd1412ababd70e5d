# Debian packages, one per install component (see packaging/CMakeLists.txt):
#   repair-history      the two programs, desktop entry, icon, metainfo, man pages
#   repair-history-dev  the component library: headers, archives, CMake package
# Run from the package preset: cmake --build --preset package --target package
set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME repair-history)
set(CPACK_PACKAGE_VENDOR "Repair History developers")
set(CPACK_PACKAGE_CONTACT "${RH_MAINTAINER}")
set(CPACK_PACKAGE_VERSION "${PROJECT_VERSION}")
set(CPACK_PACKAGE_HOMEPAGE_URL "${PROJECT_HOMEPAGE_URL}")
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_PACKAGE_DIRECTORY "${CMAKE_BINARY_DIR}")
set(CPACK_STRIP_FILES ON)
set(CPACK_INSTALL_DEFAULT_DIRECTORY_PERMISSIONS
    OWNER_READ OWNER_WRITE OWNER_EXECUTE GROUP_READ GROUP_EXECUTE WORLD_READ WORLD_EXECUTE)

set(CPACK_COMPONENTS_ALL runtime dev)
set(CPACK_DEB_COMPONENT_INSTALL ON)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_MAINTAINER "${RH_MAINTAINER}")
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
set(CPACK_DEBIAN_PACKAGE_CONTROL_STRICT_PERMISSION ON)
set(CPACK_DEBIAN_COMPRESSION_TYPE xz)

set(CPACK_DEBIAN_RUNTIME_PACKAGE_NAME repair-history)
set(CPACK_DEBIAN_RUNTIME_PACKAGE_SECTION utils)
# Depends come from the binaries' shared libraries (dpkg-shlibdeps).
set(CPACK_DEBIAN_RUNTIME_PACKAGE_SHLIBDEPS ON)
# The window's design fonts: Liberation for "MS Sans Serif" and "Courier New",
# Comic Neue for the popup's "Comic Sans MS"; without them Qt picks others.
# QtKeychain (a Depends through shlibdeps) loads libsecret only at run time,
# so the Secret Service client is recommended here; Qt's Wayland platform
# plugin shows the window natively on a Wayland desktop.
set(CPACK_DEBIAN_RUNTIME_PACKAGE_RECOMMENDS
    "fonts-liberation2, fonts-comic-neue, libsecret-1-0, qt6-wayland")
set(CPACK_COMPONENT_RUNTIME_DESCRIPTION
"look up the service history of a repair order
Repair History is a desktop program that looks up the service history of one
repair order on a remote XML API host: the repair order number, the dates
opened and closed, the mileage, one row per repair line and the comments.
It can also run one query without a window and print the result as text or
JSON.
.
The package also holds repair-history-host, a stand-in API host with sample
repair orders, so that the program can be tried on any machine.")

set(CPACK_DEBIAN_DEV_PACKAGE_NAME repair-history-dev)
set(CPACK_DEBIAN_DEV_PACKAGE_SECTION libdevel)
set(CPACK_DEBIAN_DEV_PACKAGE_DEPENDS "qt6-base-dev (>= ${RH_QT_VERSION})")
set(CPACK_DEBIAN_DEV_PACKAGE_RECOMMENDS "cmake")
set(CPACK_COMPONENT_DEV_DESCRIPTION
"component library of Repair History (development files)
The reusable components of Repair History as static libraries, with their
headers and the CMake package RepairHistoryComponents. RepairHistory::Data
holds a file-backed FIFO queue of fixed-size records, reject counters kept in
an INI file, bit operations, a millisecond deadline check and a byte-wise
cipher. RepairHistory::Controls holds a custom-drawn five-state flashing push
button, an auto-complete combo box, and a radio group and a check box that
publish their mouse events. Both build on RepairHistory::Toolkit, a toolkit
layer on Qt 6.")

include(CPack)
