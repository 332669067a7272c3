# The Debian package: `cpack -G DEB` in a build folder makes
# kestrane_<version>_<arch>.deb from the install rules, for the prefix /usr. Its
# run-time dependencies come from the binary (dpkg-shlibdeps), plus the Wayland
# platform plugin, which the binary loads at run time and so does not name.
# Product settings (name, version, maintainer) come from resources/product.cmake.
include(GNUInstallDirs)

# The Debian documentation every package carries.
configure_file("${PROJECT_SOURCE_DIR}/resources/packaging/changelog.in" packaging/changelog @ONLY)
add_custom_command(OUTPUT packaging/changelog.gz
  COMMAND gzip -9nc changelog > changelog.gz
  WORKING_DIRECTORY "${PROJECT_BINARY_DIR}/packaging"
  DEPENDS "${PROJECT_BINARY_DIR}/packaging/changelog"
  COMMENT "Compressing the Debian changelog")
add_custom_target(kestrane_changelog ALL DEPENDS "${PROJECT_BINARY_DIR}/packaging/changelog.gz")
install(FILES "${PROJECT_SOURCE_DIR}/resources/packaging/copyright" "${PROJECT_BINARY_DIR}/packaging/changelog.gz"
  DESTINATION "${CMAKE_INSTALL_DATADIR}/doc/${KESTRANE_PACKAGE_NAME}")

set(CMAKE_INSTALL_DEFAULT_DIRECTORY_PERMISSIONS
  OWNER_READ OWNER_WRITE OWNER_EXECUTE GROUP_READ GROUP_EXECUTE WORLD_READ WORLD_EXECUTE)

set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME "${KESTRANE_PACKAGE_NAME}")
set(CPACK_PACKAGE_VERSION "${KESTRANE_PRODUCT_VERSION}")
set(CPACK_PACKAGE_VENDOR "${KESTRANE_COMPANY_NAME}")
set(CPACK_PACKAGE_CONTACT "${KESTRANE_MAINTAINER}")
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_STRIP_FILES ON)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_MAINTAINER "${KESTRANE_MAINTAINER}")
set(CPACK_DEBIAN_PACKAGE_SECTION editors)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
set(CPACK_DEBIAN_PACKAGE_HOMEPAGE "${KESTRANE_WEB_ADDRESS}")
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
set(CPACK_DEBIAN_PACKAGE_DEPENDS "qt6-wayland")
# The summary line, and the long description that CPack indents under it.
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "${KESTRANE_SUMMARY}")
set(CPACK_PACKAGE_DESCRIPTION "Kestrane is a small desktop editor for INI configuration files. The window
lists a file's sections, and the chosen section's keys and values in a grid;
values are changed in place, keys and sections added, sections deleted.
Every save reaches the file at once, and lines an edit does not concern,
comments included, stay as they were.")
include(CPack)
