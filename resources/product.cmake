# Product settings: the texts of the program's own version information, read at start
# for the window title and the About box. FileVersion and ProductVersion follow the
# project version. Included by the top-level CMakeLists after project().

set(KESTRANE_PRODUCT_NAME "Kestrane")
set(KESTRANE_COMPANY_NAME "Kestrane Project")
set(KESTRANE_FILE_DESCRIPTION "Kestrane INI file editor")
set(KESTRANE_INTERNAL_NAME "kestrane")
set(KESTRANE_ORIGINAL_FILENAME "kestrane")
# Without the word "Copyright": the About box puts it before the text.
set(KESTRANE_LEGAL_COPYRIGHT "© 2026 Kestrane Project")

# The maker's web site: the About box's logo shows it as its tooltip and opens it when
# clicked. A packager may point it elsewhere with -DKESTRANE_WEB_ADDRESS=...
set(KESTRANE_WEB_ADDRESS "https://kestrane.org/" CACHE STRING "The maker's web address, opened from the About box")

# The Debian package: its name, maintainer and summary, and the release date that the
# changelog, the AppStream release and the man page carry.
set(KESTRANE_PACKAGE_NAME "kestrane")
set(KESTRANE_MAINTAINER "Kestrane Project <maintainers@kestrane.org>")
set(KESTRANE_SUMMARY "editor for the sections, keys and values of INI files")
set(KESTRANE_RELEASE_DATE "2026-12-16")
set(KESTRANE_RELEASE_DATE_RFC2822 "Wed, 16 Dec 2026 12:00:00 +0000")

# Four-part file version (1.0.0 -> 1.0.0.0), as version resources write it.
set(KESTRANE_FILE_VERSION "${PROJECT_VERSION_MAJOR}")
foreach(part MINOR PATCH TWEAK)
  if("${PROJECT_VERSION_${part}}" STREQUAL "")
    string(APPEND KESTRANE_FILE_VERSION ".0")
  else()
    string(APPEND KESTRANE_FILE_VERSION ".${PROJECT_VERSION_${part}}")
  endif()
endforeach()
set(KESTRANE_PRODUCT_VERSION "${PROJECT_VERSION}")

# The one translation of the block: US English, Unicode code page.
set(KESTRANE_VERSION_TRANSLATION "040904B0")

# The string table in file order: key, value, key, value, ...
set(KESTRANE_VERSION_ENTRIES
  CompanyName "${KESTRANE_COMPANY_NAME}"
  FileDescription "${KESTRANE_FILE_DESCRIPTION}"
  FileVersion "${KESTRANE_FILE_VERSION}"
  InternalName "${KESTRANE_INTERNAL_NAME}"
  LegalCopyright "${KESTRANE_LEGAL_COPYRIGHT}"
  OriginalFilename "${KESTRANE_ORIGINAL_FILENAME}"
  ProductName "${KESTRANE_PRODUCT_NAME}"
  ProductVersion "${KESTRANE_PRODUCT_VERSION}")

