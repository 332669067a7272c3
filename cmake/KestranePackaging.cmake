# The Debian package: `cpack -G DEB` in a build folder makes
# kestrane_<version>_<arch>.deb from the install rules, for the prefix /usr: the
# window and the command line, their manual pages and the command line's bash
# completion. Its run-time dependencies come from the binaries (dpkg-shlibdeps), plus
# the Wayland platform plugin, which the window loads at run time and so does not name.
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
set(CPACK_DEBIAN_PACKAGE_DEPENDS "qt6-wayland, qt6-translations-l10n")
# The summary line, and the long description that CPack indents under it (an
# empty line there becomes the " ." that separates paragraphs).
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "${KESTRANE_SUMMARY}")
set(CPACK_PACKAGE_DESCRIPTION "Kestrane is a small desktop editor for INI configuration files. The window
lists a file's sections, and the chosen section's keys and values in a grid;
values are changed in place, keys and sections added, sections deleted.
Every save reaches the file at once, and lines an edit does not concern,
comments included, stay as they were.

The command line, kestrane-ini, edits the same files from scripts with the
same rules and saves: it gets, sets and deletes keys and sections, lists
names and repeated entries, comments keys out and in, compares two files key
by key, applies a snippet of keys, and runs a batch of edits with one locked
atomic save for each file. It prints plain, shell or JSON output, shows a
byte-exact diff of a change before making it, and says what happened in its
exit code. Bash completion is included.

The Ansible collection kestrane.ini, installed for ansible-core, edits INI
files on managed hosts with kestrane-ini: one locked save per task, check and
diff mode with the byte-exact diff.")
# The Ansible collection is of use only with ansible-core.
set(CPACK_DEBIAN_PACKAGE_SUGGESTS "ansible-core")
include(CPack)
