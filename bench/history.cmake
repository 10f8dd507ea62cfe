# chat_open through the command layer (built with the tests). The benchmark
# replaces operator new/delete with malloc/free to measure the peak heap; g++
# 12 takes the inlined pair for a mismatch.
if(TARGET zelvo_test_harness)
  zelvo_bench(history SOURCES history_bench.cpp DEPS zelvo_app zelvo_test_harness)
  target_compile_options(bench_history PRIVATE -Wno-mismatched-new-delete)
endif()
