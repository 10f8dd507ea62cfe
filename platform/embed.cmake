# Embeds the shell configuration, the page's bridge script and the asset table
# (shell-config/assets.json) into the program with .incbin. An entry with
# "built" instead of "source" is written at build time by that node script
# (ui/build.mjs: the page script, bundled by esbuild from the modules of ui/src
# with DOMPurify, and the recogniser's module).

function(zelvo_generate_embedded out_dir)
  set(_src "${PROJECT_SOURCE_DIR}")
  file(MAKE_DIRECTORY "${out_dir}")
  configure_file("${_src}/shell-config/shell.json.in" "${out_dir}/shell.json" @ONLY)

  file(READ "${_src}/shell-config/assets.json" _json)
  set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS "${_src}/shell-config/assets.json")
  string(JSON _want GET "${_json}" count)
  set(_paths "")
  set(_sources "")

  set(_built "")
  string(JSON _n LENGTH "${_json}" files)
  math(EXPR _last "${_n} - 1")
  foreach(_i RANGE ${_last})
    string(JSON _p GET "${_json}" files ${_i} path)
    string(JSON _script ERROR_VARIABLE _no_build GET "${_json}" files ${_i} built)
    if(_no_build)
      string(JSON _s GET "${_json}" files ${_i} source)
      list(APPEND _sources "${_src}/${_s}")
    else()
      get_filename_component(_name "${_p}" NAME)
      set(_out "${out_dir}/built/${_name}")
      get_filename_component(_script_dir "${_src}/${_script}" DIRECTORY)
      file(GLOB _inputs CONFIGURE_DEPENDS "${_script_dir}/src/*")
      find_program(ZELVO_NODE node REQUIRED)
      file(MAKE_DIRECTORY "${out_dir}/built")
      add_custom_command(OUTPUT "${_out}"
        COMMAND "${ZELVO_NODE}" "${_src}/${_script}" "${_out}"
        DEPENDS "${_src}/${_script}" ${_inputs} "${_script_dir}/node_modules/.package-lock.json"
        COMMENT "Bundling the page script ${_p}"
        VERBATIM)
      list(APPEND _sources "${_out}")
      list(APPEND _built "${_out}")
    endif()
    list(APPEND _paths "${_p}")
  endforeach()
  string(JSON _n LENGTH "${_json}" folders)
  math(EXPR _last "${_n} - 1")
  foreach(_i RANGE ${_last})
    string(JSON _prefix GET "${_json}" folders ${_i} prefix)
    string(JSON _dir GET "${_json}" folders ${_i} source)
    if(NOT IS_DIRECTORY "${_src}/${_dir}")
      message(FATAL_ERROR "Asset folder ${_dir} is missing: run scripts/setup (npm ci in ui/) first")
    endif()
    file(GLOB _files LIST_DIRECTORIES false CONFIGURE_DEPENDS "${_src}/${_dir}/*")
    list(SORT _files)
    foreach(_f IN LISTS _files)
      get_filename_component(_name "${_f}" NAME)
      list(APPEND _paths "${_prefix}${_name}")
      list(APPEND _sources "${_f}")
    endforeach()
  endforeach()

  list(LENGTH _paths _count)
  if(NOT _count EQUAL _want)
    message(FATAL_ERROR "The embedded asset table has ${_count} entries, expected ${_want}: check the versions in ui/package-lock.json")
  endif()

  set(_asm "  .section .rodata.zelvo_embedded,\"a\",@progbits\n")
  set(_table "")
  set(_externs "")
  math(EXPR _last "${_count} - 1")
  foreach(_i RANGE ${_last})
    list(GET _paths ${_i} _p)
    list(GET _sources ${_i} _s)
    if(NOT EXISTS "${_s}" AND NOT _s IN_LIST _built)
      message(FATAL_ERROR "Asset source ${_s} is missing: run scripts/setup (npm ci in ui/) first")
    endif()
    if(_s MATCHES "\"" OR _p MATCHES "\"")
      message(FATAL_ERROR "Asset path with a quote: ${_s}")
    endif()
    string(APPEND _asm "  .balign 16\n  .global zelvo_asset_${_i}\nzelvo_asset_${_i}:\n  .incbin \"${_s}\"\n  .global zelvo_asset_${_i}_end\nzelvo_asset_${_i}_end:\n")
    string(APPEND _externs "extern const unsigned char zelvo_asset_${_i}[];\nextern const unsigned char zelvo_asset_${_i}_end[];\n")
    string(APPEND _table "    {\"${_p}\", zelvo_asset_${_i}, zelvo_asset_${_i}_end},\n")
  endforeach()
  foreach(_blob shell_json bridge_js)
    if(_blob STREQUAL "shell_json")
      set(_file "${out_dir}/shell.json")
    else()
      set(_file "${_src}/platform/bridge.js")
    endif()
    string(APPEND _asm "  .balign 16\n  .global zelvo_${_blob}\nzelvo_${_blob}:\n  .incbin \"${_file}\"\n  .global zelvo_${_blob}_end\nzelvo_${_blob}_end:\n  .byte 0\n")
    string(APPEND _externs "extern const unsigned char zelvo_${_blob}[];\nextern const unsigned char zelvo_${_blob}_end[];\n")
    list(APPEND _sources "${_file}")
  endforeach()
  string(APPEND _asm "  .section .note.GNU-stack,\"\",@progbits\n")

  file(WRITE "${out_dir}/embedded.S.tmp" "${_asm}")
  file(COPY_FILE "${out_dir}/embedded.S.tmp" "${out_dir}/embedded.S" ONLY_IF_DIFFERENT)
  file(WRITE "${out_dir}/asset_table.cpp.tmp"
"// Generated from shell-config/assets.json; do not edit.
#include \"platform/embedded.h\"

extern \"C\" {
${_externs}}

namespace zelvo::platform::embedded {

const std::vector<RawAsset>& raw_assets() {
  static const std::vector<RawAsset> table = {
${_table}  };
  return table;
}

std::string_view shell_json() {
  return {reinterpret_cast<const char*>(zelvo_shell_json), static_cast<std::size_t>(zelvo_shell_json_end - zelvo_shell_json)};
}

std::string_view bridge_js() {
  return {reinterpret_cast<const char*>(zelvo_bridge_js), static_cast<std::size_t>(zelvo_bridge_js_end - zelvo_bridge_js)};
}

}  // namespace zelvo::platform::embedded
")
  file(COPY_FILE "${out_dir}/asset_table.cpp.tmp" "${out_dir}/asset_table.cpp" ONLY_IF_DIFFERENT)
  set_source_files_properties("${out_dir}/embedded.S" PROPERTIES OBJECT_DEPENDS "${_sources}")
endfunction()
