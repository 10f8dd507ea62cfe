# The bare WebKitGTK browser bench/compare measures the shell against: it
# serves the same embedded page and bridge script as the shell.
add_executable(zelvo-bare-browser bare_browser.cpp)
target_compile_options(zelvo-bare-browser PRIVATE ${ZELVO_WARNINGS})
target_link_libraries(zelvo-bare-browser PRIVATE zelvo::platform)
