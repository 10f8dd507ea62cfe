# Install rules on Linux.
#
# `cmake --install <build> --prefix ~/.local` (what scripts/install runs) makes
# the per-user installation that the updater updates in place:
#
#   <prefix>/lib/vadri-zelvo/versions/<version>/bin/vadri-zelvo     component program
#   <prefix>/lib/vadri-zelvo/versions/<version>/bin/zelvo-pdf-text   (the PDF reader looks beside the program)
#   <prefix>/lib/vadri-zelvo/current -> versions/<version>           component desktop
#   <prefix>/bin/vadri-zelvo -> ../lib/vadri-zelvo/current/bin/vadri-zelvo
#   <data>/applications/<id>.desktop                                 Exec through `current`
#   <data>/icons/hicolor/{32x32,128x128,128x128@2,scalable}/apps/<id>.{png,svg}
#   <data>/metainfo/<id>.metainfo.xml
#   <prefix>/lib/vadri-zelvo/installed.txt                           what the uninstall removes
#
# <data> is $XDG_DATA_HOME at install time, else <prefix>/share. Every version
# folder holds the program at the same place, so an update (a .tar.gz of one
# version folder, scripts/release) replaces the installation by switching
# `current`. `--component program` installs the version folder alone (what
# scripts/release archives).
#
# The Debian package (component package, installed only by CPack: see
# cmake/package.cmake) is a flat layout under /usr that the package manager
# updates: /usr/lib/vadri-zelvo/{vadri-zelvo,zelvo-pdf-text}, /usr/bin/vadri-zelvo
# linked to the first, and the entry, icons and metainfo under /usr/share.

set(ZELVO_INSTALL_NAME "vadri-zelvo")
set(_zelvo_icons "${PROJECT_SOURCE_DIR}/shell-config/icons")
set(_zelvo_linux "${PROJECT_SOURCE_DIR}/shell-config/linux")
set(_zelvo_out "${PROJECT_BINARY_DIR}/install")

# GTK names an X11 window's class after the program name (g_set_prgname: the
# bundle identifier) with its first letter in capitals.
string(SUBSTRING "${ZELVO_BUNDLE_ID}" 0 1 _first)
string(SUBSTRING "${ZELVO_BUNDLE_ID}" 1 -1 _rest)
string(TOUPPER "${_first}" _first)
set(ZELVO_WM_CLASS "${_first}${_rest}")
# The release date of the metainfo: today, or SOURCE_DATE_EPOCH's day.
string(TIMESTAMP ZELVO_RELEASE_DATE "%Y-%m-%d" UTC)

# The desktop entry of the package runs the program from PATH; the per-user
# entry's Exec is written at install time, when the prefix is known.
set(ZELVO_EXEC "${ZELVO_INSTALL_NAME}")
configure_file("${_zelvo_linux}/app.desktop.in" "${_zelvo_out}/package/${ZELVO_BUNDLE_ID}.desktop" @ONLY)
set(ZELVO_EXEC "@ZELVO_EXEC@")
configure_file("${_zelvo_linux}/app.desktop.in" "${_zelvo_out}/user/app.desktop.in" @ONLY)
configure_file("${_zelvo_linux}/metainfo.xml.in" "${_zelvo_out}/${ZELVO_BUNDLE_ID}.metainfo.xml" @ONLY)

set(_zelvo_user_vars "
set(ZELVO_ID \"${ZELVO_BUNDLE_ID}\")
set(ZELVO_VERSION \"${ZELVO_VERSION}\")
set(ZELVO_NAME \"${ZELVO_INSTALL_NAME}\")
set(ZELVO_ENTRY_TEMPLATE \"${_zelvo_out}/user/app.desktop.in\")
set(ZELVO_METAINFO \"${_zelvo_out}/${ZELVO_BUNDLE_ID}.metainfo.xml\")
set(ZELVO_ICONS \"${_zelvo_icons}\")
")

# Per-user: first the folders that do not exist yet (the uninstall removes them
# again), then the version folder, then the rest.
install(CODE "${_zelvo_user_vars}set(ZELVO_STEP begin)\ninclude(\"${PROJECT_SOURCE_DIR}/cmake/install_user.cmake\")"
        COMPONENT desktop)
install(TARGETS vadri-zelvo zelvo-pdf-text
        RUNTIME DESTINATION "lib/${ZELVO_INSTALL_NAME}/versions/${ZELVO_VERSION}/bin" COMPONENT program)
install(CODE "${_zelvo_user_vars}set(ZELVO_STEP finish)\ninclude(\"${PROJECT_SOURCE_DIR}/cmake/install_user.cmake\")"
        COMPONENT desktop)

# The package's flat layout under its prefix (/usr).
set(_pkg package EXCLUDE_FROM_ALL)
install(TARGETS vadri-zelvo zelvo-pdf-text RUNTIME DESTINATION "lib/${ZELVO_INSTALL_NAME}" COMPONENT ${_pkg})
install(CODE "
  file(MAKE_DIRECTORY \"\$ENV{DESTDIR}\${CMAKE_INSTALL_PREFIX}/bin\")
  file(CREATE_LINK \"../lib/${ZELVO_INSTALL_NAME}/${ZELVO_INSTALL_NAME}\"
       \"\$ENV{DESTDIR}\${CMAKE_INSTALL_PREFIX}/bin/${ZELVO_INSTALL_NAME}\" SYMBOLIC)
" COMPONENT ${_pkg})
install(FILES "${_zelvo_out}/package/${ZELVO_BUNDLE_ID}.desktop" DESTINATION share/applications COMPONENT ${_pkg})
install(FILES "${_zelvo_out}/${ZELVO_BUNDLE_ID}.metainfo.xml" DESTINATION share/metainfo COMPONENT ${_pkg})
foreach(_icon 32x32 128x128 128x128@2)
  set(_file "${_icon}")
  if(_icon STREQUAL "128x128@2")
    set(_file "128x128@2x")
  endif()
  install(FILES "${_zelvo_icons}/${_file}.png" DESTINATION "share/icons/hicolor/${_icon}/apps"
          RENAME "${ZELVO_BUNDLE_ID}.png" COMPONENT ${_pkg})
endforeach()
install(FILES "${_zelvo_icons}/icon.svg" DESTINATION share/icons/hicolor/scalable/apps
        RENAME "${ZELVO_BUNDLE_ID}.svg" COMPONENT ${_pkg})
