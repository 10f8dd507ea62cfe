zelvo_bench(research SOURCES research_bench.cpp DEPS zelvo::mcp zelvo::archive)
# The benchmark replaces operator new/delete with malloc/free to measure the peak
# heap; g++ 12 takes the inlined pair for a mismatch.
target_compile_options(bench_research PRIVATE -Wno-mismatched-new-delete)
