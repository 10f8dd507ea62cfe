zelvo_bench(rules SOURCES rules_bench.cpp DEPS zelvo::rules)
