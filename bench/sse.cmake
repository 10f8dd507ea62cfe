zelvo_bench(sse SOURCES sse_bench.cpp DEPS zelvo::base)
