ozr_bench(packets SOURCES ozrOBEXPackets_bench.cpp DEPS ozr_obexcodec)
