ozr_bench(connections SOURCES ozrSerial_bench.cpp DEPS ozr_connections)
