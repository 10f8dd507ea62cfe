zelvo_bench(documents SOURCES documents_bench.cpp DEPS zelvo::documents zelvo::base)
