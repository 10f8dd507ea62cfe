zelvo_bench(pdf SOURCES pdf_bench.cpp DEPS zelvo::petition)
