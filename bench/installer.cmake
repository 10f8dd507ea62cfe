# The loopback server lives with the tests.
if(TARGET zelvo_fakes)
  zelvo_bench(installer SOURCES installer_bench.cpp DEPS zelvo::agents zelvo_fakes)
endif()
