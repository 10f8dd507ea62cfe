zelvo_bench(library SOURCES library_bench.cpp DEPS zelvo::documents)
