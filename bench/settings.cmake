zelvo_bench(settings SOURCES settings_bench.cpp DEPS zelvo::settings)
