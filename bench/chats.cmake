zelvo_bench(chats SOURCES chats_bench.cpp DEPS zelvo::chats)
