zelvo_bench(research SOURCES research_bench.cpp DEPS zelvo::mcp zelvo::archive)
