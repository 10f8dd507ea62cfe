# The bare WebKitGTK browser bench/compare measures the shell against.
pkg_check_modules(ZELVO_BARE_WEBKIT REQUIRED IMPORTED_TARGET gtk+-3.0 webkit2gtk-4.1)
add_executable(zelvo-bare-browser bare_browser.c)
target_link_libraries(zelvo-bare-browser PRIVATE PkgConfig::ZELVO_BARE_WEBKIT)
