zelvo_bench(petition SOURCES petition_bench.cpp DEPS zelvo::petition)
