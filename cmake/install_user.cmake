# The per-user installation's steps at install time (see cmake/install.cmake),
# run by `cmake --install` with ZELVO_STEP `begin` before the version folder is
# installed and `finish` after it.
#
# installed.txt in the installation's folder lists, one a line, "file <path>"
# for what lies outside that folder and "folder <path>" for each folder this
# or an earlier installation created; `scripts/install --uninstall` removes
# the folder, those files and, once empty, those folders. Paths are final
# (without DESTDIR).

set(_destdir "$ENV{DESTDIR}")
set(_prefix "${CMAKE_INSTALL_PREFIX}")
set(_root "${_prefix}/lib/${ZELVO_NAME}")
set(_data "$ENV{XDG_DATA_HOME}")
if(NOT IS_ABSOLUTE "${_data}")
  set(_data "${_prefix}/share")
endif()
foreach(_path IN ITEMS "${_prefix}" "${_data}")
  if(_path MATCHES "[\n;]" OR _path MATCHES "[][]")
    message(FATAL_ERROR "Cannot install into `${_path}`: the path holds a line break, a semicolon or a bracket")
  endif()
endforeach()

set(_icon_sizes 32x32 128x128 128x128@2)
set(_entry "${_data}/applications/${ZELVO_ID}.desktop")
set(_metainfo "${_data}/metainfo/${ZELVO_ID}.metainfo.xml")
set(_launcher "${_prefix}/bin/${ZELVO_NAME}")
set(_files "${_entry}" "${_metainfo}" "${_launcher}" "${_data}/icons/hicolor/scalable/apps/${ZELVO_ID}.svg")
foreach(_size IN LISTS _icon_sizes)
  list(APPEND _files "${_data}/icons/hicolor/${_size}/apps/${ZELVO_ID}.png")
endforeach()

if(ZELVO_STEP STREQUAL "begin")
  # Every folder on the way to the files that does not exist yet.
  set(ZELVO_CREATED_FOLDERS "")
  foreach(_file IN LISTS _files ITEMS "${_root}/versions/${ZELVO_VERSION}/bin/${ZELVO_NAME}")
    get_filename_component(_dir "${_file}" DIRECTORY)
    while(NOT EXISTS "${_destdir}${_dir}" AND NOT _dir STREQUAL "/" AND NOT _dir STREQUAL "")
      list(APPEND ZELVO_CREATED_FOLDERS "${_dir}")
      get_filename_component(_dir "${_dir}" DIRECTORY)
    endwhile()
  endforeach()
  list(REMOVE_DUPLICATES ZELVO_CREATED_FOLDERS)
  return()
endif()

# Makes `link` point at `target` by renaming a fresh link over it, so that a
# program started meanwhile finds the old or the new one.
function(zelvo_switch_link target link)
  get_filename_component(_dir "${link}" DIRECTORY)
  file(MAKE_DIRECTORY "${_dir}")
  string(RANDOM LENGTH 8 _tag)
  set(_fresh "${link}.new-${_tag}")
  file(CREATE_LINK "${target}" "${_fresh}" RESULT _failed SYMBOLIC)
  if(_failed)
    message(FATAL_ERROR "Cannot make the link ${link}: ${_failed}")
  endif()
  file(RENAME "${_fresh}" "${link}")
  message(STATUS "Linking: ${link} -> ${target}")
endfunction()

zelvo_switch_link("versions/${ZELVO_VERSION}" "${_destdir}${_root}/current")
zelvo_switch_link("../lib/${ZELVO_NAME}/current/bin/${ZELVO_NAME}" "${_destdir}${_launcher}")

# The entry starts the program through `current`, quoted as the desktop entry
# format asks when the path holds a reserved character.
set(ZELVO_EXEC "${_root}/current/bin/${ZELVO_NAME}")
if(ZELVO_EXEC MATCHES "[^-A-Za-z0-9_./+,:@=]")
  string(REGEX REPLACE "([\"`$\\\\])" "\\\\\\1" ZELVO_EXEC "${ZELVO_EXEC}")
  set(ZELVO_EXEC "\"${ZELVO_EXEC}\"")
  # The value's own escapes: a backslash is written twice.
  string(REPLACE "\\" "\\\\" ZELVO_EXEC "${ZELVO_EXEC}")
endif()
string(REPLACE "%" "%%" ZELVO_EXEC "${ZELVO_EXEC}")
configure_file("${ZELVO_ENTRY_TEMPLATE}" "${_destdir}${_entry}" @ONLY)
message(STATUS "Installing: ${_destdir}${_entry}")

file(INSTALL "${ZELVO_METAINFO}" DESTINATION "${_destdir}${_data}/metainfo")
foreach(_size IN LISTS _icon_sizes)
  set(_png "${_size}")
  if(_size STREQUAL "128x128@2")
    set(_png "128x128@2x")
  endif()
  file(INSTALL "${ZELVO_ICONS}/${_png}.png" DESTINATION "${_destdir}${_data}/icons/hicolor/${_size}/apps"
       RENAME "${ZELVO_ID}.png")
endforeach()
file(INSTALL "${ZELVO_ICONS}/icon.svg" DESTINATION "${_destdir}${_data}/icons/hicolor/scalable/apps"
     RENAME "${ZELVO_ID}.svg")

# The record, joined with an earlier one (folders an earlier installation made
# exist now, and a file it put elsewhere is still to be removed).
set(_record "${_destdir}${_root}/installed.txt")
set(_lines "")
if(EXISTS "${_record}")
  # Read whole: file(STRINGS) would cut lines at bytes outside ASCII.
  file(READ "${_record}" _text)
  string(REGEX REPLACE "\n$" "" _text "${_text}")
  string(REPLACE "\n" ";" _lines "${_text}")
endif()
foreach(_file IN LISTS _files)
  list(APPEND _lines "file ${_file}")
endforeach()
foreach(_dir IN LISTS ZELVO_CREATED_FOLDERS)
  # The installation's own folder goes as a whole.
  string(FIND "${_dir}/" "${_root}/" _inside)
  if(NOT _inside EQUAL 0)
    list(APPEND _lines "folder ${_dir}")
  endif()
endforeach()
list(REMOVE_DUPLICATES _lines)
list(SORT _lines)
list(JOIN _lines "\n" _text)
file(WRITE "${_record}.new" "${_text}\n")
file(RENAME "${_record}.new" "${_record}")
message(STATUS "Installing: ${_record}")
