# The Debian package, made by CPack from the install rules' component
# `package` (cmake/install.cmake): a flat layout under /usr that the package
# manager updates (the update commands refuse to touch it). Its binaries are
# stripped; its dependencies are those of the libraries the binaries link
# (dpkg-shlibdeps) and the emoji font the page names.
#
#   cpack --config <build>/CPackConfig.cmake -B <folder>   (scripts/package)

string(REGEX REPLACE "^[a-z]+://([^/:]+).*" "\\1" _zelvo_host "${ZELVO_SERVICE_URL}")
set(ZELVO_PACKAGE_MAINTAINER "${ZELVO_APP_NAME} <destek@${_zelvo_host}>" CACHE STRING
    "The Debian package's maintainer (name <address>)")
set(ZELVO_PACKAGE_NAME "${ZELVO_INSTALL_NAME}")
# Debian orders a pre-release before its release when it follows a tilde.
string(REPLACE "-" "~" ZELVO_PACKAGE_VERSION "${ZELVO_VERSION}")
string(TIMESTAMP ZELVO_PACKAGE_DATE "%a, %d %b %Y %H:%M:%S +0000" UTC)

# The documentation Debian asks of every package: the copyright and a
# changelog compressed with gzip -9n (no name or time inside).
set(_zelvo_doc "${PROJECT_BINARY_DIR}/install/package/doc")
configure_file("${PROJECT_SOURCE_DIR}/shell-config/linux/changelog.in" "${_zelvo_doc}/changelog" @ONLY)
execute_process(COMMAND gzip -9n -c "${_zelvo_doc}/changelog" OUTPUT_FILE "${_zelvo_doc}/changelog.gz"
                RESULT_VARIABLE _gzip)
if(NOT _gzip EQUAL 0)
  message(FATAL_ERROR "gzip could not compress the package's changelog")
endif()
install(FILES "${PROJECT_SOURCE_DIR}/shell-config/linux/copyright" "${_zelvo_doc}/changelog.gz"
        DESTINATION "share/doc/${ZELVO_PACKAGE_NAME}" PERMISSIONS OWNER_READ OWNER_WRITE GROUP_READ WORLD_READ
        COMPONENT package EXCLUDE_FROM_ALL)
# The page's PDF reader brings its JPEG 2000 decoder (OpenJPEG built to
# WebAssembly) among the embedded assets; it runs in the page, where the
# system's library cannot serve.
file(WRITE "${_zelvo_doc}/lintian-overrides"
     "${ZELVO_PACKAGE_NAME}: embedded-library openjpeg [usr/lib/${ZELVO_INSTALL_NAME}/${ZELVO_INSTALL_NAME}]\n")
install(FILES "${_zelvo_doc}/lintian-overrides" DESTINATION share/lintian/overrides RENAME "${ZELVO_PACKAGE_NAME}"
        PERMISSIONS OWNER_READ OWNER_WRITE GROUP_READ WORLD_READ COMPONENT package EXCLUDE_FROM_ALL)

set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME "${ZELVO_PACKAGE_NAME}")
set(CPACK_PACKAGE_VERSION "${ZELVO_PACKAGE_VERSION}")
set(CPACK_PACKAGE_VENDOR "${ZELVO_APP_NAME}")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "research assistant for lawyers who practise in Turkey")
# The synopsis is the summary above; this is the text below it.
set(CPACK_DEBIAN_PACKAGE_DESCRIPTION "${ZELVO_APP_NAME} joins an AI research assistant for Turkish case law and
legislation to the lawyer's own material: UYAP case files, UETS
e-notifications, downloaded documents, templates, rules and the firm's
profile. It answers legal questions with cited decisions and writes petitions
in UDF, DOCX, PDF and XLSX.")
set(CPACK_DEBIAN_PACKAGE_MAINTAINER "${ZELVO_PACKAGE_MAINTAINER}")
set(CPACK_DEBIAN_PACKAGE_SECTION misc)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
set(CPACK_DEBIAN_PACKAGE_HOMEPAGE "${ZELVO_SERVICE_URL}")
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
# libcurl, libzip and libxlsxwriter are opened on first use, so the linked
# libraries do not name them.
set(CPACK_DEBIAN_PACKAGE_DEPENDS "fonts-noto-color-emoji, libcurl4, libzip4, libxlsxwriter4")
set(CPACK_DEBIAN_PACKAGE_CONTROL_STRICT_PERMISSION ON)
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_STRIP_FILES ON)
# Only the package's component, installed into the package's tree.
set(CPACK_INSTALL_CMAKE_PROJECTS "${PROJECT_BINARY_DIR};${PROJECT_NAME};package;/")
include(CPack)
