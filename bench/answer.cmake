zelvo_bench(answer SOURCES answer_bench.cpp DEPS zelvo::answer)
