# The fake portal and the command harness live with the tests.
if(TARGET zelvo_fakes AND TARGET zelvo_test_harness)
  zelvo_bench(uyap_commands SOURCES uyap_commands_bench.cpp DEPS zelvo_app zelvo_test_harness zelvo_fakes)
endif()
