# petition_from_answer through the command harness (built with the tests).
if(TARGET zelvo_test_harness)
  zelvo_bench(petition_commands SOURCES petition_commands_bench.cpp DEPS zelvo_app zelvo_test_harness)
endif()
