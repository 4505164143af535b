ozr_bench(sdp SOURCES ozrSDPParser_bench.cpp DEPS ozr_sdp)
